/*
 * Builds a small scene per test, advances it by a fixed 0.02 s step and compares the bodies with
 * values worked out by hand or with bounds. The lambda given to PhysicsLab creates the objects and
 * stores pointers to them, which the test uses afterwards. Forces are added between steps and show
 * in the velocity after the next one. Many tests switch gravity off so that only the effect under
 * test changes the motion.
 */
#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "physics_fixture.h"

using namespace kel;
using namespace kel::test;

TEST(Bodies, FreeFallFollowsGravityAndABoxComesToRestOnTheGround) {
    Object* box = nullptr;
    PhysicsLab lab([&](Scene& s) {
        ground_box(s);
        box = &dynamic_box(s, "box", {0, 10, 0});
    });
    EXPECT_EQ(lab.physics().gravity(), Vec3(0, -9.81f, 0));
    // Half a second is 25 steps, so the drop is 9.81 × 0.0004 × 325 = 1.2753 m and the box is at
    // 8.7247. The exact parabola would give 1.226 m, which the tolerance rejects.
    lab.seconds(0.5);
    // 25 steps of semi-implicit Euler: h = g·dt²·n(n+1)/2.
    EXPECT_NEAR(box->position().y, 10 - 9.81f * 0.02f * 0.02f * 25 * 26 / 2, 1e-3f);
    // Falling 9.5 m takes about 1.4 s, which leaves some three seconds to settle. The centre of
    // the 1 m box then rests at half its height.
    lab.seconds(4);
    EXPECT_NEAR(box->position().y, 0.5f, 0.02f);
    EXPECT_LT(glm::length(box->get<RigidBody>()->velocity()), 0.05f);
    EXPECT_LT(angle_between(box->rotation(), Quat(1, 0, 0, 0)), 1.0f);
}

TEST(Bodies, DragScalesVelocityEveryStep) {
    RigidBody* rb = nullptr;
    PhysicsLab lab([&](Scene& s) {
        rb = dynamic_box(s, "box", {0, 10, 0}).get<RigidBody>();
        rb->set_use_gravity(false);
        rb->drag = 0.5f;
        rb->angular_drag = 2.0f;
        rb->set_velocity({10, 0, 0});
        rb->set_angular_velocity({0, 4, 0});
    });
    // Each step multiplies the speed by 1 − drag × step: 0.99 to the tenth power takes 10 to
    // 9.044, and 0.96 to the tenth takes 4 to 2.659. Exponential decay would give 9.048 for the
    // first, outside the tolerance.
    lab.steps(10);
    EXPECT_NEAR(rb->velocity().x, 10 * std::pow(1 - 0.5f * 0.02f, 10), 1e-3f);
    EXPECT_NEAR(rb->angular_velocity().y, 4 * std::pow(1 - 2.0f * 0.02f, 10), 1e-3f);
}

TEST(Bodies, ForceModesChangeVelocityByTheirRules) {
    // Only force and impulse divide by the mass, and only force and acceleration are multiplied by
    // the step, so the four modes give 0.1, 0.2, 5 and 10 m/s.
    struct Case {
        ForceMode mode;
        float expected_dv;  // for 10 units on a 2 kg body over one step
    } cases[] = {
        {ForceMode::force, 10 / 2.0f * 0.02f},
        {ForceMode::acceleration, 10 * 0.02f},
        {ForceMode::impulse, 10 / 2.0f},
        {ForceMode::velocity_change, 10},
    };
    for (const Case& c : cases) {
        RigidBody* rb = nullptr;
        // A new world for each mode, so no speed carries over from the previous case.
        PhysicsLab lab([&](Scene& s) {
            Object& o = dynamic_box(s, "box", {0, 10, 0}, {1, 1, 1}, 2);
            o.set_rotation(euler(0, 90, 0));  // local forward is world +X
            rb = o.get<RigidBody>();
            rb->set_use_gravity(false);
        });
        lab.steps(1);
        // The push is along local Z. With the box turned by 90 degrees it must appear in world X;
        // a force applied without the rotation would show up in Z, which is checked to be zero.
        rb->add_relative_force({0, 0, 10}, c.mode);
        lab.steps(1);
        EXPECT_NEAR(rb->velocity().x, c.expected_dv, 1e-3f) << static_cast<int>(c.mode);
        EXPECT_NEAR(rb->velocity().z, 0, 1e-4f);
    }
}

TEST(Bodies, ForceAtAPointTurnsAboutTheCentreOfMass) {
    RigidBody* a = nullptr;
    RigidBody* b = nullptr;
    PhysicsLab lab([&](Scene& s) {
        a = dynamic_box(s, "a", {0, 10, 0}).get<RigidBody>();
        b = dynamic_box(s, "b", {5, 10, 0}).get<RigidBody>();
        // The offset is in the body's own space: 10 + 0.4 gives the world height of 10.4 at which
        // both forces are applied.
        b->set_center_of_mass({0, 0.4f, 0});
        a->set_use_gravity(false);
        b->set_use_gravity(false);
    });
    lab.steps(1);
    EXPECT_NEAR(b->world_center_of_mass().y, 10.4f, 1e-4f);
    // Pushing +X above the centre of a spins it about −Z; at b's raised centre of mass it does not spin.
    a->add_force_at_position({100, 0, 0}, {0, 10.4f, 0});
    b->add_force_at_position({100, 0, 0}, {5, 10.4f, 0});
    lab.steps(1);
    // The lever arm is (0, 0.4, 0) and the force (100, 0, 0), so their cross product is (0, 0,
    // −40): a negative turn about Z.
    EXPECT_LT(a->angular_velocity().z, -0.1f);
    EXPECT_NEAR(glm::length(b->angular_velocity()), 0, 1e-4f);
    // Where a force is applied affects only the spin; both bodies must gain the same linear speed.
    EXPECT_NEAR(a->velocity().x, b->velocity().x, 1e-4f);
    // The object stays where it was: moving the centre of mass does not move the body.
    EXPECT_NEAR(b->object().position().y, 10, 1e-3f);
}

TEST(Bodies, KinematicMoveIgnoresGravityAndPushesDynamicBodies) {
    RigidBody* pusher = nullptr;
    Object* crate = nullptr;
    PhysicsLab lab([&](Scene& s) {
        ground_box(s);
        // Two metres tall with its centre at 1.01, it clears the ground by 1 cm, so friction plays
        // no part. The height must still be 1.01 at the end, although gravity was never switched
        // off.
        Object& k = dynamic_box(s, "pusher", {-3, 1.01f, 0}, {1, 2, 2}, 50);
        pusher = k.get<RigidBody>();
        pusher->set_kinematic(true);
        crate = &dynamic_box(s, "crate", {0, 0.5f, 0});
    });
    lab.steps(5);
    // 100 moves of 0.05 m make 5 m, from −3 to 2. Each target is computed from the position
    // actually reached, so a move that fell short would leave the final x too small.
    for (int i = 0; i < 100; ++i) {
        Vec3 p = pusher->object().position();
        pusher->move_position(p + Vec3(0.05f, 0, 0));
        lab.steps(1);
    }
    EXPECT_NEAR(pusher->object().position().x, 2, 1e-3f);
    EXPECT_NEAR(pusher->object().position().y, 1.01f, 1e-4f);
    EXPECT_GT(crate->position().x, 2.4f);  // shoved ahead of the pusher's front face
}

TEST(Bodies, ExplosionFadesToZeroAtTheRadiusWithNoLift) {
    std::vector<RigidBody*> bodies;
    // The distances are to the centres of 1 m boxes, so the nearest face is half a metre closer.
    const float distances[] = {1.5f, 4, 7, 10.5f};  // closest faces at 1, 3.5, 6.5 and 10 m
    PhysicsLab lab([&](Scene& s) {
        for (float d : distances) {
            RigidBody* rb = dynamic_box(s, "b", {d, 0, 0}).get<RigidBody>();
            rb->set_use_gravity(false);
            bodies.push_back(rb);
        }
    });
    lab.steps(1);
    // The push falls off linearly with the distance to the nearest face: at 1, 3.5 and 6.5 m a 1
    // kg body gains 18, 13 and 7 m/s, and at 10 m nothing.
    for (RigidBody* rb : bodies) rb->add_explosion_force(1000, {0, 0, 0}, 10);
    lab.steps(1);
    // Larger than any speed here, so the first comparison passes and each later body must be
    // slower than the one before.
    float prev = 1e9f;
    for (size_t i = 0; i < 3; ++i) {
        Vec3 v = bodies[i]->velocity();
        EXPECT_GT(v.x, 0);
        EXPECT_LT(v.x, prev);
        EXPECT_NEAR(v.y, 0, 1e-4f);
        prev = v.x;
    }
    // Force × step / mass at the nearest face.
    EXPECT_NEAR(bodies[0]->velocity().x, 1000 * (1 - 1.0f / 10) * 0.02f, 0.02f);
    EXPECT_NEAR(glm::length(bodies[3]->velocity()), 0, 1e-6f);
}

// A car keeps its centre of mass far below its body for handling; an explosion
// at its own origin must still throw it up, away from the body's middle.
TEST(Bodies, ExplosionInsideABodyPushesAwayFromItsMiddleNotItsLoweredCentreOfMass) {
    RigidBody* rb = nullptr;
    PhysicsLab lab([&](Scene& s) {
        Object& o = dynamic_box(s, "car", {0, 5, 0}, {2, 1, 4}, 1000);
        // Raises the box so that it spans heights 5 to 6, with its middle at 5.5, above the
        // explosion at 5. The centre of mass set below lies at 3.5, under it, so pushing away from
        // that point would send the car down.
        o.get<BoxCollider>()->center = {0, 0.5f, 0};
        rb = o.get<RigidBody>();
        rb->set_use_gravity(false);
    });
    lab.steps(1);
    rb->set_center_of_mass({0, -1.5f, 0});
    rb->add_explosion_force(100000, {0, 5, 0}, 30);
    lab.steps(1);
    // The explosion touches the box, so there is no falloff: 100000 × 0.02 / 1000 = 2 m/s,
    // upwards.
    EXPECT_NEAR(rb->velocity().y, 100000 * 0.02f / 1000, 0.05f);
    EXPECT_NEAR(rb->velocity().x, 0, 1e-3f);
}

TEST(Bodies, TeleportDeactivateAndDestroyReachTheWorld) {
    Object* box = nullptr;
    PhysicsLab lab([&](Scene& s) {
        ground_box(s);
        box = &dynamic_box(s, "box", {0, 0.5f, 0});
        box->layer = 3;
    });
    lab.steps(2);
    RaycastHit hit;
    // Casts down 20 m against layer 3 only, the box's layer, so the ground does not answer. The
    // hit is read only if the cast succeeded.
    auto hits_box = [&](Vec3 from) {
        return lab.physics().ray_cast(from, {0, -1, 0}, hit, 20, 1u << 3) && hit.object() == box;
    };
    box->set_position({20, 0.5f, 0});
    lab.steps(1);
    EXPECT_NEAR(box->position().x, 20, 1e-3f);
    EXPECT_TRUE(hits_box({20, 5, 0}));
    // The old place must be empty as well, or the teleport would have left a shape behind.
    EXPECT_FALSE(hits_box({0, 5, 0}));

    box->set_active(false);
    // No step has run since the box was deactivated, so its removal must show in queries at once.
    // Reactivation below is checked the same way, at the position set while it was inactive.
    EXPECT_FALSE(hits_box({20, 5, 0}));
    box->set_position({20, 3, 0});
    lab.steps(20);
    EXPECT_NEAR(box->position().y, 3, 1e-4f);  // no gravity while inactive
    box->set_active(true);
    EXPECT_TRUE(hits_box({20, 5, 0}));

    box->destroy();
    lab.steps(2);
    // Casts directly instead of through hits_box, so a hit on anything left in layer 3 fails, not
    // just one that still names the box.
    EXPECT_FALSE(lab.physics().ray_cast({20, 5, 0}, {0, -1, 0}, hit, 20, 1u << 3));
}

TEST(Bodies, BadValuesAreRefusedAndKept) {
    RigidBody* rb = nullptr;
    PhysicsLab lab([&](Scene& s) { rb = dynamic_box(s, "box", {0, 10, 0}, {1, 1, 1}, 3).get<RigidBody>(); });
    log::clear_history();
    rb->set_mass(-1);
    rb->set_mass(std::nanf(""));
    rb->set_velocity({std::nanf(""), 0, 0});
    rb->add_force({INFINITY, 0, 0});
    EXPECT_EQ(rb->mass(), 3);
    // Each of the four calls must log one line with one of these two phrases; a line containing
    // both would be counted twice.
    EXPECT_EQ(log::count_containing("refused") + log::count_containing("not finite"), 4);
    // Runs the solver after the bad input: a NaN or infinity that had been stored would spread
    // into the position here.
    lab.steps(3);
    EXPECT_TRUE(finite(rb->object().position()));
}
