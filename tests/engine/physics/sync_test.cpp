// Between structure changes the world only revisits what can have changed:
// these check that nothing that did change is missed.
#include <gtest/gtest.h>

#include "physics_fixture.h"

using namespace kel;
using namespace kel::test;

namespace {

// Bit 5 matches the layer given to the post, so a ray cast with this mask can't be stopped by
// things on other layers.
constexpr uint32_t kPostLayer = 1u << 5;

// Casts straight down for at most 20 m and succeeds when the object hit is `want`. A false result
// therefore means a miss or that something else was hit first, so a ray ending on the ground also
// counts as not finding `want`. `distance` is written on success alone, and keeps its old value
// otherwise.
bool hits(PhysicsLab& lab, Vec3 from, const Object* want, uint32_t mask = kAllLayers, float* distance = nullptr) {
    RaycastHit hit;
    if (!lab.physics().ray_cast(from, {0, -1, 0}, hit, 20, mask) || hit.object() != want) return false;
    if (distance) *distance = hit.distance;
    return true;
}

}  // namespace

TEST(Sync, PooledObjectsJoinAndLeaveTheWorldAfterQuietFrames) {
    Object *pool = nullptr, *post = nullptr, *box = nullptr;
    PhysicsLab lab([&](Scene& s) {
        ground_box(s);
        pool = &s.create("pool");
        post = &s.create("post", pool);
        post->layer = 5;
        post->set_position({0, 1, 0});
        post->add<BoxCollider>().size = {0.5f, 2, 0.5f};
        box = &dynamic_box(s, "box", {10, 3, 0});
        box->set_parent(pool);
        // Switched off while the scene is still being built, so the post and the box start outside
        // the world and the quiet steps have nothing of theirs to notice.
        pool->set_active(false);
    });
    lab.steps(10);
    EXPECT_FALSE(hits(lab, {0, 5, 0}, post));
    EXPECT_FALSE(hits(lab, {10, 5, 0}, box));

    // No step follows before the ray: the query itself has to bring the post in.
    pool->set_active(true);
    EXPECT_TRUE(hits(lab, {0, 5, 0}, post));
    // At 0.02 s a step this is one second; the 2.5 m drop from 3 to 0.5 takes about 0.7 s, which
    // leaves time to settle.
    lab.steps(50);
    EXPECT_NEAR(box->position().y, 0.5f, 0.05f);  // fell and landed

    // A static collider moved once nothing else changes is found where it went.
    post->set_position({4, 1, 0});
    lab.steps(1);
    EXPECT_FALSE(hits(lab, {0, 5, 0}, post, kPostLayer));
    EXPECT_TRUE(hits(lab, {4, 5, 0}, post, kPostLayer));

    pool->set_active(false);
    lab.steps(2);
    EXPECT_FALSE(hits(lab, {4, 5, 0}, post, kPostLayer));
    // The ray goes down at the box's current x, since physics moved it after it was placed.
    EXPECT_FALSE(hits(lab, {box->position().x, 5, 0}, box));
}

TEST(Sync, UnlimitedRaysReachWhatWasAddedOrMovedBeyondTheOldBounds) {
    Object* body = nullptr;
    PhysicsLab lab([&](Scene& s) {
        ground_box(s, {0, 0, 0}, {20, 1, 20});
        body = &dynamic_box(s, "body", {0, 5, 0});
        // Kinematic, so gravity leaves it where it is put and the distances below stay exact.
        body->get<RigidBody>()->set_kinematic(true);
    });
    lab.steps(2);
    RaycastHit hit;
    const Vec3 east(1, 0, 0);
    // At height 20 the ray clears the body at 5 and finds nothing. It has to come before the wall
    // is added, so the later rays test a reach that was already worked out for a smaller world.
    ASSERT_FALSE(lab.physics().ray_cast({0, 20, 0}, east, hit));  // sizes the world's reach

    // Added far away, no step between.
    Object& far_wall = lab.scene().create("far wall");
    far_wall.set_position({3000, 20, 0});
    far_wall.add<BoxCollider>().size = {2, 2, 2};
    ASSERT_TRUE(lab.physics().ray_cast({0, 20, 0}, east, hit));
    EXPECT_EQ(hit.object(), &far_wall);
    // The wall's centre is at 3000 and it is 2 m wide, so its near face is at 2999.
    EXPECT_NEAR(hit.distance, 2999, 0.01f);

    // Teleported further still, again between two queries.
    body->set_position({6000, 40, 0});
    ASSERT_TRUE(lab.physics().ray_cast({0, 40, 0}, east, hit));
    EXPECT_EQ(hit.object(), body);
    // Height 40 passes over the wall, whose top is at 21. The body's near face is half a metre
    // before its centre: 6000 - 0.5.
    EXPECT_NEAR(hit.distance, 5999.5f, 0.01f);
}

// Two bodies carry a trigger each and one body moves. A trigger tied to the wrong body would
// either stay behind or leave with the other's. Both sensors share a name, so they are told apart
// by pointer.
TEST(Sync, EachTriggerRidesOnItsOwnBody) {
    Object* cars[2] = {};
    Object* sensors[2] = {};
    PhysicsLab lab([&](Scene& s) {
        for (int i = 0; i < 2; ++i) {
            cars[i] = &s.create(i ? "b" : "a");
            cars[i]->set_position({i * 10.0f, 1, 0});
            cars[i]->add<BoxCollider>();
            cars[i]->add<RigidBody>().set_kinematic(true);
            sensors[i] = &s.create("sensor", cars[i]);
            sensors[i]->layer = 14;
            sensors[i]->set_local_position({0, 3, 0});
            auto& t = sensors[i]->add<SphereCollider>();
            t.radius = 0.5f;
            t.is_trigger = true;
        }
    });
    lab.steps(2);
    cars[1]->get<RigidBody>()->move_position({10, 1, 6});
    lab.steps(2);  // a rider's broadphase box follows at the next step
    const uint32_t sensor_layer = 1u << 14;
    float d = 0;
    EXPECT_TRUE(hits(lab, {0, 10, 0}, sensors[0], sensor_layer, &d));
    // Body at 1, sensor 3 above it, radius 0.5: the top is at 4.5, which is 5.5 below the ray's
    // start.
    EXPECT_NEAR(d, 5.5f, 1e-3f);
    EXPECT_TRUE(hits(lab, {10, 10, 6}, sensors[1], sensor_layer, &d));
    EXPECT_NEAR(d, 5.5f, 1e-3f);
    EXPECT_FALSE(hits(lab, {10, 10, 0}, sensors[1], sensor_layer));
}

TEST(Sync, ARepeatedRaySeesWhatChangedSinceItWasLastAsked) {
    Object *ground = nullptr, *crate = nullptr, *cart = nullptr;
    PhysicsLab lab([&](Scene& s) {
        ground = &ground_box(s);
        crate = &s.create("crate");
        crate->set_position({0, 2, 0});
        crate->add<BoxCollider>();
        cart = &dynamic_box(s, "cart", {5, 0.5f, 0});
        cart->get<RigidBody>()->set_kinematic(true);
    });
    lab.steps(1);
    // Gives the object hit, or null on a miss, using the default length and mask. Asking from the
    // same point again repeats the very same ray, so an answer kept from before would show.
    auto first = [&](Vec3 from) {
        RaycastHit hit;
        return lab.physics().ray_cast(from, {0, -1, 0}, hit) ? hit.object() : nullptr;
    };
    EXPECT_EQ(first({0, 10, 0}), crate);
    crate->layer = kIgnoreRaycastLayer;  // no step between
    // The crate has not moved; its new layer alone takes it out of the default mask, and the ray
    // goes on to the ground.
    EXPECT_EQ(first({0, 10, 0}), ground);
    crate->layer = 0;
    lab.steps(1);
    EXPECT_EQ(first({0, 10, 0}), crate);

    EXPECT_EQ(first({5, 10, 0}), cart);
    // Both columns are asked without a step: the old place must give up the cart and the new one
    // must have it.
    cart->set_position({8, 0.5f, 0});
    EXPECT_EQ(first({5, 10, 0}), ground);
    EXPECT_EQ(first({8, 10, 0}), cart);

    crate->destroy();
    lab.steps(1);
    EXPECT_EQ(first({0, 10, 0}), ground);
}

// The crate is never moved directly: its parent is, while it rests, so the change has to reach the
// body through the hierarchy.
TEST(Sync, RaysBetweenStepsFollowABodyMovedThroughItsParent) {
    Object *ground = nullptr, *rig = nullptr, *crate = nullptr, *badge = nullptr;
    PhysicsLab lab([&](Scene& s) {
        ground = &ground_box(s);
        rig = &s.create("rig");
        crate = &dynamic_box(s, "crate", {0, 0.5f, 0});
        crate->set_parent(rig);
        badge = &s.create("badge", crate);
        badge->layer = 14;
        badge->set_local_position({0, 2, 0});
        auto& t = badge->add<SphereCollider>();
        t.radius = 0.5f;
        t.is_trigger = true;
    });
    lab.seconds(3);  // settled, asleep
    const uint32_t solid = 1u << 0, sensor = 1u << 14;
    float d1 = 0, d2 = 0;
    // The mask leaves out the badge, which hovers over the crate in the same column and would be
    // met first.
    ASSERT_TRUE(hits(lab, {0, 10, 0}, crate, solid, &d1));
    ASSERT_TRUE(hits(lab, {0, 10, 0}, crate, solid, &d2));
    // Compared exactly, not nearly: a body at rest must give the identical distance twice.
    EXPECT_EQ(d1, d2) << "nothing moved: the same answer";

    rig->set_position({20, 0, 0});  // no step before the rays
    EXPECT_TRUE(hits(lab, {20, 10, 0}, crate, solid, &d1));
    // The crate's centre rests at 0.5, so its top is at 1, 9 below the start.
    EXPECT_NEAR(d1, 9.0f, 0.05f);
    // The badge is masked out because its box may still be in the old place until the next step.
    EXPECT_TRUE(hits(lab, {0, 10, 0}, ground, kAllLayers & ~sensor));
    lab.steps(1);  // a rider's broadphase box follows at the next step
    EXPECT_TRUE(hits(lab, {20, 10, 0}, badge, sensor, &d1));
    // The badge's centre is at 0.5 + 2 and its top at 3, hence 7.
    EXPECT_NEAR(d1, 7.0f, 0.05f);

    // A still body whose trigger moves on it: the trigger follows at the next sync.
    lab.seconds(3);
    badge->set_local_position({0, 2, 3});
    lab.steps(1);
    EXPECT_TRUE(hits(lab, {20, 10, 3}, badge, sensor, &d1));
    EXPECT_NEAR(d1, 7.0f, 0.05f);
    EXPECT_FALSE(hits(lab, {20, 10, 0}, badge, sensor));
}

TEST(Sync, AStructureChangeFindsWhatWasEnabledActivatedOrAddedSince) {
    Object *gate = nullptr, *car = nullptr, *sensor = nullptr, *crate = nullptr;
    PhysicsLab lab([&](Scene& s) {
        ground_box(s);
        gate = &s.create("gate");
        gate->set_position({0, 1, 0});
        // Three different ways of being absent at the start: a disabled collider here, an inactive
        // body with a trigger below it, and an inactive object with no collider yet.
        gate->add<BoxCollider>().set_enabled(false);
        car = &s.create("car");
        car->set_position({10, 1, 0});
        car->add<BoxCollider>();
        car->add<RigidBody>().set_kinematic(true);
        sensor = &s.create("sensor", car);
        sensor->layer = 14;
        sensor->set_local_position({0, 3, 0});
        auto& t = sensor->add<SphereCollider>();
        t.radius = 0.5f;
        t.is_trigger = true;
        car->set_active(false);
        crate = &s.create("crate");
        crate->set_position({20, 1, 0});
        crate->set_active(false);
    });
    lab.steps(3);
    EXPECT_FALSE(hits(lab, {0, 5, 0}, gate));
    EXPECT_FALSE(hits(lab, {10, 10, 0}, sensor, 1u << 14));

    // Each change comes with another elsewhere, so the sync is a structure one.
    gate->get<BoxCollider>()->set_enabled(true);
    car->set_active(true);
    // Added while the crate is still inactive, so it is the activation on the next line that makes
    // it count.
    crate->add<BoxCollider>();
    crate->set_active(true);
    EXPECT_TRUE(hits(lab, {0, 5, 0}, gate));
    EXPECT_TRUE(hits(lab, {10, 10, 0}, sensor, 1u << 14));  // built once its body is in
    EXPECT_TRUE(hits(lab, {20, 5, 0}, crate));
    lab.steps(2);

    // Disabled again among other changes, then a body added under a static collider.
    gate->get<BoxCollider>()->set_enabled(false);
    // The crate's collider was static until now. It has to be handed to the new body, or the move
    // below would leave it behind.
    crate->add<RigidBody>().set_kinematic(true);
    EXPECT_FALSE(hits(lab, {0, 5, 0}, gate));
    crate->get<RigidBody>()->move_position({20, 1, 6});
    lab.steps(2);
    EXPECT_TRUE(hits(lab, {20, 5, 6}, crate));
    // A static copy left at the old place would be found here.
    EXPECT_FALSE(hits(lab, {20, 5, 0}, crate));
}
