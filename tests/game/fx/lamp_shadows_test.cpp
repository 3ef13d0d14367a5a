// Night lamp shadows: each car takes the nearest lamp whose pool it is in, has
// none outside every pool, and its shadow goes when the car does.
#include <gtest/gtest.h>

#include "engine/physics/physics.h"
#include "engine/render/render_world.h"
#include "game/fx/lamp_shadows.h"
#include "game/race/lamp_posts.h"
#include "support/world.h"

using namespace kel;

namespace {

// A lamp post with its point light on a child 6 units above the base. Returns the light, as that
// is what lamp_of hands back for comparison.
Light& lamp(Scene& s, Vec3 at) {
    Object& post = s.create("poste");
    post.set_position(at);
    post.add<game::fx_postes>();
    Object& head = s.create("cabeza", &post);
    head.set_local_position({0, 6, 0});
    auto& l = head.add<Light>();
    l.type = LightType::point;
    l.range = 17;
    l.intensity = 4;
    return l;
}

// A car reduced to what the shadows look for: the "jugador" tag and a "casco_sombra" child with a
// mesh. The child's renderer is disabled, so the shell itself is not drawn.
Object& car(Scene& s, const std::string& name, Vec3 at) {
    Object& c = s.create(name);
    c.tag = "jugador";
    c.set_position(at);
    Object& shell = s.create("casco_sombra", &c);
    shell.add<MeshFilter>(Mesh::box(Vec3(1.8f, 1.2f, 4)));
    shell.add<MeshRenderer>().set_enabled(false);
    return c;
}

void drawn_frames(test::World& w, int n) {
    for (int i = 0; i < n; ++i) {
        // The prepare step has to come before the frame, since it marks the frame as drawn.
        // w.frames alone leaves it out, and then no shadow is made.
        w.scene().service<RenderWorld>().prepare_frame(float(test::World::kFrame), true);
        w.frame();
    }
}

}  // namespace

TEST(LampShadows, EachCarTakesTheNearestLampInReachAndLosesItsShadowWithIt) {
    game::LampShadows* ls = nullptr;
    Light *a = nullptr, *b = nullptr;
    Object *near_a = nullptr, *far_off = nullptr;
    test::World w([&](Scene& s) {
        Object& ground = s.create("suelo");
        ground.layer = 11;
        ground.set_position({0, -0.5f, 0});
        ground.add<BoxCollider>().size = {400, 1, 400};
        a = &lamp(s, {0, 0, 0});
        b = &lamp(s, {30, 0, 0});
        // "uno" stands about 4.5 units from lamp a and 26 from b. "dos" is about 120 from the
        // nearer lamp, far beyond the range of 17.
        near_a = &car(s, "uno", {4, 0.6f, 2});
        far_off = &car(s, "dos", {120, 0.6f, 80});
        Object& cam = s.create("cam");
        cam.tag = "MainCamera";
        cam.add<Camera>();
        ls = &s.create("sombras_postes").add<game::LampShadows>();
    });
    w.frames(5);  // headless: nothing drawn, no shadows made
    EXPECT_EQ(ls->casters(), 0u);
    EXPECT_EQ(w.scene().find("casco_sombra shadow"), nullptr);

    drawn_frames(w, 2);
    EXPECT_EQ(ls->casters(), 2u);
    EXPECT_EQ(ls->lamp_of(*near_a), a);
    EXPECT_EQ(ls->lamp_of(*far_off), nullptr);  // in no lamp's pool: no shadow shows

    // Now 26 units from a and about 4 from b, so the car has to change lamps.
    near_a->set_position({26, 0.6f, 1});
    drawn_frames(w, 20);
    EXPECT_EQ(ls->lamp_of(*near_a), b);

    near_a->destroy();
    drawn_frames(w, 20);
    EXPECT_EQ(ls->casters(), 1u);
    int shadows = 0;
    // Shadow objects are scene roots, not children of their car, so they have to be counted there.
    // Those already marked for destruction do not count.
    for (Object* o : w.scene().roots()) shadows += o->name == "casco_sombra shadow" && !o->destroy_pending();
    EXPECT_EQ(shadows, 1);  // the far car's, hidden
}
