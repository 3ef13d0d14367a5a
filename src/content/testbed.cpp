/*
 * Registers a day and a night version of one small scene that puts many rendering, text and GUI
 * features side by side. Both go through build, where the night flag changes the sky, ambient
 * light, fog, sun and title and adds lamps. Once the scene runs, TestbedProbes projects chosen
 * world points through the main camera and writes their screen positions to a file, a single time.
 * The probe points rely on the box, the sun direction and the title that build sets up, so these
 * must be changed together.
 */
#include "content/testbed.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/core/component.h"
#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/core/scene.h"
#include "engine/render/camera.h"
#include "engine/render/effects.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/render/shader.h"
#include "engine/ui/gui.h"
#include "engine/ui/screen_ui.h"

namespace kel::content {
namespace {

// Used by both build and the probes, so moving the box moves its face probes too. Centre 1 and
// height 2 make it stand on the ground, from y 0 to 2.
constexpr Vec3 kBoxPos{0, 1, 0};
constexpr Vec3 kBoxSize{2, 2, 2};

// A text field and a label in the immediate GUI.
class TestbedGui : public Behaviour {
public:
    std::string name = "Driver";
    void on_gui() override {
        gui::label(Rect(20, 70, 260, 26), "Player name:");
        // Names the control that comes next, so it has to stay directly before the text field.
        gui::set_next_control_name("name");
        // The field hands back the edited text, which must be stored or typing would be lost on
        // the next pass.
        name = gui::text_field(Rect(20, 98, 260, 32), name, 12);
    }
};

// Writes where the checked features land on screen, for the screenshot check
// (KEL_TESTBED_PROBES names the file).
class TestbedProbes : public Behaviour {
public:
    // Does nothing unless the environment variable is set. If the camera or the title is not there
    // yet, it returns without setting written_ and tries again next frame, so creation order in
    // build does not matter.
    void late_update() override {
        const char* path = std::getenv("KEL_TESTBED_PROBES");
        if (!path || written_) return;
        Camera* cam = Camera::main(scene());
        Object* text = scene().find("Title");
        if (!cam || !text) return;
        std::ofstream f(path);
        auto put = [&](const char* key, Vec3 world) {
            Vec3 s = cam->world_to_screen_point(world);
            f << key << ' ' << s.x << ' ' << s.y << '\n';
        };
        // The sun comes from −X: the box's −X face is sunny, its −Z face gets the sun at a grazing angle.
        put("box_sunny", kBoxPos + Vec3(-kBoxSize.x * 0.5f, 0.2f, 0));
        put("box_front", kBoxPos + Vec3(0, 0.2f, -kBoxSize.z * 0.5f));
        // From (2.6, 0, 0.3), going back along the sun ray by 1.6 in x gives height 1.2 and z -0.1
        // at the box's x = 1 face. That is inside the face, so the box blocks the sun here. The
        // next probe mirrors x and lies on the sunny side.
        put("shadow", Vec3(shadow_x_, 0, 0.3f));
        put("ground_lit", Vec3(-shadow_x_, 0, 0.3f));
        auto* st = text->get<ScreenText>();
        Rect r = st->screen_rect();
        f << "text_rect " << r.x << ' ' << r.y << ' ' << r.width << ' ' << r.height << '\n';
        f << "text_color " << st->color.r << ' ' << st->color.g << ' ' << st->color.b << '\n';
        written_ = true;
    }
    // Must stay between the box side at x = 1 and the shadow's far edge near x = 3.67.
    float shadow_x_ = 2.6f;

private:
    bool written_ = false;
};

void build(Scene& s, bool night) {
    auto& rs = s.service<RenderSettings>();
    rs.sky = night ? SkyKind::night : SkyKind::day;
    rs.ambient = night ? Color(0.07f, 0.08f, 0.13f, 1) : Color(0.36f, 0.40f, 0.48f, 1);
    rs.fog = true;
    rs.fog_mode = FogMode::exponential_squared;
    // Exponential-squared fog keeps exp(-(density * distance)^2) of the colour. At distance 50
    // that is about 0.37 at night and 0.70 by day.
    rs.fog_density = night ? 0.02f : 0.012f;
    rs.fog_color = night ? Color(0.03f, 0.04f, 0.08f, 1) : Color(0.68f, 0.78f, 0.9f, 1);
    rs.shadow_distance = 40;

    Object& cam = s.create("Main Camera");
    cam.tag = "MainCamera";
    cam.set_position(Vec3(-5.5f, 4.4f, -9));
    // look_at aims from the current position, so the position is set first; the spot lamp below
    // relies on the same order.
    cam.look_at(Vec3(0.8f, 0.8f, 0.6f));
    cam.add<Camera>().field_of_view = 55;

    // Low sun from the left, slightly behind the camera: the shadow falls to the right.
    Object& sun = s.create("Sun");
    // The vector is the way the light travels. Each unit of height throws a shadow 1 / 0.75 = 1.33
    // to the right, so the box top at y 2 reaches 2.67 past its side.
    sun.set_rotation(look_rotation(normalized(Vec3(1, -0.75f, 0.25f))));
    auto& sl = sun.add<Light>();
    sl.type = LightType::directional;
    sl.color = Color(1, 0.96f, 0.88f, 1);
    sl.intensity = night ? 0.12f : 1.1f;
    // At night the sun casts no shadow, so the "shadow" probe marks a sun-shaded spot only in the
    // day scene.
    sl.shadows = night ? ShadowMode::none : ShadowMode::hard;
    if (night) {
        // Street lamps: warm points and a cool spot on the box.
        Vec3 lamps[] = {{-4, 3, -2}, {4.5f, 3, -1}, {0, 3, 5}};
        for (Vec3 p : lamps) {
            Object& l = s.create("Lamp");
            l.set_position(p);
            auto& pl = l.add<Light>();
            pl.range = 9;
            pl.intensity = 1.6f;
            pl.color = Color(1, 0.75f, 0.45f, 1);
            // A child of the lamp with no offset of its own, so it sits on the light. The unlit
            // shader shows it bright whatever light falls on it.
            Object& bulb = s.create("Bulb", &l);
            bulb.add<MeshFilter>(Mesh::sphere(0.15f, 12, 8));
            bulb.add<MeshRenderer>().set_shared_material(Material::create("Unlit/Color", Color(1, 0.85f, 0.6f, 1)));
        }
        Object& spot = s.create("Spot");
        spot.set_position(Vec3(-3, 5, -4));
        spot.look_at(kBoxPos);
        auto& sp = spot.add<Light>();
        sp.type = LightType::spot;
        sp.spot_angle = 40;
        sp.range = 14;
        sp.intensity = 2.2f;
        sp.color = Color(0.6f, 0.8f, 1, 1);
    }

    Object& ground = s.create("Ground");
    ground.add<MeshFilter>(Mesh::plane(Vec2(80, 80), 8));
    auto& gr = ground.add<MeshRenderer>();
    auto gm = Material::create("Standard", Color(0.55f, 0.6f, 0.5f, 1), "Ground");
    auto checker = std::make_shared<Texture>(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Integer division groups pixels into squares of 8, and the parity of the sum
            // alternates them: (8, 0) gives 1 and white, (8, 8) gives 2 and the darker 0.86.
            float v = ((x / 8 + y / 8) % 2) ? 1.0f : 0.86f;
            checker->set_pixel(x, y, Color(v, v, v, 1));
        }
    // Comes after the pixel loop, so that the finished pattern is what gets applied.
    checker->apply();
    gm->set_main_texture(checker);
    gm->set_texture_scale("_MainTex", Vec2(10, 10));
    gr.set_shared_material(gm);
    gr.cast_shadows = false;

    Object& box = s.create("Box");
    box.set_position(kBoxPos);
    box.add<MeshFilter>(Mesh::box(kBoxSize));
    box.add<MeshRenderer>().set_shared_material(Material::create("Standard", Color(0.85f, 0.25f, 0.2f, 1), "Box"));

    Object& glass = s.create("Glass");
    glass.set_position(Vec3(-3.4f, 1, 1));
    glass.add<MeshFilter>(Mesh::sphere(1));
    auto& gl = glass.add<MeshRenderer>();
    gl.set_shared_material(Material::create("Transparent/Diffuse", Color(0.2f, 0.55f, 1, 0.45f), "Glass"));
    // The sphere stands close to the "ground_lit" probe on the sunny side, where a cast shadow
    // could darken the measured spot.
    gl.cast_shadows = false;

    Object& glow = s.create("Glow");
    glow.set_position(Vec3(3.6f, 1.4f, 2.5f));
    glow.add<MeshFilter>(Mesh::cylinder(0.5f, 2.8f));
    auto& gw = glow.add<MeshRenderer>();
    gw.set_shared_material(Material::create("Particles/Additive", Color(0.45f, 0.2f, 0.05f, 0.5f), "Glow"));
    gw.cast_shadows = false;

    Object& smoke = s.create("Sparks");
    // Just above the top of the glow column, which is 2.8 high and centred at 1.4.
    smoke.set_position(Vec3(3.6f, 2.9f, 2.5f));
    auto& ps = smoke.add<ParticleSystem>();
    // Equal limits give a steady rate instead of a random one.
    ps.min_emission = ps.max_emission = 60;
    ps.local_velocity = Vec3(0, 1.6f, 0);
    ps.random_velocity = Vec3(0.8f, 0.4f, 0.8f);
    ps.min_size = 0.15f;
    ps.max_size = 0.3f;
    ps.start_color = Color(1, 0.8f, 0.3f, 1);
    // Alpha falls to 0, so particles fade out rather than vanish.
    ps.end_color = Color(1, 0.2f, 0.05f, 0);
    auto spark = Material::create("Particles/Additive", Color(0.55f, 0.3f, 0.08f, 0.5f), "Sparks");
    spark->set_main_texture(Texture::soft_dot());
    ps.set_shared_material(spark);

    Object& line = s.create("Route");
    auto& lr = line.add<LineRenderer>();
    // Lifted 0.05 so the line does not flicker against the ground.
    lr.positions = {{-5, 0.05f, -3}, {-2, 0.05f, -4}, {1.5f, 0.05f, -3.5f}, {5, 0.05f, -2.5f}};
    lr.set_width(0.2f, 0.2f);
    lr.set_colors(Color(0.1f, 1, 0.3f, 1), Color(0.1f, 0.5f, 1, 1));
    lr.cast_shadows = false;

    Object& sign = s.create("Sign");
    sign.set_position(kBoxPos + Vec3(0, 1.75f, 0));
    auto& tm = sign.add<TextMesh>();
    tm.text = "KELVORA";
    tm.character_size = 0.2f;
    tm.font_size = 64;
    tm.bold = true;
    tm.color = Color(1, 1, 1, 1);
    tm.cast_shadows = false;

    // TestbedProbes finds this object by its name; under another name no probe file would be
    // written.
    Object& title = s.create("Title");
    auto& st = title.add<ScreenText>();
    st.text = night ? "Testbed <b>night</b>" : "Testbed <b>day</b>";
    st.color = Color(1, 0.85f, 0.1f, 1);
    st.font_size = 40;
    st.position = Vec2(0, 1);
    st.pixel_offset = Vec2(20, -14);

    Object& badge = s.create("Badge");
    auto& img = badge.add<ScreenImage>();
    img.position = Vec2(1, 0);
    img.pixel_inset = Rect(-180, 20, 160, 60);
    img.color = Color(0.1f, 0.2f, 0.4f, 0.8f);
    Object& badge_text = s.create("BadgeText");
    auto& bt = badge_text.add<ScreenText>();
    bt.text = "<color=#7fd4ff>LAP</color> 1/3";
    bt.position = Vec2(1, 0);
    // The centre of the badge: -180 + 160 / 2 = -100 and 20 + 60 / 2 = 50, both from the same
    // screen corner. Change it together with the badge's inset.
    bt.pixel_offset = Vec2(-100, 50);
    bt.anchor = TextAnchor::middle_center;
    bt.font_size = 26;

    // A top-down map in the corner: a second, orthographic camera with its own viewport.
    Object& map = s.create("Map Camera");
    map.set_position(Vec3(0, 30, 0));
    map.set_euler_angles(Vec3(90, 0, 0));
    auto& mc = map.add<Camera>();
    mc.orthographic = true;
    mc.orthographic_size = 7;
    // Fractions of the screen: 0.79 + 0.19 = 0.98 and 0.64 + 0.33 = 0.97, which leaves a thin
    // margin at the right and top.
    mc.viewport = Rect(0.79f, 0.64f, 0.19f, 0.33f);
    mc.depth = 1;
    mc.clear = ClearMode::solid_color;
    mc.background = Color(0.05f, 0.07f, 0.1f, 1);

    // A content shader looked up by name, with its own property and a global value.
    ShaderDesc stripes;
    stripes.lit = false;
    stripes.vertex_source = R"(
in vec3 a_position;
in vec2 a_uv;
uniform mat4 u_view_proj;
out vec2 v_uv;
void main() {
    v_uv = a_uv;
    gl_Position = u_view_proj * vec4(kel_world_position(a_position), 1.0);
}
)";
    // With 6 stripes, v = 0.05 gives 0.3, below 0.5, so the dark grey; v = 0.1 gives 0.6, so the
    // stripe colour.
    stripes.fragment_source = R"(
in vec2 v_uv;
uniform vec4 _StripeColor;
uniform float _testbedStripes;
out vec4 frag;
void main() {
    float s = step(0.5, fract(v_uv.y * _testbedStripes));
    frag = vec4(mix(vec3(0.1), _StripeColor.rgb, s), 1.0);
}
)";
    // The shader is added before the material below asks for it by name.
    Shader::add("Testbed/Stripes", stripes);
    // A global value is set outside the material, while _StripeColor belongs to the one material.
    Shader::set_global_float("_testbedStripes", 6);
    Object& post = s.create("Striped Post");
    post.set_position(Vec3(-1.6f, 1, 3));
    post.add<MeshFilter>(Mesh::cylinder(0.25f, 2, 16));
    auto stripe_mat = Material::create("Testbed/Stripes", "Stripes");
    stripe_mat->set_color("_StripeColor", Color(1, 0.9f, 0.1f, 1));
    post.add<MeshRenderer>().set_shared_material(stripe_mat);

    Object& ui = s.create("Testbed UI");
    ui.add<TestbedGui>();
    ui.add<TestbedProbes>();
}

}  // namespace

// Nothing is built here; the objects are made when a registered function is run with its scene.
void register_testbed_scene() {
    SceneRegistry::add("testbed", [](Scene& s) { build(s, false); });
    SceneRegistry::add("testbed-night", [](Scene& s) { build(s, true); });
}

}  // namespace kel::content
