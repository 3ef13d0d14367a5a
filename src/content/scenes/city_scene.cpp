/*
 * Builds the city from its layout for day or night and registers it as showcase scenes with fixed
 * cameras. build_city_scene makes the look, logic, geometry, furniture and lights and returns
 * handles to them in a CityScene, which the race city uses as well. The showcase builder adds a
 * camera and, by night, light pools, and it catches layout errors; build_city_scene itself lets
 * them through to its caller.
 */
#include "content/scenes/city_scene.h"

#include "content/city/query.h"
#include "engine/core/log.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"
#include "game/state/stored_settings.h"

namespace kel::content {

using namespace city;

namespace {

// Makes the lights for both times of day and switches on just the set that fits, so later code can
// swap them through the CityScene pointers. Exponential-squared fog leaves exp(-(density times
// distance)²) of a surface's colour: at 500 m about 0.49 by day and 0.24 by night.
void lighting(Scene& scene, CityScene& c) {
    auto& rs = scene.service<RenderSettings>();
    rs.fog = true;
    rs.fog_mode = FogMode::exponential_squared;
    if (c.night) {
        rs.sky = SkyKind::night;
        rs.ambient = Color(0.13f, 0.15f, 0.23f, 1);
        rs.fog_color = Color(0.04f, 0.05f, 0.09f, 1);
        rs.fog_density = 0.0024f;
    } else {
        rs.sky = SkyKind::day;
        rs.ambient = Color(0.42f, 0.45f, 0.52f, 1);
        rs.fog_color = Color(0.68f, 0.78f, 0.9f, 1);
        rs.fog_density = 0.0017f;
        rs.shadow_distance = 90;
    }

    c.luz_dia = &scene.create("luz_dia");
    c.luz_dia->set_rotation(look_rotation(normalized(Vec3(0.45f, -0.78f, 0.42f))));
    auto& sun = c.luz_dia->add<Light>();
    sun.type = LightType::directional;
    sun.color = Color(1, 0.96f, 0.88f, 1);
    sun.intensity = 1.05f;
    sun.shadows = ShadowMode::hard;

    c.luz_noche = &scene.create("luz_noche");
    Object& moon = scene.create("luna", c.luz_noche);
    moon.set_rotation(look_rotation(normalized(Vec3(0.4f, -0.55f, -0.75f))));
    auto& ml = moon.add<Light>();
    ml.type = LightType::directional;
    ml.color = Color(0.55f, 0.64f, 0.95f, 1);
    ml.intensity = 0.42f;
    // Shadows keep the moon out of the tunnel and the narrow streets.
    ml.shadows = ShadowMode::hard;

    c.bulbo = &scene.create("bulbo");
    // With faro as its child, bulbo's active flag, set below, switches both.
    if (c.furniture.faro) c.furniture.faro->set_parent(c.bulbo);

    c.luz_dia->set_active(!c.night);
    c.luz_noche->set_active(c.night);
    c.bulbo->set_active(c.night);
}

Object& showcase_camera(Scene& scene, Vec3 eye, Vec3 target) {
    Object& cam = scene.create("Main Camera");
    cam.tag = "MainCamera";
    cam.set_position(eye);
    cam.look_at(target);
    auto& c = cam.add<Camera>();
    c.field_of_view = 60;
    c.near_clip = 0.3f;
    c.far_clip = 1600;
    return cam;
}

void build_showcase(Scene& s, bool night, const CityView* view) {
    try {
        const Layout& layout = city_layout();
        CityScene c = build_city_scene(s, layout, night);
        if (night) add_light_pools(s, c, layout);
        const CityView& v = view ? *view : city_views().front();
        showcase_camera(s, v.eye, v.target);
    } catch (const LayoutError& e) {
        log::error(std::string(s.name()) + ": the city layout cannot be read: " + e.what());
        showcase_camera(s, Vec3(0, 10, -10), Vec3(0));
    }
}

}  // namespace

CityScene build_city_scene(Scene& scene, bool night) { return build_city_scene(scene, city_layout(), night); }

CityScene build_city_scene(Scene& scene, const Layout& layout, bool night) {
    Scene::BuildScope scope(scene);
    register_city_templates();
    CityScene c;
    c.night = night;
    // The order matters: geometry and furniture take the look, furniture also takes the logic, and
    // lighting reparents a furniture object.
    c.look = std::make_shared<CityLook>(make_city_look(night));
    c.logic = build_logical(scene, layout);
    c.geometry = build_geometry(scene, layout, *c.look);
    c.furniture = dress_furniture(scene, layout, c.logic, *c.look);
    lighting(scene, c);

    c.postes = c.logic.postes;
    c.decoracion = c.logic.decoracion;
    c.tr0 = c.logic.tr0;
    c.tr = c.logic.tr;
    c.zniveles = c.logic.zniveles;
    c.niveles = c.logic.levels;
    c.prac_inicio = c.logic.prac_inicio ? c.logic.prac_inicio->children() : std::vector<Object*>{};
    c.luces_tunel = c.geometry.luces_tunel;
    c.agua = c.geometry.agua;
    c.tunel = c.geometry.tunel;
    c.mat_postes = c.look->post;
    c.mat_postes_knocked = c.look->post_knocked;
    return c;
}

void add_light_pools(Scene& scene, const CityScene& c, const Layout& layout) {
    Scene::BuildScope scope(scene);
    for (Object* post : c.logic.posts)
        for (const char* head : kLampHeadNames) {
            Object* point = post->find_child(std::string(head) + "/" + kLampPointName);
            if (!point) continue;
            Vec3 p = point->position();
            // The pool goes 0.05 above the surface so that the two do not flicker in one plane:
            // over a surface at 3.2 it lies at 3.25. With no surface below, height 0 counts as the
            // ground.
            auto ground = surface_below(layout, p);
            Object* pool = scene.instantiate(kLightPoolTemplate, Vec3(p.x, (ground ? ground->y : 0) + 0.05f, p.z), quat_identity(),
                                             point);
            // One template serves all lamps, so if it cannot be instantiated the rest are not
            // tried.
            if (!pool) return;
        }
}

const std::vector<CityView>& city_views() {
    // Built once and kept for the whole run, because the registered builders hold pointers into
    // it. The first entry is the view used when none is named, so the list must not be empty.
    static const std::vector<CityView> v = {
        {"overview", {-330, 110, -160}, {-20, 0, 230}},
        {"street", {-222.5f, 2.1f, -330}, {-220, 3.5f, -240}},
        {"junction", {19, 8, -84}, {-2, 0, -58}},
        {"harbour", {-104, 15, 232}, {110, -2, 392}},
        {"pier", {-404, 4.5f, 396}, {-421, 0.5f, 540}},
        {"tunnel", {-70, -11.6f, 296.5f}, {30, -12.4f, 298}},
    };
    return v;
}

void register_city_scenes() {
    for (bool night : {false, true}) {
        // Seven scenes for each time of day: the plain name and one per view, such as
        // c1dia1@street.
        std::string base = game::city_scene(night);
        SceneRegistry::add(base, [night](Scene& s) { build_showcase(s, night, nullptr); });
        for (const CityView& v : city_views()) {
            const CityView* pv = &v;
            SceneRegistry::add(base + "@" + v.name, [night, pv](Scene& s) { build_showcase(s, night, pv); });
        }
    }
}

}  // namespace kel::content
