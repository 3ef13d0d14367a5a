/*
 * Runs small physics scenes and checks which trigger and contact events objects receive, in what
 * order and with what data. The tests follow one path: the PhysicsLab callback builds the scene
 * and stores raw pointers into it, stepping the lab makes the physics world call the attached
 * Recorders, and the test then reads their logs. Those pointers are good only while the lab lives.
 * The logs are not cleared between phases, so a count covers the whole test up to that point.
 */
#include <gtest/gtest.h>

#include "physics_fixture.h"

using namespace kel;
using namespace kel::test;

TEST(Triggers, ABodyPassingThroughGetsOneEnterAndOneExitOnBothSides) {
    Recorder* gate_log = nullptr;
    Recorder* ball_log = nullptr;
    PhysicsLab lab([&](Scene& s) {
        Object& gate = s.create("gate");
        gate.set_position({0, 5, 0});
        auto& box = gate.add<BoxCollider>();
        box.size = {4, 4, 1};
        box.is_trigger = true;
        gate_log = &gate.add<Recorder>();
        Object& ball = s.create("ball");
        ball.set_position({0, 5, -5});
        ball.add<SphereCollider>().radius = 0.5f;
        RigidBody& rb = ball.add<RigidBody>();
        rb.set_use_gravity(false);
        rb.set_velocity({0, 0, 5});
        ball_log = &ball.add<Recorder>();
    });
    // Ball and gate overlap while the ball's centre is between z = -1 and z = 1, the gate's half
    // depth plus the radius. From z = -5 at 5 m/s that lasts from 0.8 s to 1.2 s, so 1 s falls in
    // the middle.
    lab.seconds(1.0);
    EXPECT_EQ(gate_log->log.size(), 1u);  // inside by now
    lab.seconds(2.0);
    // ASSERT rather than EXPECT, because the lines below index the log and would read past its end
    // if an event were missing.
    ASSERT_EQ(gate_log->log.size(), 2u);
    EXPECT_EQ(gate_log->log[0].what, "trigger_enter");
    EXPECT_EQ(gate_log->log[0].other, "ball");
    EXPECT_EQ(gate_log->log[1].what, "trigger_exit");
    ASSERT_EQ(ball_log->log.size(), 2u);
    EXPECT_EQ(ball_log->log[0].what, "trigger_enter");
    EXPECT_EQ(ball_log->log[0].other, "gate");
    EXPECT_EQ(ball_log->log[1].what, "trigger_exit");
    // The trigger pushed nothing.
    EXPECT_NEAR(ball_log->object().get<RigidBody>()->velocity().z, 5, 1e-3f);
}

TEST(Triggers, AStaticTriggerNoticesAKinematicBodyButNotAStaticCollider) {
    Recorder* zone = nullptr;
    RigidBody* mover = nullptr;
    PhysicsLab lab([&](Scene& s) {
        Object& z = s.create("zone");
        auto& b = z.add<BoxCollider>();
        b.size = {4, 4, 4};
        b.is_trigger = true;
        zone = &z.add<Recorder>();
        s.create("wall").add<BoxCollider>();  // static, inside the zone
        Object& m = s.create("traffic");
        m.set_position({-10, 0, 0});
        m.add<BoxCollider>();
        mover = &m.add<RigidBody>();
        mover->set_kinematic(true);
    });
    // 100 steps of 0.2 m carry the body from x = -10 to x = 10, through a zone that reaches from
    // -2 to 2. Each target is computed from the position the last step left.
    for (int i = 0; i < 100; ++i) {
        mover->move_position(mover->object().position() + Vec3(0.2f, 0, 0));
        lab.steps(1);
    }
    // Exactly two entries, both from the moving body: the wall overlaps the zone from the start,
    // and an event for it would add a third.
    ASSERT_EQ(zone->log.size(), 2u);
    EXPECT_EQ(zone->log[0].other, "traffic");
    EXPECT_EQ(zone->log[1].what, "trigger_exit");
}

TEST(Contacts, BeginStayEndWithTheTouchedChildAndTheImpactSpeed) {
    Recorder* car_log = nullptr;
    Recorder* bumper_log = nullptr;
    Recorder* ground_log = nullptr;
    RigidBody* rb = nullptr;
    PhysicsLab lab([&](Scene& s) {
        ground_log = &ground_box(s).add<Recorder>();
        Object& car = s.create("car");
        // The car's 5.75 less 0.5 for the bumper's offset and 0.25 for its half height gives an
        // underside at 5.0. The fall takes about 1 s and ends at about 9.9 m/s, so roughly half of
        // the 2 s run is spent resting on the ground.
        car.set_position({0, 5.75f, 0});
        rb = &car.add<RigidBody>();
        Object& bumper = s.create("bumper_esque", &car);
        bumper.set_local_position({0, -0.5f, 0});
        bumper.add<BoxCollider>().size = {2, 0.5f, 2};
        Object& roof = s.create("roof", &car);
        roof.set_local_position({0, 0.5f, 0});
        roof.add<BoxCollider>().size = {1, 0.5f, 1};
        car_log = &car.add<Recorder>();
        bumper_log = &bumper.add<Recorder>();
    });
    // The bumper's underside starts 5 m up.
    lab.seconds(2);
    ASSERT_FALSE(car_log->log.empty());
    // Refers to an element of the log's vector, so it is valid only until another event is
    // recorded. What is read through it comes before the next stepping.
    const auto& first = car_log->log.front();
    EXPECT_EQ(first.what, "enter");
    EXPECT_EQ(first.other, "ground");
    EXPECT_NEAR(glm::length(first.collision.relative_velocity), std::sqrt(2 * 9.81f * 5), 0.5f);
    EXPECT_LT(first.collision.relative_velocity.y, 0);  // the car moved down onto the ground
    ASSERT_FALSE(first.collision.contacts.empty());
    for (const ContactPoint& cp : first.collision.contacts) {
        EXPECT_EQ(cp.this_collider->object().name, "bumper_esque");
        EXPECT_EQ(cp.other_collider->object().name, "ground");
        // The normal points from the other collider towards this one: up for the car here, down
        // for the ground further on.
        EXPECT_NEAR(cp.normal.y, 1, 1e-3f);
        EXPECT_NEAR(cp.point.y, 0, 0.05f);
    }
    // The ground has a collider but no RigidBody, so the other side's body is null.
    EXPECT_EQ(first.collision.rigid_body, nullptr);
    // Every step after the first touch is a stay, on the body's object and the child's.
    EXPECT_GT(car_log->count("stay"), 20);
    EXPECT_EQ(car_log->count("enter"), 1);
    EXPECT_EQ(bumper_log->count("enter"), 1);
    EXPECT_EQ(bumper_log->count("stay"), car_log->count("stay"));
    // The ground sees the other side: the car's body and its bumper.
    ASSERT_EQ(ground_log->count("enter"), 1);
    EXPECT_EQ(ground_log->log.front().collision.rigid_body, rb);
    EXPECT_EQ(ground_log->log.front().collision.contacts.front().other_collider->object().name, "bumper_esque");
    EXPECT_NEAR(ground_log->log.front().collision.contacts.front().normal.y, -1, 1e-3f);

    // At 8 m/s the car is about 1.4 m up after 0.2 s and still rising, so it cannot touch down
    // again and add a second enter.
    rb->set_velocity({0, 8, 0});
    lab.seconds(0.2);
    EXPECT_EQ(car_log->log.back().what, "exit");
    EXPECT_EQ(car_log->count("exit"), 1);
    EXPECT_EQ(ground_log->count("exit"), 1);
    // An exit carries no contact points, so a handler must not take contacts.front() there.
    EXPECT_TRUE(car_log->log.back().collision.contacts.empty());
    // Nothing out of order: enter, stays, exit.
    for (size_t i = 1; i + 1 < car_log->log.size(); ++i) EXPECT_EQ(car_log->log[i].what, "stay");
}

TEST(Contacts, DestroyedOrDeactivatedObjectsGetNoMoreEvents) {
    Recorder* ground_log = nullptr;
    Object* a = nullptr;
    Object* b = nullptr;
    PhysicsLab lab([&](Scene& s) {
        ground_log = &ground_box(s).add<Recorder>();
        // Unit boxes centred at 0.5 have their undersides exactly on the ground's top at 0, so
        // contact starts within the first steps.
        a = &dynamic_box(s, "a", {0, 0.5f, 0});
        b = &dynamic_box(s, "b", {5, 0.5f, 0});
        a->add<Recorder>();
        b->add<Recorder>();
    });
    lab.steps(5);
    Recorder* a_log = a->get<Recorder>();
    Recorder* b_log = b->get<Recorder>();
    ASSERT_EQ(a_log->count("enter"), 1);
    ASSERT_EQ(b_log->count("enter"), 1);
    // The whole length is kept, not a count of one kind, because a deactivated object must not
    // even hear an exit.
    size_t b_before = b_log->log.size();
    // a_log belongs to the destroyed object and is not read after this.
    a->destroy();
    b->set_active(false);
    lab.steps(5);
    EXPECT_EQ(b_log->log.size(), b_before);
    // The ground is told both contacts ended, once each.
    EXPECT_EQ(ground_log->count("exit"), 2);
    b->set_active(true);
    lab.steps(2);
    // The count includes the enter from the start, so 2 means one new enter after reactivation.
    EXPECT_EQ(b_log->count("enter"), 2);
}

TEST(Triggers, ATriggerRidingOnABodySensesStaticCollidersAndTriggers) {
    Recorder* sensor_log = nullptr;
    Recorder* car_log = nullptr;
    PhysicsLab lab([&](Scene& s) {
        Object& car = s.create("car");
        car.set_position({0, 5, -10});
        car.add<BoxCollider>();
        RigidBody& rb = car.add<RigidBody>();
        rb.set_use_gravity(false);
        rb.set_velocity({0, 0, 10});
        car_log = &car.add<Recorder>();
        // Two levels down, as a car's sensor sits.
        Object& mount = s.create("mount", &car);
        Object& sensor = s.create("sensor", &mount);
        // The sphere rides at x = 3 while the car's box reaches only to 0.5, so the sensor meets
        // the post and the water and the box passes both by.
        sensor.set_local_position({3, 0, 0});
        auto& sc = sensor.add<SphereCollider>();
        sc.radius = 1;
        sc.is_trigger = true;
        sensor_log = &sensor.add<Recorder>();
        Object& post = s.create("post");  // a static lamp post beside the path
        post.set_position({3, 5, 0});
        post.add<BoxCollider>().size = {0.3f, 3, 0.3f};
        Object& water = s.create("water");  // a static trigger the sensor crosses
        water.set_position({3, 5, 6});
        auto& w = water.add<BoxCollider>();
        w.size = {4, 4, 2};
        w.is_trigger = true;
    });
    // The car ends at z = 15. Its sensor overlaps the post from z = -1.15 to 1.15 and the water
    // from z = 4 to 8, two separate spans, which fixes the order of the four events.
    lab.seconds(2.5);
    std::vector<std::string> seen;
    for (const auto& e : sensor_log->log) seen.push_back(e.what + ":" + e.other);
    EXPECT_EQ(seen, (std::vector<std::string>{"trigger_enter:post", "trigger_exit:post", "trigger_enter:water",
                                               "trigger_exit:water"}));
    // The body's object hears its rider's trigger events too; the body itself touched nothing.
    EXPECT_EQ(car_log->count("trigger_enter"), 2);
    EXPECT_EQ(car_log->count("enter"), 0);
    // A push from the post would show as drift in x.
    EXPECT_NEAR(car_log->object().position().x, 0, 1e-4f);
}
