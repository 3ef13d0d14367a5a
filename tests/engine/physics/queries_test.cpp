/*
 * Fires rays and sphere overlaps at small scenes and compares the answers with distances, heights
 * and names worked out by hand, then checks how colliders take changes to their shapes. Several
 * ray and overlap tests share build_stack, a column of objects on different layers, so that the
 * mask and the trigger flag decide what is met. The collider tests change a field, a mesh or a
 * body and use rays to probe the shape the physics world holds, and the last one slides a box over
 * a mesh. Changes accepted after the lab is built are probed only after a step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/core/log.h"
#include "physics_fixture.h"

using namespace kel;
using namespace kel::test;

namespace {

// Ground on layer 11 (top at 0), a crate on layer 0 above it, a trigger on
// layer 14 above that, and a box on the ignore-raycast layer at the top.
struct Stack {
    Object *ground, *crate, *trigger, *hidden;
};

// The tops lie at 0, 2.5, 6 and 8.5, so a ray straight down from y = 10 meets them at distances
// 10, 7.5, 4 and 1.5. The tests below rely on these numbers, so moving or resizing an object here
// changes what they expect.
Stack build_stack(Scene& s) {
    Stack st;
    st.ground = &ground_box(s);
    st.crate = &s.create("crate");
    st.crate->set_position({0, 2, 0});
    st.crate->add<BoxCollider>();
    st.trigger = &s.create("trigger");
    st.trigger->layer = 14;
    st.trigger->set_position({0, 5, 0});
    auto& t = st.trigger->add<SphereCollider>();
    t.radius = 1;
    t.is_trigger = true;
    st.hidden = &s.create("hidden");
    st.hidden->layer = kIgnoreRaycastLayer;
    st.hidden->set_position({0, 8, 0});
    st.hidden->add<BoxCollider>();
    return st;
}

}  // namespace

TEST(RayCast, MaskSelectsLayersAndReportsDistanceAndNormal) {
    Stack st;
    PhysicsLab lab([&](Scene& s) { st = build_stack(s); });
    struct Case {
        // Bit n selects layer n: 2048 is 1 << 11, the ground's layer, and such a ray passes
        // through the three objects above it.
        uint32_t mask;
        bool triggers;
        // Null means the ray must miss, as with the mask for layer 5, where the stack has no
        // object.
        Object* expected;
        float distance;  // from y = 10 straight down
    } cases[] = {
        {2048, true, st.ground, 10},
        {kDefaultRaycastLayers, true, st.trigger, 4},
        {kDefaultRaycastLayers, false, st.crate, 7.5f},
        {1u << 0, true, st.crate, 7.5f},
        {kAllLayers, true, st.hidden, 1.5f},
        {1u << 5, true, nullptr, 0},
    };
    for (const Case& c : cases) {
        RaycastHit hit;
        // The direction has length 3, yet the expected distances are in world units, so the result
        // must not scale with the direction's length.
        bool got = lab.physics().ray_cast({0, 10, 0}, {0, -3, 0}, hit, kUnlimited, c.mask, c.triggers);
        ASSERT_EQ(got, c.expected != nullptr) << c.mask;
        if (!got) continue;
        EXPECT_EQ(hit.object(), c.expected) << c.mask;
        EXPECT_NEAR(hit.distance, c.distance, 1e-3f);
        EXPECT_NEAR(hit.point.y, 10 - c.distance, 1e-3f);
        EXPECT_NEAR(hit.normal.y, 1, 1e-3f);
    }
    // A slanted ray from far off still measures precisely; a short one stops short.
    RaycastHit hit;
    // The ray goes half a unit in x for each unit down, so from (150, 300) it reaches the ground
    // at x = 0 after about 335.4 units.
    ASSERT_TRUE(lab.physics().ray_cast({150, 300, 0}, {-0.5f, -1, 0}, hit, kUnlimited, 2048));
    EXPECT_NEAR(hit.distance, std::sqrt(150.f * 150 + 300 * 300), 0.01f);
    // The ground is 10 below the start, so a reach of 9.9 falls short and 10.1 gets there. Mask
    // 2048 keeps the nearer objects from answering instead.
    EXPECT_FALSE(lab.physics().ray_cast({0, 10, 0}, {0, -1, 0}, 9.9f, 2048));
    EXPECT_TRUE(lab.physics().ray_cast({0, 10, 0}, {0, -1, 0}, 10.1f, 2048));
}

TEST(RayCast, AllHitsComeNearestFirstAndBadRaysHitNothing) {
    Stack st;
    PhysicsLab lab([&](Scene& s) { st = build_stack(s); });
    auto hits = lab.physics().ray_cast_all({0, 10, 0}, {0, -1, 0});
    ASSERT_EQ(hits.size(), 3u);  // trigger, crate, ground; the hidden box is on the ignore-raycast layer
    EXPECT_TRUE(std::is_sorted(hits.begin(), hits.end(),
                               [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; }));
    EXPECT_EQ(hits.back().object(), st.ground);

    // The count at the end covers the log's history, so earlier lines must go first.
    log::clear_history();
    RaycastHit hit;
    // A zero direction, a negative reach and a NaN origin must each give false, and the log must
    // mention the ray cast three times in all.
    EXPECT_FALSE(lab.physics().ray_cast({0, 10, 0}, {0, 0, 0}, hit));
    EXPECT_FALSE(lab.physics().ray_cast({0, 10, 0}, {0, -1, 0}, hit, -1));
    EXPECT_FALSE(lab.physics().ray_cast({NAN, 10, 0}, {0, -1, 0}, hit));
    EXPECT_EQ(log::count_containing("ray cast"), 3);
}

TEST(RayCast, ReportsTheChildColliderOfABodyAndTheTriangleOfAMesh) {
    Object* left = nullptr;
    Object* right = nullptr;
    Object* mesh = nullptr;
    PhysicsLab lab([&](Scene& s) {
        Object& car = s.create("car");
        car.set_position({0, 3, 0});
        car.add<RigidBody>().set_kinematic(true);
        left = &s.create("left_esque", &car);
        left->set_local_position({-1, 0, 0});
        left->add<BoxCollider>();
        right = &s.create("right", &car);
        right->set_local_position({1, 0, 0});
        right->add<SphereCollider>();
        mesh = &s.create("road");
        mesh->layer = 11;
        // Two triangles of a 10 × 10 quad at height 0, the second over +X.
        mesh->add<MeshCollider>().set_mesh({{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}}, {0, 2, 1, 0, 3, 2});
    });
    RaycastHit hit;
    // The colliders sit on the children and only the car has a body, so a hit names the child as
    // its object while rigid_body() gives the parent's.
    ASSERT_TRUE(lab.physics().ray_cast({-1, 10, 0}, {0, -1, 0}, hit));
    EXPECT_EQ(hit.object(), left);
    EXPECT_EQ(hit.rigid_body(), left->parent()->get<RigidBody>());
    ASSERT_TRUE(lab.physics().ray_cast({1, 10, 0}, {0, -1, 0}, hit));
    EXPECT_EQ(hit.object(), right);
    // The default sphere reaches 0.5 above its centre at y = 3, so the ray travels 10 - 3.5 = 6.5.
    EXPECT_NEAR(hit.distance, 6.5f, 1e-3f);

    // The quad is split along x = z. The point (3, 1) has x > z and falls in the triangle with
    // indices 0, 2, 1, number 0; (-3, 1) falls in number 1. Mask 2048 keeps the car out of the
    // way.
    ASSERT_TRUE(lab.physics().ray_cast({3, 10, 1}, {0, -1, 0}, hit, kUnlimited, 2048));
    EXPECT_EQ(hit.object(), mesh);
    EXPECT_EQ(hit.rigid_body(), nullptr);
    EXPECT_EQ(hit.triangle_index, 0);
    EXPECT_NEAR(hit.normal.y, 1, 1e-4f);
    ASSERT_TRUE(lab.physics().ray_cast({-3, 10, 1}, {0, -1, 0}, hit, kUnlimited, 2048));
    EXPECT_EQ(hit.triangle_index, 1);
    // From below the normal faces the ray.
    ASSERT_TRUE(lab.physics().ray_cast({-3, -10, 1}, {0, 1, 0}, hit, kUnlimited, 2048));
    EXPECT_NEAR(hit.normal.y, -1, 1e-4f);
}

// A car's forward probe: its own colliders and the trigger riding on it are left
// out, anything else counts, as `ray_cast_all` without the car's own hits.
TEST(RayCast, HitsOtherLeavesOutOnlyTheGivenBodyAndWhatRidesOnIt) {
    Object* cars[2] = {};
    PhysicsLab lab([&](Scene& s) {
        for (int i = 0; i < 2; ++i) {
            Object& car = s.create(i == 0 ? "car" : "ahead");
            car.layer = 10;
            car.set_position({0, 1, i * 10.0f});
            car.add<RigidBody>().set_kinematic(true);
            Object& chassis = s.create("chassis", &car);
            chassis.layer = 10;
            chassis.add<BoxCollider>().size = {2, 1, 4};
            Object& bumper = s.create("bumper", &car);
            bumper.layer = 10;
            bumper.set_local_position({0, 0, 2.2f});
            bumper.add<BoxCollider>().size = {2, 0.5f, 0.4f};
            Object& sensor = s.create("sensor", &car);
            sensor.layer = 10;
            sensor.set_local_position({0, 0, 4});
            auto& t = sensor.add<BoxCollider>();
            t.size = {1, 1, 1};
            t.is_trigger = true;
            cars[i] = &car;
        }
    });
    const struct {
        const char* name;
        int own;  // -1: none
        // Along z the first car has its bumper from 2.0 to 2.4 and its sensor from 3.5 to 4.5, and
        // the second car's chassis begins at 8. So a reach of 5 or 7 meets parts of the first car
        // only, and 25 gets to the second.
        float reach;
        bool triggers;
        bool expected;
    } cases[] = {
        {"another car ahead", 0, 25, true, true},
        {"only the car's own bumper and sensor in reach", 0, 5, true, false},
        {"nothing left out: the own bumper", -1, 5, true, true},
        {"the car ahead's own parts left out, not ours", 1, 25, true, true},
        {"past the own parts, short of the other", 0, 7, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The index -1 becomes null here, before it could be used on the array.
        Object* own = c.own < 0 ? nullptr : cars[c.own];
        const Vec3 from(0, 1, 0), ahead(0, 0, 1);
        const bool got = lab.physics().ray_hits_other(from, ahead, c.reach, 1u << 10,
                                                      own ? own->get<RigidBody>() : nullptr, c.triggers);
        EXPECT_EQ(got, c.expected);
        // Works out the answer a second way, from the full list of hits: one whose root is not own
        // is enough. With own null the first car's bumper qualifies too, which matches the third
        // case.
        bool other = false;
        for (const RaycastHit& h : lab.physics().ray_cast_all(from, ahead, c.reach, 1u << 10, c.triggers))
            other |= h.collider->object().root() != own;
        EXPECT_EQ(got, other);
    }
}

TEST(Overlap, SphereFindsEachTouchingColliderOnTheMaskedLayers) {
    Stack st;
    Object* child = nullptr;
    PhysicsLab lab([&](Scene& s) {
        st = build_stack(s);
        Object& body = s.create("body");
        body.set_position({3, 2, 0});
        body.add<RigidBody>();
        child = &s.create("wing", &body);
        child->set_local_position({0, 0, 0});
        child->add<BoxCollider>();
    });
    // Sorts the names so that the comparisons do not depend on the order in which overlap_sphere
    // returns colliders.
    auto names = [&](Vec3 c, float r, uint32_t mask, bool triggers = true) {
        std::vector<std::string> out;
        for (Collider* col : lab.physics().overlap_sphere(c, r, mask, triggers)) out.push_back(col->object().name);
        std::sort(out.begin(), out.end());
        return out;
    };
    using V = std::vector<std::string>;
    // This sphere lies wholly inside the crate, 0.4 from the nearest face, and must still count as
    // touching it.
    EXPECT_EQ(names({0, 2, 0}, 0.1f, kAllLayers), V({"crate"}));
    // From y = 2 the ground and the trigger's surface are 2 away and the wing's face 2.5, within
    // the radius of 3.5. The hidden box begins at y = 7.5, so here distance, not the mask, leaves
    // it out.
    EXPECT_EQ(names({0, 2, 0}, 3.5f, kAllLayers), V({"crate", "ground", "trigger", "wing"}));
    EXPECT_EQ(names({0, 2, 0}, 3.5f, kAllLayers, false), V({"crate", "ground", "wing"}));
    EXPECT_EQ(names({0, 2, 0}, 3.5f, 2048), V({"ground"}));
    EXPECT_EQ(names({0, 30, 0}, 1, kAllLayers), V());
}

TEST(Colliders, BadShapesAreRefusedWithoutLosingTheOldOne) {
    MeshCollider* mesh = nullptr;
    ConvexMeshCollider* hull = nullptr;
    PhysicsLab lab([&](Scene& s) {
        Object& o = s.create("road");
        mesh = &o.add<MeshCollider>();
        mesh->set_mesh({{-5, 0, -5}, {5, 0, -5}, {0, 0, 5}}, {0, 2, 1});
        Object& h = s.create("rock");
        h.set_position({20, 0, 0});
        hull = &h.add<ConvexMeshCollider>();
        hull->set_points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    });
    // Drops whatever was logged while the lab was built, so that the count of six below comes from
    // the refused calls alone.
    log::clear_history();
    EXPECT_FALSE(mesh->set_mesh({{0, 0, 0}, {1, 0, 0}}, {0, 1}));               // not triangles
    EXPECT_FALSE(mesh->set_mesh({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 7}));  // index out of range
    EXPECT_FALSE(mesh->set_mesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2}));  // only a degenerate triangle
    EXPECT_FALSE(mesh->set_mesh({{0, NAN, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 2}));
    EXPECT_FALSE(hull->set_points({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}));  // flat
    EXPECT_FALSE(hull->set_points({{0, 0, 0}, {1, 0, 0}}));
    EXPECT_EQ(log::count_containing("kept"), 6);
    // The mesh still has the single triangle it was given first, although six calls have been
    // refused since, four of them on this collider.
    EXPECT_EQ(mesh->triangle_count(), 1u);
    EXPECT_TRUE(lab.physics().ray_cast({0, 5, 0}, {0, -1, 0}));
    // The point is 0.2 along x and z from the rock's corner, where the slanted face x + y + z = 1
    // stands at height 0.6.
    EXPECT_TRUE(lab.physics().ray_cast({20.2f, 5, 0.2f}, {0, -1, 0}));
}

TEST(Colliders, ChangedFieldsAndScaleRebuildTheShape) {
    Object* o = nullptr;
    PhysicsLab lab([&](Scene& s) {
        o = &s.create("box");
        o->add<BoxCollider>().size = {2, 2, 2};
    });
    RaycastHit hit;
    // No step is run before this ray: the shape made from the build callback is already in place
    // when the lab's constructor returns.
    ASSERT_TRUE(lab.physics().ray_cast({0, 10, 0}, {0, -1, 0}, hit));
    EXPECT_NEAR(hit.point.y, 1, 1e-3f);
    // The step after this lets the physics world take up the new size before the ray is cast. A
    // height of 4 around y = 0 puts the top at 2.
    o->get<BoxCollider>()->size = {2, 4, 2};
    lab.steps(1);
    ASSERT_TRUE(lab.physics().ray_cast({0, 10, 0}, {0, -1, 0}, hit));
    EXPECT_NEAR(hit.point.y, 2, 1e-3f);
    o->set_local_scale({1, 3, 1});
    lab.steps(1);
    ASSERT_TRUE(lab.physics().ray_cast({0, 10, 0}, {0, -1, 0}, hit));
    // The scale multiplies the size: 4 * 3 / 2 = 6.
    EXPECT_NEAR(hit.point.y, 6, 1e-3f);
    // From (0, 0, 9) the nearest point has z held to half the depth, which is 1, as the scale
    // leaves z alone.
    EXPECT_NEAR(o->get<BoxCollider>()->closest_point({0, 0, 9}).z, 1, 1e-3f);
}

// A body made kinematic or loose again keeps the shapes that did not change and
// builds the ones that did, whatever changed alongside.
TEST(Colliders, ABodyRebuiltForKinematicOrMassTakesEachChildAsItIsNow) {
    Object *car = nullptr, *roof = nullptr;
    PhysicsLab lab([&](Scene& s) {
        car = &s.create("car");
        car->set_position({0, 1, 0});
        car->add<BoxCollider>().size = {2, 2, 2};
        roof = &s.create("roof", car);
        roof->set_local_position({0, 1.5f, 0});
        roof->add<SphereCollider>().radius = 0.5f;
        car->add<RigidBody>().set_kinematic(true);
    });
    // A miss gives -100, far below the expected heights, so it fails the comparison instead of
    // passing unnoticed.
    auto top = [&](Vec3 from) {
        RaycastHit hit;
        return lab.physics().ray_cast(from, {0, -1, 0}, hit) ? hit.point.y : -100.0f;
    };
    lab.steps(1);
    // The roof's centre is at 1 + 1.5 = 2.5 and its radius of 0.5 puts the top at 3. At x = 0.9
    // the ray passes beside the roof and meets the box at 2.
    EXPECT_NEAR(top({0, 10, 0}), 3, 1e-3f);
    EXPECT_NEAR(top({0.9f, 10, 0}), 2, 1e-3f);
    struct Case {
        const char* what;
        std::function<void()> change;
        // A roof of radius 1 is met at x = 0.9 at sqrt(1 - 0.81) = sqrt(0.19) above its centre at
        // 2.5. Doubling the car's height moves that centre to 1 + 3 = 4 and makes the radius 2, as
        // the sphere follows the largest scale axis: 6 in the middle and 4 + sqrt(4 - 0.81) at the
        // side.
        float middle, side;  // heights the rays meet, at x = 0 and x = 0.9
    } cases[] = {
        {"kinematic off and on",
         [&] {
             // Both calls come before the next step, so the body is kinematic again by the time
             // the world steps and it must not have fallen.
             car->get<RigidBody>()->set_kinematic(false);
             car->get<RigidBody>()->set_kinematic(true);
         },
         3, 2},
        {"mass and a bigger box", [&] { car->get<RigidBody>()->set_mass(5); car->get<BoxCollider>()->size = {2, 3, 2}; }, 3, 2.5f},
        {"mass and a bigger roof", [&] { car->get<RigidBody>()->set_mass(6); roof->get<SphereCollider>()->radius = 1; }, 3.5f, 2.5f + std::sqrt(0.19f)},
        {"mass and a taller car", [&] { car->get<RigidBody>()->set_mass(7); car->set_local_scale({1, 2, 1}); }, 6, 4 + std::sqrt(3.19f)},
    };
    // Changes are not undone, so the cases build on one another and their order matters: the last
    // still has the box height of 3 and the roof radius of 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        lab.steps(1);
        EXPECT_NEAR(top({0, 10, 0}), c.middle, 1e-3f);
        EXPECT_NEAR(top({0.9f, 10, 0}), c.side, 1e-3f);
    }
}

TEST(Colliders, AMeshBuiltAheadIsTheMeshTheSyncSees) {
    // Each case starts the build, then changes something (or nothing) before the first sync.
    struct Case {
        const char* change;
        std::function<void(Object&, MeshCollider&)> apply;
        // The object stands at y = 1 with the flat mesh 1 above it, which gives 2 unchanged.
        // Moving the centre gives 1 + 1 + 2 = 4, the scale 1 + 4 = 5 and the new mesh 1 + 3 = 4.
        float top;  // where a ray from above meets the mesh
    };
    const std::vector<Vec3> flat = {{-5, 1, -5}, {5, 1, -5}, {5, 1, 5}, {-5, 1, 5}};  // 1 m over the object
    const std::vector<uint32_t> two = {0, 2, 1, 0, 3, 2};
    std::vector<Case> cases = {
        {"nothing", [](Object&, MeshCollider&) {}, 2},
        {"centre", [](Object&, MeshCollider& m) { m.center = {0, 2, 0}; }, 4},
        {"scale", [](Object& o, MeshCollider&) { o.set_local_scale({1, 4, 1}); }, 5},
        {"mesh", [](Object&, MeshCollider& m) {
             m.set_mesh({{-5, 3, -5}, {5, 3, -5}, {5, 3, 5}, {-5, 3, 5}}, {0, 2, 1, 0, 3, 2});
         }, 4},
    };
    std::vector<Object*> objects;
    PhysicsLab lab([&](Scene& s) {
        for (size_t i = 0; i < cases.size(); ++i) {
            Object& o = s.create(cases[i].change);
            // The objects stand 20 apart and the meshes are 10 wide, so a ray at one object's x
            // cannot hit its neighbour.
            o.set_position({20.0f * float(i), 1, 0});
            auto& m = o.add<MeshCollider>();
            m.set_mesh(flat, two);
            // Comes before apply, so the build starts from the flat, unscaled mesh. If its result
            // were used in spite of the change, the last three cases would meet the ray at 2.
            m.build_ahead();
            cases[i].apply(o, m);
            objects.push_back(&o);
        }
        Object& gone = s.create("gone");  // destroyed with its build still running
        gone.add<MeshCollider>().set_mesh(flat, two);
        gone.get<MeshCollider>()->build_ahead();
        gone.destroy();
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        RaycastHit hit;
        ASSERT_TRUE(lab.physics().ray_cast({20.0f * float(i), 10, 0}, {0, -1, 0}, hit)) << cases[i].change;
        EXPECT_NEAR(hit.point.y, cases[i].top, 1e-4f) << cases[i].change;
        EXPECT_EQ(hit.object(), objects[i]) << cases[i].change;
    }
}

TEST(Colliders, ABoxSlidesAcrossMeshSeamsWithoutHopping) {
    RigidBody* rb = nullptr;
    PhysicsLab lab([&](Scene& s) {
        Object& road = s.create("road");
        std::vector<Vec3> v;
        std::vector<uint32_t> idx;
        const int n = 60;  // 1 m cells along a 60 m strip, 4 m wide
        for (int z = 0; z <= n; ++z)
            for (int x = 0; x <= 4; ++x) v.push_back({x - 2.0f, 0, static_cast<float>(z)});
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < 4; ++x) {
                // Neighbouring cells share these vertices, so the sled crosses a seam at every
                // metre and the cells' diagonals in between.
                uint32_t a = z * 5 + x, b = a + 1, c = a + 5, d = a + 6;
                idx.insert(idx.end(), {a, c, b, b, c, d});
            }
        auto& mesh = road.add<MeshCollider>();
        mesh.set_mesh(std::move(v), std::move(idx));
        // With no friction here or on the sled, the seams are what is left to slow it down or lift
        // it.
        mesh.friction = 0;
        Object& box = dynamic_box(s, "sled", {0, 0.25f, 2}, {1, 0.5f, 1.5f}, 10);
        box.get<BoxCollider>()->friction = 0;
        rb = box.get<RigidBody>();
    });
    lab.steps(10);
    rb->set_velocity({0.3f, 0, 20});
    float worst = 0;
    // At 20 m/s a step covers 0.4 m, so 100 steps lead from z = 2 to about 42. The limit on z
    // keeps a sled from running off the strip's end at 60.
    for (int i = 0; i < 100 && rb->object().position().z < 55; ++i) {
        lab.steps(1);
        // Keeps the largest vertical speed in either direction, since a hop may be over again
        // before the run ends.
        worst = std::max(worst, std::abs(rb->velocity().y));
    }
    // A sled that caught on a seam and stopped could still show little vertical speed, so the
    // distance is checked as well.
    EXPECT_GT(rb->object().position().z, 40);
    EXPECT_LT(worst, 0.2f);
}
