// The small visual behaviours: scrolling textures, waved meshes with their
// trigger, the frame-rate readout, and the behaviours content places by name.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/platform/system.h"
#include "engine/physics/physics.h"
#include "engine/render/camera.h"
#include "engine/render/render_world.h"
#include "engine/ui/screen_ui.h"
#include "game/fx/fps2.h"
#include "game/fx/scrolling_uvs.h"
#include "game/fx/sinus_curve_modifier.h"
#include "game/fx/small_scripts.h"
#include "support/world.h"

using namespace kel;

namespace {

// A frame as a window draws it: the renderer prepares the scene, then the loop runs.
void drawn_frame(test::World& w) {
    // The true argument marks the frame as drawn. The waved mesh changes only in such frames.
    w.scene().service<RenderWorld>().prepare_frame(float(test::World::kFrame), true);
    w.frame();
}

// A level 8 by 8 sheet of 25 vertices with a camera looking at it from above. With solid_collider
// it also starts with an ordinary collider in the sheet's rest shape, which the modifier is
// expected to replace.
Object& grid(Scene& s, bool solid_collider = false) {
    Object& o = s.create("olas");
    o.add<MeshFilter>(Mesh::plane(Vec2(8, 8), 4));
    o.add<MeshRenderer>();
    if (solid_collider) {
        const Mesh& m = *o.get<MeshFilter>()->shared_mesh();
        o.add<MeshCollider>().set_mesh(m.vertices(), m.all_triangles());
    }
    Object& cam = s.create("cam");
    cam.set_position({0, 10, -10});
    cam.look_at({0, 0, 0});
    cam.add<Camera>();
    return o;
}

}  // namespace

TEST(ScrollingUVs, TheOffsetGrowsEachStepAndShowsOnlyWhileTheRendererIsEnabled) {
    game::ScrollingUVs* uv = nullptr;
    MeshRenderer* r = nullptr;
    test::World w([&](Scene& s) {
        Object& o = grid(s);
        r = o.get<MeshRenderer>();
        // Two separate materials, so that a change meant for index 1 would show up if it landed on
        // index 0.
        r->set_shared_materials({Material::create("Standard"), Material::create("Standard")});
        uv = &o.add<game::ScrollingUVs>();
        uv->materialIndex = 1;
        uv->uvAnimationRate = {0.5f, -0.25f};
        uv->textureName = "_DetailTex";
    });
    w.run(1.0);
    // One second at a rate of (0.5, -0.25) per second gives that same offset.
    EXPECT_NEAR(uv->uvOffset.x, 0.5f, 1e-4f);
    EXPECT_NEAR(uv->uvOffset.y, -0.25f, 1e-4f);
    const Material& m1 = *r->shared_materials()[1];
    EXPECT_EQ(m1.texture_offset("_DetailTex"), uv->uvOffset);
    EXPECT_EQ(r->shared_materials()[0]->texture_offset("_DetailTex"), Vec2(0));

    // Disabling the renderer must stop the writes to the material but not the counting: after
    // another second the offset is at x = 1.0 while the texture still shows the value saved in
    // shown.
    r->set_enabled(false);
    Vec2 shown = m1.texture_offset("_DetailTex");
    w.run(1.0);
    EXPECT_NEAR(uv->uvOffset.x, 1.0f, 1e-4f);  // grows on
    EXPECT_EQ(m1.texture_offset("_DetailTex"), shown);  // the texture stands still
    r->set_enabled(true);
    w.run(0.02);
    EXPECT_EQ(m1.texture_offset("_DetailTex"), uv->uvOffset);  // and jumps ahead
}

TEST(SinusCurveModifier, WavesTheHeightsByEitherFormula) {
    struct Case {
        bool original;
        float scale;
    };
    // The third case has scale 0, where the mesh must stay flat and its normals upright.
    for (Case c : {Case{false, 0.6f}, Case{true, 0.6f}, Case{false, 0.0f}}) {
        SCOPED_TRACE(std::string(c.original ? "one wave" : "two waves") + " scale " + std::to_string(c.scale));
        game::SinusCurveModifier* sw = nullptr;
        Object* o = nullptr;
        std::vector<Vec3> before;
        test::World w([&](Scene& s) {
            o = &grid(s);
            // A copy of the rest shape, taken before the modifier exists, as the mesh's own
            // vertices are changed in place of the sheet.
            before = o->get<MeshFilter>()->shared_mesh()->vertices();
            sw = &o->add<game::SinusCurveModifier>();
            sw->scale = c.scale;
            sw->speed = 2;
            sw->useOriginal = c.original;
        });
        for (int i = 0; i < 30; ++i) drawn_frame(w);
        // Read after the loop, so it is the time of the last frame, the one whose waves the mesh
        // now shows.
        const float t = float(kel::clock().game_time);
        const Mesh& m = *o->get<MeshFilter>()->shared_mesh();
        // The waves are always computed from the stored rest shape. If they built on the previous
        // frame's vertices, the heights would drift.
        ASSERT_EQ(sw->baseHeight, before);
        ASSERT_EQ(m.vertices().size(), before.size());
        bool moved = false;
        for (size_t i = 0; i < before.size(); ++i) {
            Vec3 b = before[i];
            // One wave uses the full scale of 0.6 over x + y + z; two waves take half each, 0.3,
            // over x + y and z + y. The 0.6 is written out here, so the case with scale 0 is
            // handled on the next line.
            float wv = c.original ? std::sin(t * 2 + b.x + b.y + b.z) * 0.6f
                                  : std::sin(t * 2 + b.x + b.y) * 0.3f + std::sin(t * 2 + b.z + b.y) * 0.3f;
            if (c.scale == 0) wv = 0;
            EXPECT_NEAR(m.vertices()[i].y, b.y + wv, 1e-4f);
            EXPECT_EQ(m.vertices()[i].x, b.x);
            EXPECT_EQ(m.vertices()[i].z, b.z);
            // Set as soon as one normal leans away from vertical.
            moved = moved || std::abs(m.normals()[i].y) < 0.999f;
        }
        // The normals follow the waves; a flat mesh keeps them straight up.
        EXPECT_EQ(moved, c.scale != 0);
        // The collider is a trigger on the waved shape.
        auto* col = o->get<MeshCollider>();
        ASSERT_TRUE(col);
        EXPECT_TRUE(col->is_trigger);
        // The collider has to follow the mesh as it moves, not keep the rest shape.
        EXPECT_EQ(col->vertices(), m.vertices());
    }
}

TEST(SinusCurveModifier, ASolidColliderIsSwappedForATriggerAndUndrawnFramesChangeNothing) {
    Object* o = nullptr;
    test::World w([&](Scene& s) {
        o = &grid(s, true);
        o->add<game::SinusCurveModifier>().scale = 1;
    });
    w.frames(10);  // headless: nothing is drawn
    EXPECT_EQ(o->get<MeshFilter>()->shared_mesh()->vertices(), Mesh::plane(Vec2(8, 8), 4)->vertices());
    // The swap also waits for a drawn frame, so the solid collider is still in place here.
    EXPECT_FALSE(o->get<MeshCollider>()->is_trigger);
    drawn_frame(w);
    drawn_frame(w);
    auto all = o->get_all<MeshCollider>();
    // Exactly one collider: the solid one must be gone, not merely joined by a trigger.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0]->is_trigger);
    // After the next sync (an undrawn frame leaves the waves) a ray finds the trigger where they are.
    w.scene().service<RenderWorld>().prepare_frame(0, false);
    w.frame();
    const Mesh& m = *o->get<MeshFilter>()->shared_mesh();
    Vec3 v = m.vertices()[12];  // the middle of the grid
    RaycastHit hit;
    // With scale 1 a wave moves a vertex by at most 1, so a ray started at y = 5 comes from above.
    // The hit also shows that this query reports triggers.
    ASSERT_TRUE(w.scene().service<PhysicsWorld>().ray_cast(Vec3(v.x, 5, v.z), -axis::up, hit));
    EXPECT_NEAR(hit.point.y, v.y, 1e-3f);
}

TEST(Fps2, CountsFramesOverRealTimeAndShowsTwoDecimals) {
    double now = 3.0;  // real seconds; the game clock plays no part
    game::fps2* f = nullptr;
    ScreenText* text = nullptr;
    test::World w([&](Scene& s) {
        Object& o = s.create("fps");
        text = &o.add<ScreenText>();
        f = &o.add<game::fps2>();
        // Replaces the time source before the first frame, so the count starts at 3.0.
        f->now = [&] { return now; };
    });
    set_time_scale(0);
    // Four steps of 0.125 make exactly 0.5 s, and a reading needs more than that. Steps of 0.125
    // are exact in binary, so the limit is met without rounding.
    for (int i = 0; i < 4; ++i) {  // up to half a second exactly: no reading yet
        now += 0.125;
        w.frame();
        EXPECT_EQ(text->text, "Check 2/23\n0.00") << "frame " << i;
    }
    now += 0.125;  // five frames in 0.625 s
    w.frame();
    // 5 frames / 0.625 s = 8.00.
    EXPECT_EQ(text->text, "Check 2/23\n8.00");
    now += 0.75;
    w.frame();
    // Both frame count and time start again after a reading: 1 frame / 0.75 s = 1.33, where a
    // running total would give 6 / 1.375 = 4.36.
    EXPECT_EQ(text->text, "Check 2/23\n1.33");
    set_time_scale(1);
}

TEST(Fps2, TheReadoutIsInEverySceneAndF3ShowsOrHidesIt) {
    test::World w;
    // The service is added before the scene is loaded, so that this scene gets its readout, and it
    // starts hidden.
    auto& readout = w.engine.add_service(std::make_unique<game::FpsReadout>(false));
    w.engine.load_scene("test-world");
    w.frame();
    // Looks the object up afresh on each call, because loading a scene replaces it and a kept
    // pointer would dangle.
    auto shown = [&] {
        Object* o = w.scene().find(game::FpsReadout::kObjectName);
        return o && o->get<game::fps2>() && o->get<ScreenText>()->enabled();
    };
    ASSERT_TRUE(w.scene().find(game::FpsReadout::kObjectName));
    EXPECT_FALSE(shown());
    input().inject_key_down("f3");
    w.frame();
    EXPECT_TRUE(shown());
    // F3 must be released before it is pressed again, or the later key down would not be a new
    // press.
    input().inject_key_up("f3");
    w.engine.load_scene("test-world");  // the next scene keeps the choice
    w.frames(2);
    EXPECT_TRUE(shown());
    EXPECT_TRUE(readout.shown());
    input().inject_key_down("f3");
    w.frame();
    EXPECT_FALSE(shown());
}

TEST(FxBehaviours, ContentPlacesThemByName) {
    Object* o = nullptr;
    test::World w([&](Scene& s) {
        o = &s.create("thing");
        o->add<BoxCollider>();
        // The body starts kinematic so that the effect of "activa" at the end can be seen.
        o->add<RigidBody>().set_kinematic(true);
    });
    for (const std::string& name : game::fx_behaviour_names()) {
        if (name == "test") continue;  // opens a browser at its start
        SCOPED_TRACE(name);
        // All behaviours pile up on the same object, so the calls by name below also check that
        // they do not answer for one another.
        Behaviour* b = game::add_fx_behaviour(*o, name);
        ASSERT_TRUE(b);
        EXPECT_TRUE(b->methods()) << "every one answers calls by name";
    }
    // An unknown name gives null and no error.
    EXPECT_EQ(game::add_fx_behaviour(*o, "WaterDrift"), nullptr);
    EXPECT_TRUE(system::url_allowed(game::test::link()));
    w.frames(2);
    EXPECT_EQ(o->send("entrega"), 1);
    EXPECT_NE(log::last_line().find("toma"), std::string::npos);
    // "entrega" must leave the body alone; it is "activa" that releases it.
    EXPECT_TRUE(o->get<RigidBody>()->is_kinematic());
    EXPECT_EQ(o->send("activa"), 1);
    EXPECT_FALSE(o->get<RigidBody>()->is_kinematic());
}
