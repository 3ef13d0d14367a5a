// Headless rendering: visibility events, materials, camera conventions, meshes, effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "engine/render/camera.h"
#include "engine/render/effects.h"
#include "engine/render/font.h"
#include "engine/render/light.h"
#include "engine/render/light_choice.h"
#include "engine/render/null_renderer.h"
#include "engine/render/render_world.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"
#include "support/world.h"

namespace kel {
namespace {

// Counts each visibility callback apart, so a test can tell an event raised twice from one not
// raised, and seen minus lost gives the state the events add up to.
struct Watcher : Behaviour {
    int seen = 0, lost = 0;
    void on_became_visible() override { ++seen; }
    void on_became_invisible() override { ++lost; }
};

struct VisWorld {
    // These three pointers are declared before world because members are initialised in order.
    // Declared after it, their nullptr initialisers would wipe out what the scene lambda stores
    // through this.
    Object* target = nullptr;
    Watcher* watch = nullptr;
    Camera* cam = nullptr;
    test::World world{[this](Scene& s) {
        Object& c = s.create("cam");
        cam = &c.add<Camera>();
        target = &s.create("target");
        target->set_position(Vec3(0, 0, 10));
        target->add<MeshFilter>(Mesh::box());
        target->add<MeshRenderer>();
        watch = &target->add<Watcher>();
    }};
    VisWorld() {
        // A fixed 1280 by 720 screen gives the camera a known aspect ratio, so what falls inside
        // the frustum does not depend on the machine.
        screen::report_size(1280, 720, false);
        world.engine.add_service(std::make_unique<NullRenderer>());
    }
};

TEST(Visibility, LeavingAndReenteringTheFrustumRaisesEachEventOnce) {
    VisWorld v;
    // Three frames rather than one show that an object staying in view raises no further event:
    // seen must still be 1 after the third.
    v.world.frames(3);
    EXPECT_EQ(v.watch->seen, 1);
    EXPECT_EQ(v.watch->lost, 0);
    EXPECT_TRUE(v.target->get<MeshRenderer>()->is_visible());

    v.target->set_position(Vec3(0, 0, -10));  // behind the camera
    v.world.frames(3);
    EXPECT_EQ(v.watch->lost, 1);
    EXPECT_FALSE(v.target->get<MeshRenderer>()->is_visible());

    // Back in view, but at x 3 instead of the first spot, so the second event comes from being
    // inside the frustum and not from returning to an old position.
    v.target->set_position(Vec3(3, 0, 10));
    v.world.frames(3);
    EXPECT_EQ(v.watch->seen, 2);
    EXPECT_EQ(v.watch->lost, 1);
}

TEST(Visibility, AnyCameraCountsAndDisabledOrMaskedRenderersAreUnseen) {
    VisWorld v;
    v.world.frames(1);
    ASSERT_EQ(v.watch->seen, 1);
    // A second camera looking back keeps it visible while the first turns away.
    Object& back = v.world.scene().create("cam2");
    // From z 20, turned half round, this camera faces the target at z 10, while the first camera,
    // turned the same way at the origin, has it behind. A frame without any viewer would raise
    // lost.
    back.set_position(Vec3(0, 0, 20));
    back.set_euler_angles(Vec3(0, 180, 0));
    back.add<Camera>();
    v.cam->object().set_euler_angles(Vec3(0, 180, 0));
    v.world.frames(2);
    EXPECT_EQ(v.watch->lost, 0);

    // The first camera still faces away, so switching this one off leaves no camera seeing the
    // target, and lost goes from 0 to 1.
    back.set_active(false);
    v.world.frames(1);
    EXPECT_EQ(v.watch->lost, 1);

    v.cam->object().set_euler_angles(Vec3(0, 0, 0));
    // Clears bit 5 and leaves the other layers drawn. The turn back, the mask and the layer are
    // set before one frame, so the target is in the frustum again yet seen stays at 1.
    v.cam->culling_mask = ~(1u << 5);
    v.target->layer = 5;
    v.world.frames(1);
    EXPECT_EQ(v.watch->seen, 1) << "a layer the camera does not draw is not seen";
    // Layer 0 has its bit set in the mask, so the next frame counts as becoming visible even
    // though neither camera nor target moved.
    v.target->layer = 0;
    v.world.frames(1);
    EXPECT_EQ(v.watch->seen, 2);
    v.target->get<MeshRenderer>()->set_enabled(false);
    v.world.frames(1);
    EXPECT_EQ(v.watch->lost, 2);
}

// Headless, only watched renderers are culled: each way of becoming watched must
// still bring the renderer's events and flag in line with the camera.
TEST(Visibility, HeadlessRenderersJoinTheCullingOnceWatchedInAnyWay) {
    struct Inherited : Watcher {};  // hooks declared by a base class count too
    // Four boxes, four routes: later gets its watcher after frames have run, first has one before
    // its renderer, read is watched through a call to is_visible, and plain through visible_to.
    Object *later = nullptr, *first = nullptr, *read = nullptr, *plain = nullptr;
    Camera* cam = nullptr;
    test::World world([&](Scene& s) {
        cam = &s.create("cam").add<Camera>();
        auto box = [&](const char* name, float x) {
            Object& o = s.create(name);
            o.set_position(Vec3(x, 0, 10));
            return &o;
        };
        later = box("later", -2);
        first = box("first", 0);
        first->add<Watcher>();  // before the renderer
        read = box("read", 2);
        plain = box("plain", 4);
        for (Object* o : {later, first, read, plain}) {
            o->add<MeshFilter>(Mesh::box());
            o->add<MeshRenderer>();
        }
    });
    screen::report_size(1280, 720, false);
    world.engine.add_service(std::make_unique<NullRenderer>());
    world.frames(3);
    EXPECT_EQ(first->get<Watcher>()->seen, 1);

    // The box has been in front of the camera for three frames, but this watcher starts at zero.
    // The next frame must still report it as seen, or the watcher would believe it hidden until it
    // left and came back.
    auto& w = later->add<Inherited>();
    world.frames(1);
    EXPECT_EQ(w.seen, 1);
    later->set_position(Vec3(0, 0, -10));
    world.frames(1);
    EXPECT_EQ(w.lost, 1);

    // The call itself is what makes this renderer watched, since it has no Watcher. It must come
    // before the move below, so that the answer is about the last frame and the next frame has a
    // flag to bring up to date.
    EXPECT_TRUE(read->get<MeshRenderer>()->is_visible()) << "answered at once for the last frame";
    read->set_position(Vec3(0, 0, -10));
    world.frames(1);
    EXPECT_FALSE(read->get<MeshRenderer>()->is_visible());

    auto& rw = world.scene().service<RenderWorld>();
    // The boxes later and read now stand at z -10, behind the camera, so two remain. The vectors
    // are compared in order, so visible_to must return renderers in the order they were added,
    // first before plain.
    std::vector<Renderer*> seen = {first->get<MeshRenderer>(), plain->get<MeshRenderer>()};
    EXPECT_EQ(rw.visible_to(*cam), seen) << "asking for what a camera draws culls everything";
    rw.prepare_frame(0, true);
    EXPECT_TRUE(plain->get<MeshRenderer>()->is_visible());
}

// A block of boxes in rows, long enough still to have settled into the render grid.
struct BlockWorld {
    // The fields above world are filled before its lambda runs, which reads half and spacing and
    // stores into cam and rows. Moving any of them below world would break that.
    Camera* cam = nullptr;
    std::vector<Object*> rows;
    int half = 4;
    float spacing = 40;
    test::World world{[this](Scene& s) {
        cam = &s.create("cam").add<Camera>();
        // With the default spacing the rows stand at z -160 to 160, so a far plane at 150 cuts
        // through the block: distance hides renderers here as well as direction.
        cam->far_clip = 150;
        auto box = Mesh::box();
        // Both loops include their ends, giving 2 * half + 1 rows of as many boxes, 81 by default.
        // rows[i] is at z (i - half) * spacing and child(j) at x (j - half) * spacing, so
        // rows[6]->child(4) is at x 0, z 80.
        for (int z = -half; z <= half; ++z) {
            Object& row = s.create("row" + std::to_string(z));
            row.set_position(Vec3(0, 0, float(z) * spacing));
            rows.push_back(&row);
            for (int x = -half; x <= half; ++x) {
                Object& o = s.create("box", &row);
                o.set_local_position(Vec3(float(x) * spacing, 0, 0));
                o.add<MeshFilter>(box);
                o.add<MeshRenderer>();
                // A watcher on each box makes it take part in headless culling and lets
                // expect_as_scanned check events as well as flags.
                o.add<Watcher>();
            }
        }
    }};
    explicit BlockWorld(int rows_each_side = 4, float apart = 40)
        : half(rows_each_side), spacing(apart) {
        screen::report_size(1280, 720, false);
        world.engine.add_service(std::make_unique<NullRenderer>());
        world.frames(20);
    }
    RenderWorld& rw() { return world.scene().service<RenderWorld>(); }
    // What a plain scan of every renderer finds, in registration order.
    std::vector<Renderer*> scanned() {
        // Works from the camera, layers and bounds as they are at the call, with no use of the
        // grid or of saved flags, which makes it an independent answer to hold visible_to against.
        std::vector<Renderer*> out;
        Frustum f = cam->frustum();
        for (Renderer* r : rw().renderers()) {
            // Layer n is drawn when bit n of the mask is set: layer 5 tests bit value 32. A
            // renderer that is not drawable is left out before its bounds are asked for.
            if (!rw().drawable(*r) || !(cam->culling_mask & (1u << r->object().layer))) continue;
            Bounds b = r->world_bounds();
            if (f.intersects(b.center, b.extents)) out.push_back(r);
        }
        return out;
    }
    // After a frame every renderer's flag and event count agree with the plain scan.
    void expect_as_scanned() {
        // The first comparison is made before a frame runs, so it covers changes made since the
        // last one. The second, after the frame, covers what the frame itself updated.
        auto expected = scanned();
        EXPECT_EQ(rw().visible_to(*cam), expected);
        world.frame();
        // Scanned again so that the list to compare with includes whatever the frame changed, such
        // as renderers that have left.
        expected = scanned();
        EXPECT_EQ(rw().visible_to(*cam), expected);
        for (Renderer* r : rw().renderers()) {
            bool in = std::find(expected.begin(), expected.end(), r) != expected.end();
            auto* w = r->object().get<Watcher>();
            EXPECT_EQ(r->is_visible(), in) << r->object().position().x << "," << r->object().position().z;
            if (w) {
                // Events must alternate, so the difference is 1 while in view and 0 while out,
                // however often the box has come and gone. This holds for the one camera that
                // scanned looks through.
                EXPECT_EQ(w->seen - w->lost, in ? 1 : 0);
            }
        }
    }
};

TEST(Visibility, StillRenderersThatMoveOrLeaveAreTrackedLikeAPlainScan) {
    BlockWorld v;
    v.expect_as_scanned();
    Object* ahead = v.rows[6]->child(4);  // x 0, z 80: in view
    Object* behind = v.rows[1]->child(4); // x 0, z −120: behind the camera
    ASSERT_TRUE(ahead->get<MeshRenderer>()->is_visible());
    ASSERT_FALSE(behind->get<MeshRenderer>()->is_visible());

    // Checked before the next frame too: visible_to sees moves made since.
    behind->set_position(Vec3(0, 0, 30));
    ahead->set_position(Vec3(0, 0, -60));
    EXPECT_EQ(v.rw().visible_to(*v.cam), v.scanned());
    v.expect_as_scanned();
    EXPECT_TRUE(behind->get<MeshRenderer>()->is_visible());
    EXPECT_FALSE(ahead->get<MeshRenderer>()->is_visible());

    // A parent's move carries its whole row; a turn of the camera shows another part.
    v.rows[0]->set_position(Vec3(0, 0, 60));
    v.world.frames(12);
    v.expect_as_scanned();
    // Facing the other way, the camera now looks along -z. The steps below rely on this: the rows
    // they pick at z -120 and -80 are in front of it.
    v.cam->object().set_euler_angles(Vec3(0, 180, 0));
    v.expect_as_scanned();

    // Layers are read as they are now, for still renderers too.
    v.cam->culling_mask = ~(1u << 5);
    // Changing a layer moves nothing, so a result kept from when the box settled would miss it.
    // The box from rows[2] goes to layer 5 and back to 0 to test both directions.
    v.rows[1]->child(3)->layer = 5;
    v.rows[2]->child(5)->layer = 5;
    v.expect_as_scanned();
    v.rows[2]->child(5)->layer = 0;
    v.expect_as_scanned();
    v.cam->culling_mask = ~0u;

    // Renderers leaving in every state: settled, just moved, undrawable.
    v.rows[2]->child(0)->destroy();
    // Moved and destroyed with no frame between, so the renderer leaves before the move has been
    // taken in by a frame.
    v.rows[3]->child(3)->set_position(Vec3(5, 0, 5));
    v.rows[3]->child(3)->destroy();
    // Kept inactive for twelve frames before it is destroyed, so it leaves from the undrawable
    // state and not straight from the drawn one.
    v.rows[4]->child(1)->set_active(false);
    v.world.frames(12);
    v.rows[4]->child(1)->destroy();
    v.world.frames(2);
    // After the removals one more settled box moves, to z -30 ahead of the turned camera. A
    // removal that left the records of other renderers wrong would show here.
    v.rows[5]->child(2)->set_position(Vec3(0, 0, -30));
    v.expect_as_scanned();
}

// Far more ground than the camera sees: whole squares of cells lie outside or
// inside its view, and each renderer must still come out as a plain scan finds it.
TEST(Visibility, AWideGridSeenFromEveryHeadingAndPlaceMatchesAPlainScan) {
    // 25 rows of 25 boxes, 50 apart, reach from -600 to 600 both ways, while the far plane stays
    // at 150, so a view covers a small part of the ground.
    BlockWorld v(12, 50);
    struct View {
        Vec3 at, angles;
    };
    // The headings include slanted ones, where the frustum's sides cut across cells, and places
    // far from the centre. The view from height 120 with a pitch of 89 degrees looks almost along
    // the vertical.
    const View views[] = {
        {{0, 0, 0}, {0, 0, 0}},        {{0, 0, 0}, {0, 45, 0}},     {{0, 0, 0}, {0, 90, 0}},
        {{0, 0, 0}, {0, 200, 0}},      {{300, 5, -250}, {0, 300, 0}}, {{-500, 2, 480}, {10, 135, 0}},
        {{0, 120, 0}, {89, 0, 0}},     {{40, 1, 40}, {-20, 15, 0}},
    };
    for (const View& view : views) {
        v.cam->object().set_position(view.at);
        v.cam->object().set_euler_angles(view.angles);
        // The world is kept from one view to the next, so besides the visible list this checks
        // that boxes leaving one view and entering the next get exactly the events they should.
        v.expect_as_scanned();
    }
    // The block's diagonal is about 1697, so at 2000 the far plane no longer cuts it and the
    // frustum's sides decide what is seen.
    v.cam->far_clip = 2000;
    v.expect_as_scanned();
}

TEST(Visibility, ARendererThatBecomesDrawableAfterKeepingStillIsSeen) {
    struct Case {
        const char* what;
        // hide makes the object undrawable in one particular way and show undoes just that, so
        // each case tests one route back to being drawable.
        std::function<void(Object&)> hide, show;
    };
    const Case cases[] = {
        {"object activated", [](Object& o) { o.set_active(false); }, [](Object& o) { o.set_active(true); }},
        {"parent activated", [](Object& o) { o.parent()->set_active(false); },
         [](Object& o) { o.parent()->set_active(true); }},
        {"renderer enabled", [](Object& o) { o.get<MeshRenderer>()->set_enabled(false); },
         [](Object& o) { o.get<MeshRenderer>()->set_enabled(true); }},
        {"mesh given", [](Object& o) { o.get<MeshFilter>()->set_shared_mesh(nullptr); },
         [](Object& o) { o.get<MeshFilter>()->set_shared_mesh(Mesh::box()); }},
        {"mesh filter added", [](Object& o) { o.get<MeshFilter>()->destroy(); },
         [](Object& o) { o.add<MeshFilter>(Mesh::box()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new world for each case keeps the counts starting from the same state: the
        // constructor's twenty frames have raised seen to 1 for the box at x 0, z 80.
        BlockWorld v;
        Object& o = *v.rows[6]->child(4);
        auto* watch = o.get<Watcher>();
        ASSERT_EQ(watch->seen, 1);
        c.hide(o);
        // The move has to come after hide. The half unit leaves the box well within view, so its
        // being unseen afterwards is due to hide alone.
        o.translate(Vec3(0.5f, 0, 0));  // settles again while it cannot be drawn
        v.world.frames(20);
        EXPECT_EQ(watch->lost, 1);
        EXPECT_EQ(v.rw().visible_to(*v.cam), v.scanned());
        c.show(o);
        // A single frame must be enough. The box does not move when shown, so nothing but the
        // change in drawability can bring it back into the culling.
        v.world.frame();
        EXPECT_EQ(watch->seen, 2);
        EXPECT_TRUE(o.get<MeshRenderer>()->is_visible());
        EXPECT_EQ(v.rw().visible_to(*v.cam), v.scanned());
    }
}

TEST(Materials, InstanceTintChangeLeavesTheSharedMaterialAlone) {
    test::World w([](Scene& s) {
        auto shared = Material::create("Particles/Additive", "marker");
        for (const char* n : {"a", "b"}) {
            Object& o = s.create(n);
            o.add<MeshFilter>(Mesh::quad());
            o.add<MeshRenderer>().set_shared_material(shared);
        }
    });
    auto* a = w.scene().find("a")->get<MeshRenderer>();
    auto* b = w.scene().find("b")->get<MeshRenderer>();
    // Read through b, on which material() is never called here, so this is the material both
    // objects were given and not a copy made for a.
    auto shared = b->shared_material();
    Color before = shared->get_color("_TintColor");
    EXPECT_EQ(before, Color(0.5f, 0.5f, 0.5f, 0.5f)) << "the shader's default";

    // The first call to material() gives this renderer a copy of its own, and later calls return
    // the same one. Code that means to change every user of a material has to go through
    // shared_material() instead.
    Material& own = a->material();
    own.set_color("_TintColor", Color(0.1875f, 0.2549f, 1, 0.5f));
    EXPECT_EQ(&a->material(), &own) << "the instance is made once";
    EXPECT_EQ(own.get_color("_TintColor"), Color(0.1875f, 0.2549f, 1, 0.5f));
    EXPECT_EQ(shared->get_color("_TintColor"), before);
    EXPECT_EQ(b->shared_material(), shared);
    EXPECT_EQ(own.shader().name(), "Particles/Additive");
    EXPECT_EQ(own.name, "marker (Instance)");

    // Texture offsets are copied with the instance just as colours are: scrolling the texture of a
    // must leave the shared material's offset at zero.
    own.set_texture_offset("_MainTex", Vec2(0.25f, 0));
    EXPECT_EQ(own.texture_offset("_MainTex"), Vec2(0.25f, 0));
    EXPECT_EQ(shared->texture_offset("_MainTex"), Vec2(0));
}

TEST(Materials, UnknownShaderFallsBackToStandardAndMissingPropertiesReadZero) {
    // create still returns a usable material for an unknown shader name, so callers get Standard's
    // look, white by default, and not a null pointer.
    auto m = Material::create("No/Such Shader");
    EXPECT_EQ(m->shader().name(), "Standard");
    EXPECT_EQ(m->color(), Color(1, 1, 1, 1));
    EXPECT_FALSE(m->has_property("_Glow"));
    // Reading a missing property is not an error: a colour comes back as four zeros, alpha
    // included, and a texture as null. Callers that must tell missing from zero have to ask
    // has_property.
    EXPECT_EQ(m->get_color("_Glow"), Color(0, 0, 0, 0));
    EXPECT_EQ(m->get_texture("_Glow"), nullptr);
    m->set_vector("_planeNormal", Vec4(0, 1, 0, 0));
    EXPECT_EQ(m->get_vector("_planeNormal"), Vec4(0, 1, 0, 0));
    // Globals belong to the Shader class and not to a material, so this value outlives the test.
    // Mat4(1.0f) is the identity, which is what a name that was never set reads as.
    Shader::set_global_matrix("_view", Mat4(2.0f));
    EXPECT_EQ(Shader::global_matrix("_view"), Mat4(2.0f));
    EXPECT_EQ(Shader::global_matrix("_unset"), Mat4(1.0f));
}

TEST(CameraMath, WorldAxesLandWhereALeftHandedCameraShowsThem) {
    screen::report_size(1280, 720, false);
    // The camera keeps its default placement at the origin looking along +Z, so the world points
    // below can be read directly as camera space.
    test::World w([](Scene& s) { s.create("cam").add<Camera>(); });
    Camera* c = Camera::main(w.scene());
    ASSERT_NE(c, nullptr);
    struct Case {
        Vec3 world;
        // Bounds in pixels with y counted upwards from the bottom. The centre of a 1280 by 720
        // screen is 640, 360, and the straight-ahead cases allow one pixel either side.
        float min_x, max_x, min_y, max_y;
    } cases[] = {
        {{0, 0, 10}, 639, 641, 359, 361},    // straight ahead: the centre
        {{2, 0, 10}, 641, 1280, 359, 361},   // +X: right of centre
        {{0, 2, 10}, 639, 641, 361, 720},    // +Y: above
        {{-2, -2, 10}, 0, 639, 0, 359},
    };
    for (const auto& k : cases) {
        Vec3 s = c->world_to_screen_point(k.world);
        EXPECT_GE(s.x, k.min_x) << k.world.x << "," << k.world.y;
        EXPECT_LE(s.x, k.max_x) << k.world.x << "," << k.world.y;
        EXPECT_GE(s.y, k.min_y) << k.world.x << "," << k.world.y;
        EXPECT_LE(s.y, k.max_y) << k.world.x << "," << k.world.y;
        // The z of a screen point is the distance in front of the camera in world units, here 10
        // in each case. screen_to_world_point needs it to undo the projection, so a caller must
        // keep it along with x and y.
        EXPECT_NEAR(s.z, 10, 1e-3);
        Vec3 back = c->screen_to_world_point(s);
        EXPECT_NEAR(distance(back, k.world), 0, 1e-3);
    }
    EXPECT_LT(c->world_to_screen_point(Vec3(0, 0, -5)).z, 0) << "behind the camera";
    // The product of a matrix and its inverse is the identity, whose diagonal adds up to 4.
    Mat4 id = c->world_to_camera() * c->camera_to_world();
    EXPECT_NEAR(id[0][0] + id[1][1] + id[2][2] + id[3][3], 4, 1e-5);

    c->orthographic = true;
    c->orthographic_size = 5;
    // The viewport is given in fractions of the screen: this one is the upper right quarter, x 640
    // to 1280 and y 360 to 720. A point at height 5 with size 5 is on its top edge, 720, and x 0
    // is its middle, 640 + 320 = 960.
    c->viewport = Rect(0.5f, 0.5f, 0.5f, 0.5f);
    Vec3 top = c->world_to_screen_point(Vec3(0, 5, 10));
    EXPECT_NEAR(top.y, 720, 1e-2) << "orthographic size is half the view height";
    EXPECT_NEAR(top.x, 960, 1e-2) << "inside its viewport";
}

TEST(Meshes, ShapesFaceOutwardsAndRecalculatedNormalsAgree) {
    struct Case {
        const char* name;
        std::shared_ptr<Mesh> mesh;
    } cases[] = {{"box", Mesh::box(Vec3(2, 1, 3))}, {"sphere", Mesh::sphere(1, 16, 12)}, {"cylinder", Mesh::cylinder(1, 2, 16)}};
    for (auto& c : cases) {
        const Mesh& m = *c.mesh;
        EXPECT_EQ(m.validate(), "") << c.name;
        auto t = m.triangles();
        ASSERT_FALSE(t.empty()) << c.name;
        // Stepping by three relies on the validate check above, which reports an index count that
        // is not a multiple of three.
        for (size_t i = 0; i < t.size(); i += 3) {
            Vec3 a = m.vertices()[t[i]], b = m.vertices()[t[i + 1]], d = m.vertices()[t[i + 2]];
            // The shapes are convex and centred on the origin, so the direction from the origin to
            // a triangle's middle points outwards. A positive dot product means the winding a, b,
            // d gives a normal on that same side.
            Vec3 n = glm::cross(b - a, d - a);
            // A triangle with almost no area has a cross product near zero, so the sign of its dot
            // product would be rounding noise.
            if (sqr_magnitude(n) < 1e-12f) continue;  // a sphere's pole slivers
            EXPECT_GT(glm::dot(n, (a + b + d) / 3.0f), 0) << c.name << " triangle " << i / 3 << " faces inwards";
        }
        // Recalculated on a copy so that the normals the shape was built with remain to compare
        // against. They may differ on a curved surface, but 0.7 keeps them within about 45
        // degrees.
        Mesh copy(m);
        copy.recalculate_normals();
        for (size_t i = 0; i < m.normals().size(); ++i)
            EXPECT_GT(glm::dot(copy.normals()[i], m.normals()[i]), 0.7f) << c.name << " vertex " << i;
    }
    // The origin lies in the plane itself, so the outward test above would give zero here. Its
    // normals are checked against +Y instead.
    auto plane = Mesh::plane(Vec2(4, 4), 2);
    plane->recalculate_normals();
    for (Vec3 n : plane->normals()) EXPECT_NEAR(n.y, 1, 1e-5);
    EXPECT_EQ(plane->bounds().extents, Vec3(2, 0, 2));
}

TEST(Meshes, InconsistentDataIsReported) {
    Mesh m;
    m.set_vertices({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}});
    m.set_triangles({0, 1, 2});
    EXPECT_EQ(m.validate(), "");
    // Three vertices allow indices 0 to 2, so 3 is the first one out of range. The setters accept
    // bad data, and it is validate that reports it, with an empty string meaning nothing was
    // found.
    m.set_triangles({0, 1, 3});
    EXPECT_NE(m.validate().find("index 3"), std::string::npos);
    m.set_triangles({0, 1});
    EXPECT_NE(m.validate().find("not a list of triangles"), std::string::npos);
    // Good triangles are put back first, so that the one uv for three vertices is the only thing
    // left to report.
    m.set_triangles({0, 1, 2});
    m.set_uv({{0, 0}});
    EXPECT_NE(m.validate().find("uvs"), std::string::npos);
}

// The GL renderer re-sends only the parts whose versions moved: an edit that
// forgets its part leaves stale data on screen; one that marks too much re-sends
// the whole mesh.
TEST(Meshes, EachEditMarksExactlyWhatItChanges) {
    using P = MeshPart;
    const struct {
        const char* name;
        std::function<void(Mesh&)> edit;
        // The exact set of parts expected to change. The loop below compares it both ways, so a
        // part marked without need fails just as a forgotten one does.
        std::set<P> changed;
        // Set for the edits that shift the box's middle: moving one corner by 5, or gathering all
        // vertices at one point. The other cases leave the bounds unchecked.
        bool moves_centre = false;
    } cases[] = {
        {"vertex positions", [](Mesh& m) { m.vertices_mut()[0].x += 5; }, {P::positions}, true},
        {"all positions", [](Mesh& m) { m.set_vertices(std::vector<Vec3>(m.vertices().size(), Vec3(1))); }, {P::positions}, true},
        {"normals", [](Mesh& m) { m.normals_mut()[0] = Vec3(1, 0, 0); }, {P::normals}},
        {"recalculated normals", [](Mesh& m) { m.recalculate_normals(); }, {P::normals}},
        {"uvs", [](Mesh& m) { m.set_uv(std::vector<Vec2>(m.vertices().size())); }, {P::uv}},
        {"colours", [](Mesh& m) { m.colors_mut().assign(m.vertices().size(), Color(1, 0, 0, 1)); }, {P::colors}},
        {"triangles", [](Mesh& m) { m.set_triangles({0, 1, 2}); }, {P::triangles}},
        {"submeshes", [](Mesh& m) { m.set_submesh_count(2); }, {P::triangles}},
        {"append", [](Mesh& m) { m.append(*Mesh::quad()); }, {P::positions, P::normals, P::uv, P::colors, P::triangles}},
        {"touch", [](Mesh& m) { m.touch(); }, {P::positions, P::normals, P::uv, P::colors, P::triangles}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = Mesh::box();
        // Held by value, since a reference into the mesh would follow the edit and compare equal
        // to itself.
        const Bounds before = m->bounds();
        uint64_t v = m->version(), parts[kMeshParts];
        for (int p = 0; p < kMeshParts; ++p) parts[p] = m->version(P(p));
        c.edit(*m);
        // The overall version must rise with any edit, so a reader can skip the part versions when
        // it has not moved.
        EXPECT_GT(m->version(), v);
        for (int p = 0; p < kMeshParts; ++p)
            EXPECT_EQ(m->version(P(p)) != parts[p], c.changed.count(P(p)) == 1) << "part " << p;
        // Culling follows moved vertices.
        if (c.moves_centre) {
            EXPECT_NE(m->bounds().center, before.center);
        }
    }
}

TEST(Effects, SkidMarksLinkIntoStripsInAFixedRing) {
    test::World w([](Scene& s) { s.create("marks").add<SkidMarks>(4); });
    auto* sk = w.scene().find("marks")->get<SkidMarks>();
    // The last argument is the index of the mark to join on to, and -1 starts a trail. The return
    // value is the slot used, which the caller passes back in to continue the trail.
    int a = sk->add_mark(Vec3(0, 0, 0), Vec3(0, 1, 0), 0.5f, -1);
    int b = sk->add_mark(Vec3(0, 0, 1), Vec3(0, 1, 0), 0.5f, a);
    int c = sk->add_mark(Vec3(5, 0, 0), Vec3(0, 1, 0), 0.5f, -1);  // a new trail
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    sk->prepare({});
    ASSERT_NE(sk->render_mesh(), nullptr);
    // A mark without a predecessor draws nothing, so three marks with one link give one quad: two
    // triangles, six indices.
    EXPECT_EQ(sk->render_mesh()->triangles().size(), 6u) << "one segment: a to b";
    const auto& v = sk->render_mesh()->vertices();
    for (Vec3 p : v) EXPECT_NEAR(p.y, sk->ground_offset, 1e-5) << "lifted off the ground along the normal";
    // Within a quad, corners 0 and 1 lie along the trail and 1 and 2 across it. Travel here is
    // along z, so the width shows in x.
    float span = std::abs(v[1].x - v[2].x);
    EXPECT_NEAR(span, sk->width, 1e-4) << "strip as wide as a tyre, across the direction of travel";
    EXPECT_EQ(sk->add_mark(Vec3(5, 0, 1), Vec3(0, 1, 0), 1, c), 3);
    // The four slots were filled in the order 0, 1, 2, 3, so the fifth mark takes slot 0 again and
    // overwrites the first.
    EXPECT_EQ(sk->add_mark(Vec3(5, 0, 2), Vec3(0, 1, 0), 1, 3), 0) << "the ring wraps";
    EXPECT_EQ(sk->add_mark(Vec3(5, 0, 3), Vec3(0, 1, 0), 1, 99), 1) << "an index out of the ring starts a trail";

    // One long trail round the ring: the oldest mark left must not join the newest.
    int last = -1;
    // These six marks take slots 2, 3, 0, 1, 2, 3, leaving those at z 6, 9, 12 and 15. The one at
    // z 6 was linked to slot 3, which now holds the mark at z 15: following that link would draw a
    // strip 9 long.
    for (int i = 0; i < 6; ++i) last = sk->add_mark(Vec3(0, 0, 3.0f * i), Vec3(0, 1, 0), 1, last);
    sk->prepare({});
    EXPECT_EQ(sk->render_mesh()->triangles().size(), 3 * 6u) << "the three segments between the four marks kept";
    const auto& strip = sk->render_mesh()->vertices();
    // Each segment has four vertices of its own, and the edge from the first to the second runs
    // along the trail, so it must measure the spacing of 3.
    for (size_t q = 0; q + 1 < strip.size(); q += 4)
        EXPECT_NEAR(distance(strip[q], strip[q + 1]), 3, 1e-4) << "no strip across the trail to a slot reused";
}

TEST(Effects, SkidMarksWithNothingDrawnKeepTheStripsBoundsAndBuildItWhenDrawn) {
    test::World w([](Scene& s) {
        s.create("drawn").add<SkidMarks>(8);
        s.create("bare").add<SkidMarks>(8);
    });
    auto* drawn = w.scene().find("drawn")->get<SkidMarks>();
    auto* bare = w.scene().find("bare")->get<SkidMarks>();
    RenderContext headless;
    headless.drawn = false;
    // Gives both objects the same marks in the same order, so any difference between them comes
    // from how they are prepared.
    auto add = [&](auto&& mark) {
        mark(*drawn);
        mark(*bare);
    };
    // Two trails, the second wrapping round the ring over the first.
    add([](SkidMarks& s) { s.add_mark({0, 0, 0}, {0, 1, 0}, 0.5f, -1); });
    for (int i = 1; i < 5; ++i) add([i](SkidMarks& s) { s.add_mark({0.3f * i, 0, i}, {0, 1, 0}, 0.5f, i - 1); });
    add([](SkidMarks& s) { s.add_mark({-4, 1, 9}, {0.2f, 1, 0}, 1, -1); });
    for (int i = 0; i < 6; ++i) {
        // (5 + i) % 8 is the slot of the previous mark, while the new one goes to (6 + i) % 8. At
        // i 2 the link is to slot 7 and the mark lands in slot 0, so from there on the first trail
        // is being overwritten.
        add([i](SkidMarks& s) { s.add_mark({-4 - 0.5f * i, 1, 10 + i}, {0.2f, 1, 0}, 1, (5 + i) % 8); });
        drawn->prepare({});
        bare->prepare(headless);
        SCOPED_TRACE(i);
        ASSERT_NE(bare->render_mesh(), nullptr);
        EXPECT_TRUE(bare->render_mesh()->triangles().empty()) << "no strip built";
        // Compared without tolerance: bounds worked out from the marks alone must match those of
        // the strip that was built, or headless culling would differ from drawn culling.
        EXPECT_EQ(bare->world_bounds().center, drawn->world_bounds().center);
        EXPECT_EQ(bare->world_bounds().extents, drawn->world_bounds().extents);
    }
    // Being up to date with the marks is not enough to skip the work here. The strip was put off
    // while undrawn, so prepare has to build it now.
    bare->prepare({});  // no new mark, but now it is drawn
    EXPECT_EQ(bare->render_mesh()->vertices(), drawn->render_mesh()->vertices());
    EXPECT_EQ(bare->render_mesh()->triangles(), drawn->render_mesh()->triangles());
}

TEST(Effects, ParticlesEmitAtTheirRateAndDieOfAge) {
    test::World w([](Scene& s) { s.create("fx").add<ParticleSystem>(); });
    auto* ps = w.scene().find("fx")->get<ParticleSystem>();
    // Rates are per second, so 0.4 s at 20 to 40 gives 8 to 16 particles. They live 0.5 s, longer
    // than the run, so none has died when they are counted.
    ps->min_emission = 20;
    ps->max_emission = 40;
    ps->min_energy = ps->max_energy = 0.5f;
    for (int i = 0; i < 20; ++i) ps->simulate(0.02f);  // 0.4 s
    EXPECT_GE(ps->particle_count(), 8);
    EXPECT_LE(ps->particle_count(), 16);
    ps->stop();
    // 30 steps of 0.02 s make 0.6 s, more than the 0.5 s lifetime. With emission stopped, even the
    // youngest particle must be gone.
    for (int i = 0; i < 30; ++i) ps->simulate(0.02f);
    EXPECT_EQ(ps->particle_count(), 0);
    // Emitting by hand works on a stopped system, and since it adds no steady emission the count
    // is exactly 5.
    ps->emit_now(5);
    EXPECT_EQ(ps->particle_count(), 5);
    ps->simulate(0);  // paused time changes nothing
    EXPECT_EQ(ps->particle_count(), 5);
}

TEST(Lights, NearestStrongestLightsThatReachTheObjectArePicked) {
    test::World w([](Scene& s) {
        // The order is neither by distance nor sorted, so the result must come from choosing. With
        // a range of 10 the light at 50 cannot reach the origin, while the one at 8 can and loses
        // its place to three nearer ones.
        float xs[] = {1, 3, 50, 2, 8};
        for (float x : xs) {
            Object& o = s.create("l");
            o.set_position(Vec3(x, 0, 0));
            auto& l = o.add<Light>();
            l.range = 10;
        }
    });
    auto lights = w.scene().service<RenderWorld>().local_lights();
    std::vector<Vec3> pos;
    // Filled in step with pos. choose_lights returns indices into reach, and the same index finds
    // the light's position.
    std::vector<LightReach> reach;
    for (Light* l : lights) {
        pos.push_back(l->object().position());
        reach.push_back(LightReach::of(*l, pos.back(), l->object().forward()));
    }
    std::vector<int> out;
    choose_lights(reach, Bounds{Vec3(0), Vec3(0.5f)}, 3, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(pos[size_t(out[0])].x, 1);
    EXPECT_EQ(pos[size_t(out[1])].x, 2);
    EXPECT_EQ(pos[size_t(out[2])].x, 3);
    // The nearest light, at x 50, is still about 150 away. out is passed in holding the previous
    // three indices, so it must be emptied even when nothing is chosen.
    choose_lights(reach, Bounds{Vec3(200, 0, 0), Vec3(1)}, 4, out);
    EXPECT_TRUE(out.empty()) << "out of every light's range";
}

TEST(Skinning, VerticesFollowTheirWeightedBones) {
    test::World w([](Scene& s) {
        Object& root = s.create("rig");
        Object& b0 = s.create("b0", &root);
        Object& b1 = s.create("b1", &root);
        b1.set_local_position(Vec3(0, 1, 0));
        auto mesh = Mesh::quad(Vec2(1, 2));  // corners at y = −1 and +1
        // One entry per vertex with room for four bones, where a slot of weight 0 adds nothing.
        // Vertex 0 follows bone 0, vertices 1 and 2 follow bone 1, and vertex 3 follows both
        // equally.
        mesh->bone_indices = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
        mesh->bone_weights = {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}};
        // Bind poses: world to each bone's space at rest.
        mesh->bind_poses = {glm::inverse(b0.local_to_world()), glm::inverse(b1.local_to_world())};
        auto& smr = root.add<SkinnedMeshRenderer>();
        smr.shared_mesh = mesh;
        smr.bones = {b0.ref(), b1.ref()};
    });
    auto* smr = w.scene().find("rig")->get<SkinnedMeshRenderer>();
    smr->skin();
    const auto& rest = smr->render_mesh()->vertices();
    // At rest each bone's matrix cancels its bind pose, so skinning must give back the mesh's own
    // vertices.
    EXPECT_EQ(rest[1], smr->shared_mesh->vertices()[1]) << "at rest the skin is the mesh";

    w.scene().find("rig/b1")->set_local_position(Vec3(0, 3, 0));  // bone 1 up by 2
    smr->skin();
    const auto& v = smr->render_mesh()->vertices();
    EXPECT_NEAR(v[0].y, -1, 1e-5) << "bone 0 only";
    EXPECT_NEAR(v[1].y, 3, 1e-5) << "bone 1 only";
    // Bone 0 leaves the corner at -1 and bone 1 would lift it by 2 to 1. Half of each gives 0.
    EXPECT_NEAR(v[3].y, -1 + 1, 1e-5) << "half and half";
    EXPECT_EQ(smr->shared_mesh->vertices()[1].y, 1) << "the shared mesh is untouched";
}

TEST(Textures, PngRoundTripAndBadFilesGiveAnError) {
    auto dir = std::filesystem::temp_directory_path() / "kel_render_test";
    std::filesystem::create_directories(dir);
    Texture t(3, 2, Color(0, 0, 0, 1));
    // Marking two opposite corners of a picture that is not square makes a flip in either
    // direction show up after the round trip.
    t.set_pixel(0, 0, Color(1, 0, 0, 1));  // bottom left
    t.set_pixel(2, 1, Color(0, 0, 1, 1));  // top right
    std::string err;
    ASSERT_TRUE(write_png((dir / "t.png").string(), 3, 2, t.rgba().data(), true, &err)) << err;
    auto back = Texture::load((dir / "t.png").string(), &err);
    ASSERT_NE(back, nullptr) << err;
    EXPECT_EQ(back->get_pixel(0, 0), Color(1, 0, 0, 1));
    EXPECT_EQ(back->get_pixel(2, 1), Color(0, 0, 1, 1));
    // Each coordinate is clamped by itself: x -5 becomes 0 and y 99 becomes 1, the top row of a
    // picture two pixels high.
    EXPECT_EQ(back->get_pixel(-5, 99), back->get_pixel(0, 1)) << "reads clamp to the edges";

    // The stream is a temporary, destroyed at the end of the statement, so the text is written out
    // and the file closed before load opens it.
    std::ofstream(dir / "junk.png") << "not a picture";
    EXPECT_EQ(Texture::load((dir / "junk.png").string(), &err), nullptr);
    EXPECT_NE(err.find("junk.png"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(Textures, DeferredPixelsArePaintedOnceWhenFirstUsedAndEditsKeep) {
    // Declared before the texture because the painter holds a reference to it and may run at any
    // later use of the pixels.
    int paints = 0;
    auto t = Texture::deferred(2, 2, [&](std::vector<uint8_t>& px) {
        ++paints;
        // Writes just red and alpha, so the exact red expected below also needs the buffer to
        // arrive zeroed and already sized, here 2 * 2 * 4 = 16 bytes.
        for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 3] = 255;  // opaque red
    });
    EXPECT_FALSE(t->has_pixels());
    EXPECT_EQ(t->width(), 2);
    EXPECT_EQ(paints, 0) << "nothing painted until something needs the pixels";
    t->set_pixel(1, 1, Color(0, 0, 1, 1));  // an edit before any read lands on the painted pixels
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(t->get_pixel(0, 0), Color(1, 0, 0, 1));
    EXPECT_EQ(t->get_pixel(1, 1), Color(0, 0, 1, 1));
    EXPECT_EQ(t->rgba().size(), 16u);
    EXPECT_EQ(paints, 1);

    // Byte 4 is the red of the second pixel. Asking for rgba() must run the painter just as
    // reading a single pixel does.
    auto upload = Texture::deferred(4, 1, [](std::vector<uint8_t>& px) { px[4] = 9; });
    EXPECT_EQ(upload->rgba()[4], 9) << "what a renderer uploads is painted";
}

// Font atlases keep one byte a pixel but read, edit and sample like white RGBA with that alpha.
TEST(Textures, CoverageTexturesKeepOnlyAlphaAndReadAsWhite) {
    auto t = Texture::coverage(4, 2);
    ASSERT_TRUE(t->is_coverage());
    EXPECT_EQ(t->rgba().size(), 8u) << "one byte a pixel";
    EXPECT_EQ(t->get_pixel(1, 1), Color(1, 1, 1, 0)) << "starts transparent";
    t->set_pixel(1, 1, Color(0.2f, 0.3f, 0.4f, 1));
    t->set_pixel(3, 0, Color(0, 0, 0, 0.5f));
    EXPECT_EQ(t->get_pixel(1, 1), Color(1, 1, 1, 1)) << "only the alpha is kept";
    // Half coverage is 127.5 of 255 and is stored rounded up, so it reads back as 128 / 255 and
    // not as exactly 0.5.
    EXPECT_NEAR(t->get_pixel(3, 0).a, 128 / 255.0f, 1e-6f);
    EXPECT_EQ(t->get_pixel(9, -3), t->get_pixel(3, 0)) << "reads clamp to the edges";
    t->wrap = WrapMode::clamp;
    // Pixel centres lie at half steps: u 0.5 of width 4 falls midway between columns 1 and 2, and
    // v 0.75 of height 2 on the centre of row 1. The alphas there are 1 and 0.
    EXPECT_NEAR(t->get_pixel_bilinear(0.5f, 0.75f).a, 0.5f, 1e-6f) << "between a covered and an empty pixel";
    // Sizes below one are raised to one each way, so there is a pixel to clamp to and a read
    // cannot index an empty buffer.
    EXPECT_EQ(Texture::coverage(0, -1)->rgba().size(), 1u) << "never empty";

    // Font::get can return null, in which case the glyph checks are passed over.
    if (Font* f = Font::get(20)) {
        ASSERT_TRUE(f->atlas()->is_coverage());
        const Glyph& g = f->glyph(U'W');
        float peak = 0;
        // Steps of half a pixel in both directions mean that no pixel inside the glyph's rectangle
        // is stepped over.
        for (float v = g.v0; v <= g.v1; v += 0.5f / float(f->atlas()->height()))
            for (float u = g.u0; u <= g.u1; u += 0.5f / float(f->atlas()->width()))
                peak = std::max(peak, f->atlas()->get_pixel_bilinear(u, v).a);
        EXPECT_GT(peak, 0.9f) << "the glyph is in the atlas where its uvs say";
    }
    // The atlas ends below its lowest glyph: that glyph must still be whole.
    for (int size : {20, 96})
        if (Font* f = Font::get(size)) {
            const Texture& a = *f->atlas();
            char32_t low = U'W';
            // Finds the glyph with the smallest v0, which is the lowest since v grows upwards.
            // Glyphs without height, such as blanks, are passed over because they have no rows to
            // lose.
            for (char32_t cp = 33; cp <= 383; ++cp)
                if (f->glyph(cp).v1 > f->glyph(cp).v0 && f->glyph(cp).v0 < f->glyph(low).v0) low = cp;
            const Glyph& g = f->glyph(low);
            EXPECT_GE(g.v0, 0.0f) << size;
            float bottom = 0;
            // Samples just the bottom three pixel rows of the glyph. If the atlas were cut too
            // short, there would be next to no coverage in them.
            for (float u = g.u0; u <= g.u1; u += 0.5f / float(a.width()))
                for (float v = g.v0; v <= g.v0 + 3.0f / float(a.height()); v += 0.5f / float(a.height()))
                    bottom = std::max(bottom, a.get_pixel_bilinear(u, v).a);
            EXPECT_GT(bottom, 0.2f) << size << " px: the lowest glyph keeps its bottom rows";
        }
}

// A renderer drops pixels it can have made again once uploaded; another renderer or a pixel
// read must still find the same pixels, and edited pixels are never dropped.
TEST(Textures, DroppedPixelsAreMadeAgainUntilAnEditMakesThemTheOnlyCopy) {
    Texture t(2, 1, Color(0, 0, 0, 1));
    int made = 0;
    // Yields red then blue, while the texture began black, so a read shows whether the pixels came
    // from here or were kept from before.
    t.set_remake([&](std::vector<uint8_t>& px) {
        ++made;
        px = {255, 0, 0, 255, 0, 0, 255, 255};
    });
    ASSERT_TRUE(t.can_drop_pixels());
    t.drop_pixels();
    EXPECT_FALSE(t.has_pixels());
    // The read brings the pixels back by itself. The rgba() call that follows finds them present,
    // which is why made stays at 1.
    EXPECT_EQ(t.get_pixel(1, 0), Color(0, 0, 1, 1));
    EXPECT_EQ(t.rgba().size(), 8u);
    EXPECT_EQ(made, 1) << "made once, then kept until dropped again";

    t.set_pixel(0, 0, Color(0, 1, 0, 1));
    EXPECT_FALSE(t.can_drop_pixels());
    // Has no effect after the edit: making the pixels again would yield red at 0, 0 and lose the
    // green just set.
    t.drop_pixels();
    EXPECT_EQ(t.get_pixel(0, 0), Color(0, 1, 0, 1)) << "the edit survives";
    EXPECT_EQ(t.get_pixel(1, 0), Color(0, 0, 1, 1));

    if (Font* f = Font::get(31, true)) {
        // Asked before anything reads from this atlas, as a read would bring its pixels back and
        // make this false.
        EXPECT_FALSE(f->atlas()->has_pixels()) << "a new font atlas is kept packed";
        EXPECT_TRUE(f->atlas()->can_drop_pixels());
    }
}

TEST(Textures, SqueezedPixelsReadBackExactly) {
    // Builds n bytes of zero but for the last. n must be at least 1, since back() needs an
    // element.
    auto ending = [](size_t n, uint8_t last) {
        std::vector<uint8_t> v(n, 0);
        v.back() = last;
        return v;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> px;
    } cases[] = {
        {"all empty", std::vector<uint8_t>(64, 0)},
        {"all covered", std::vector<uint8_t>(64, 200)},
        {"lone zeros among coverage and at both ends", {0, 9, 0, 9, 9, 0, 0, 0, 5, 1, 0}},
        {"a zero run longer than one count byte holds", ending(40000, 7)},
        {"one pixel", {3}},
    };
    for (const auto& c : cases) {
        // One row as wide as the data, so the coverage buffer has one byte for each entry and the
        // assignment below leaves its size in step with the texture's.
        auto t = Texture::coverage(int(c.px.size()), 1);
        t->rgba_mut() = c.px;
        t->keep_squeezed();
        // Has to come before the rgba() call, which unpacks the squeezed form and makes the pixels
        // present again.
        EXPECT_FALSE(t->has_pixels()) << c.what;
        EXPECT_TRUE(t->rgba() == c.px) << c.what;
    }
}

}  // namespace
}  // namespace kel
