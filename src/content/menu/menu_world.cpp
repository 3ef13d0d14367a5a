/*
 * Builds the harbour behind the menu: a camera rig with the raft, one sea, and a night and a day
 * side under separate parents. The pieces are returned in a `MenuWorld`, along with `apply_side`,
 * which switches between the sides by activating one parent and changing sky, fog, ambient light
 * and sea material together. The track map is a separate piece on its own layer with its own
 * camera. `palette_as_painted` derives the colours the paint picker displays.
 */
#include "content/menu/menu_world.h"

#include <cstdlib>

#include "content/city/logical.h"
#include "content/menu/world_map.h"
#include "content/menu/world_parts.h"
#include "content/templates/templates.h"
#include "engine/audio/audio.h"
#include "engine/core/log.h"
#include "engine/physics/rigid_body.h"
#include "engine/render/light.h"
#include "game/vehicles/car_controller.h"
#include "game/vehicles/visual_wheels.h"

namespace kel::content {

using namespace menu_world;

namespace {

// The camera on the rig: this far below and behind it, looking at a point over the raft.
const Vec3 kEyeOffset(0, -86.2f, -22);
// With the rig at 90 the eye is at 90 - 86.2 = 3.8 and 22 behind, so this point lies 0.4 lower:
// the view tips down by about one degree.
const Vec3 kLookAt(0, 3.4f, 0);
// The raft's offset follows this value but the eye's does not: at 100 the raft would stay at 0
// while the eye rose to 13.8.
constexpr float kRigHeight = 90;

Light& directional(Scene& s, const char* name, Object& parent, Vec3 travel, Color c, float intensity) {
    Object& o = s.create(name, &parent);
    // The rotation is local, so `travel` is read in the parent's frame and turns with it. Its
    // length does not matter, but it must not be zero.
    o.set_local_rotation(look_rotation(normalized(travel)));
    auto& l = o.add<Light>();
    l.type = LightType::directional;
    l.color = c;
    l.intensity = intensity;
    return l;
}

void point_light(Scene& s, const char* name, Object& parent, Vec3 at, Color c, float intensity, float range) {
    Object& o = s.create(name, &parent);
    o.set_local_position(at);
    auto& l = o.add<Light>();
    l.type = LightType::point;
    l.color = c;
    l.intensity = intensity;
    l.range = range;
}

}  // namespace

MenuWorld build_menu_world(Scene& s) {
    Scene::BuildScope scope(s);
    register_world_shaders();
    MenuWorld w;

    w.cam = &s.create("cam");
    w.cam->set_position({0, kRigHeight, 0});
    Object& eye = s.create("Main Camera", w.cam);
    eye.tag = "MainCamera";
    eye.set_local_position(kEyeOffset);
    // Worked out from world positions but set as a local rotation, which is right because the rig
    // is not rotated at this point.
    eye.set_local_rotation(look_rotation(normalized(kLookAt - (Vec3(0, kRigHeight, 0) + kEyeOffset))));
    w.camera = &eye.add<Camera>();
    w.camera->field_of_view = 22;
    w.camera->near_clip = 0.5f;
    w.camera->far_clip = 3500;
    // Every layer except the track map's, so the map does not show up in the harbour view.
    w.camera->culling_mask = ~(1u << kTrackMapLayer);
    w.camera->background = kDayHorizon;
    eye.add<AudioListener>();

    w.target = &s.create("target");
    w.target->set_position({0, 0, 0});

    Raft raft = build_raft(s, w.cam);
    w.balsa = raft.balsa;
    // Takes the rig's height back out: 90 - 90 = 0, so the raft floats at world height zero
    // although it is placed relative to the rig.
    w.balsa->set_local_position({0, -kRigHeight, 0});
    w.car_points[0] = raft.seats[0];
    w.car_points[1] = raft.seats[1];
    w.palette = make_palette();

    w.mar_noche = sea_material(true);
    w.mar_dia = sea_material(false);
    w.mar = &build_sea(s, w.mar_noche);

    // Night: the skyline with lit windows, moonlight from behind the camera, a warm
    // light from the quays behind the raft and a cool one beside the camera.
    Object& noche = s.create("mundo_noche");
    build_skyline(s, noche, true);
    directional(s, "luna", noche, {0.45f, -0.5f, 0.75f}, Color(0.62f, 0.7f, 1, 1), 0.75f);
    point_light(s, "luz_muelle", noche, {-7, 6, 7}, Color(1, 0.7f, 0.4f, 1), 2.2f, 18);
    point_light(s, "luz_camara", noche, {7, 5, -9}, Color(0.7f, 0.8f, 1, 1), 1.0f, 20);

    // Day: the same harbour upright under a turned parent, so that it hangs below the sea.
    Object& dia = s.create("mundo_dia");
    dia.set_rotation(day_turn());
    build_skyline(s, dia, false);
    build_day_sky(s, dia);
    // Points downwards in the frame of `dia`; the turn of the parent is applied on top.
    directional(s, "sol", dia, {0.35f, -0.6f, 0.7f}, Color(1, 0.96f, 0.88f, 1), 1.1f);

    TrackMap map = build_track_map(s);
    w.mapa = map.mapa;
    w.mar_mapa = map.mar_mapa;
    w.minimapcamera = map.minimapcamera;
    w.mascara = map.mascara;
    w.linea = map.linea;
    w.chek_prefab = kMapMarkerTemplate;

    auto* rs = &s.service<RenderSettings>();
    Camera* camera = w.camera;
    Object* mar = w.mar;
    auto sea_night = w.mar_noche, sea_day = w.mar_dia;
    Object *night_side = &noche, *day_side = &dia;
    // Holds plain pointers to the camera, the sea, both sides and the render settings, so it may
    // be called only while this scene exists.
    w.apply_side = [rs, camera, mar, sea_night, sea_day, night_side, day_side](bool night) {
        // One side is active at a time, so the moon and the sun never light the scene together.
        night_side->set_active(night);
        day_side->set_active(!night);
        rs->sky = night ? SkyKind::night : SkyKind::day;
        rs->fog = true;
        rs->fog_mode = FogMode::exponential_squared;
        rs->fog_color = night ? kNightHorizon : kDayHorizon;
        rs->fog_density = night ? 0.0011f : 0.0009f;
        rs->ambient = night ? Color(0.17f, 0.19f, 0.28f, 1) : Color(0.46f, 0.49f, 0.56f, 1);
        camera->clear = night ? ClearMode::sky : ClearMode::solid_color;
        camera->background = kDayHorizon;
        if (auto* r = mar->get<MeshRenderer>()) r->set_shared_material(night ? sea_night : sea_day);
    };
    // Both sides are active after building; this first call leaves just the night side on and
    // gives sky, fog and sea matching values.
    w.apply_side(true);
    return w;
}

void register_menu_templates() {
    // Registers a builder, not an object: a marker is made when the template is used, under the
    // same name that `chek_prefab` holds.
    Templates::add(kMapMarkerTemplate, [](Scene& s) -> Object& { return build_map_marker(s); });
}

// Returns a new texture of the same size and leaves the source as it was, so each pixel keeps its
// position in both.
std::shared_ptr<Texture> palette_as_painted(const Texture& palette) {
    auto t = std::make_shared<Texture>(palette.width(), palette.height());
    t->name = "paleta_vista";
    t->filter = palette.filter;
    t->wrap = WrapMode::clamp;
    for (int y = 0; y < palette.height(); ++y)
        for (int x = 0; x < palette.width(); ++x) {
            Color c = palette.get_pixel(x, y);
            // Inverts each channel: (0.2, 0.5, 1) becomes (0.8, 0.5, 0). Alpha is set to 1
            // whatever the source has.
            t->set_pixel(x, y, Color(1 - c.r, 1 - c.g, 1 - c.b, 1));
        }
    t->apply();
    return t;
}


}  // namespace kel::content
