// Computer driving on a flat road with a real car template: the steering tick's
// rules, the brake pulse, the forward probe, and the stall check's reverse and reset.
#include <gtest/gtest.h>

#include "content/templates/templates.h"
#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/wheel_collider.h"
#include "game/camera/cam_smooth_follow.h"
#include "game/state/shared_state.h"
#include "game/vehicles/car_controller.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

// An opponent standing on a wide flat road, released, heading along +z.
struct Opponent {
    explicit Opponent(std::function<void(Scene&)> extra = {})
        : world([this, extra](Scene& s) {
              Object& ground = s.create("ground");
              ground.layer = content::layers::ground;
              ground.add<BoxCollider>().size = {400, 1, 400};
              ground.set_position({0, -0.5f, 0});
              s.create("Camara").add<CamSmoothFollow>();
              s.create("bcar");
              s.create("tr");
              car = s.instantiate("car1", {0, 1, 0}, quat_identity());
              ctl = car->get<PlayerCar_Script>();
              ctl->Es_Robot = true;
              ctl->EsCarrera = false;  // targets are set by hand here
              if (extra) extra(s);
          }) {
        home_static::reset_to_process_start();
        home_static::sound_fx = false;
        input().reset();
        world.run(1.0);  // start sequence; the car settles
        body = car->get<RigidBody>();
        ctl->punto = car->position() + Vec3(0, 1.7f, 200);
        ctl->punto2 = ctl->punto + Vec3(0, 0, 200);
    }
    Vec3 ahead(float metres, float right = 0) const {
        return car->position() + car->forward() * metres + car->right() * right + Vec3(0, 1.7f, 0);
    }
    float rear_brake() const { return ctl->backLeft->brake_torque; }

    Object* car = nullptr;
    PlayerCar_Script* ctl = nullptr;
    RigidBody* body = nullptr;
    test::World world;
};

}  // namespace

// One tick against a table of targets: where each leaves the steering and throttle.
TEST(OpponentSteering, TickRulesForTargetsAheadBesideAndBehind) {
    Opponent o;
    auto& c = *o.ctl;
    struct Case {
        const char* what;
        Vec3 punto, punto2;
        float velocidad, torque_before;
        float steer, torque, brake;
    };
    const Case cases[] = {
        {"straight ahead, next straight on", o.ahead(100), o.ahead(200), 0, 0.3f, 0, 1, 0},
        {"straight behind: come round to the right", o.ahead(-50, 0.01f), o.ahead(-100), 0, 0.3f, 0.6f, 2, 0},
        {"well to the side, slow: pull away hard", o.ahead(30, 30), o.ahead(60, 60), 50, 0.3f, 0.7071f, 2.4f, 0},
        {"21 m/s, next target well to the side: rear brakes, throttle kept", o.ahead(100), o.ahead(100, 100), 441,
         0.7f, 0, 0.7f, 800},
        {"15 m/s, next target to the side: too slow to brake for it", o.ahead(100), o.ahead(100, 100), 225, 0.7f, 0,
         1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c.punto = k.punto;
        c.punto2 = k.punto2;
        c.velocidad = k.velocidad;
        c.inputTorque = k.torque_before;
        c.inputSteer = 0;
        o.ctl->backLeft->brake_torque = 0;
        c.NavigateTowardsWaypoint();
        EXPECT_NEAR(c.inputSteer, k.steer, 1e-3);
        EXPECT_NEAR(c.inputTorque, k.torque, 1e-3);
        EXPECT_FLOAT_EQ(o.rear_brake(), k.brake);
        EXPECT_EQ(c.light_on(0), k.brake > 0);
    }
}

// A target exactly where the car stands has no direction: the car keeps what it had.
TEST(OpponentSteering, ATargetAtTheCarKeepsTheLastSteering) {
    Opponent o;
    auto& c = *o.ctl;
    for (bool police : {false, true}) {
        SCOPED_TRACE(police ? "police" : "opponent");
        c.Es_Policia = police;
        c.inputSteer = 0.3f;
        c.inputTorque = 0.8f;
        c.punto = o.car->position();
        c.ladron = police ? o.car : nullptr;  // pursuing a car exactly where it stands
        police ? c.chase() : c.NavigateTowardsWaypoint();
        EXPECT_FLOAT_EQ(c.inputSteer, 0.3f);
        EXPECT_FLOAT_EQ(c.inputTorque, 0.8f);
    }
}

// At speed with the target far off the nose: a short rear-brake pulse, then a
// light throttle; the brake lights stay on.
TEST(OpponentSteering, TurningAtSpeedPulsesTheBrakesThenEasesOff) {
    Opponent o;
    auto& c = *o.ctl;
    c.comienza = false;  // ticks by hand
    c.punto = o.ahead(30, 30);
    c.velocidad = 150;
    c.inputTorque = 1;
    c.NavigateTowardsWaypoint();
    EXPECT_FLOAT_EQ(o.rear_brake(), 600);
    EXPECT_TRUE(c.light_on(0));
    o.world.frames(2);
    EXPECT_FLOAT_EQ(o.rear_brake(), 0);
    EXPECT_FLOAT_EQ(c.inputTorque, 0.4f);
    EXPECT_TRUE(c.light_on(1));
}

// The probe sees cars and street obstacles 25 m ahead (the police 5 m), never the
// car itself, and only once the tick clock is past its first second.
TEST(OpponentProbe, SwervesForACarAheadOnceTheTickClockIsPastOneSecond) {
    Object* other = nullptr;
    Opponent o([&](Scene& s) {
        other = &s.create("blocker");
        other->layer = content::layers::vehicles;
        other->add<BoxCollider>().size = {2, 2, 4};
        other->set_position({0, 1, 15});
    });
    auto& c = *o.ctl;
    c.comienza = true;
    c.lastInterval = game_time() + 100;  // no stall check here
    struct Case {
        const char* what;
        double next_tick;
        bool police;
        Vec3 blocker;
        bool swerves;
    };
    const Case cases[] = {
        {"tick clock not yet past 1", 0.9, false, {0, 1, 15}, false},
        {"car 15 m ahead", 2, false, {0, 1, 15}, true},
        {"nothing ahead", 2, false, {0, 1, 60}, false},
        {"police: 15 m is beyond its probe", 2, true, {0, 1, 15}, false},
        {"police: car 4 m ahead", 2, true, {0, 1, 6}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c.comienza = false;
        other->set_position(k.blocker);
        o.world.frame();  // a static collider moves in the world with the next frame
        c.comienza = true;
        c.stop_all_sequences();
        c.bol_girando = false;
        c.Es_Policia = k.police;
        c.nextActionTime = k.next_tick;
        c.inputSteer = -0.1f;
        c.fixed_update();
        EXPECT_EQ(c.bol_girando, k.swerves);
        if (k.swerves) {
            EXPECT_FLOAT_EQ(c.inputSteer, -0.5f) << "swerves the way it was steering";
        }
    }
    // The swerve holds for 0.3 s.
    c.Es_Policia = false;
    other->set_position({0, 1, 15});
    c.stop_all_sequences();
    c.bol_girando = false;
    c.nextActionTime = 2;
    c.fixed_update();
    double began = game_time();
    c.comienza = false;
    ASSERT_TRUE(o.world.run_until([&] { return !c.bol_girando; }, 1.0));
    EXPECT_NEAR(game_time() - began, 0.3, 0.04);
}

// Against a wall: the first stall reverses for a second with the steering mirrored;
// a second stall before the car has gone faster than 16 m/s puts it back at its
// reset point, facing its target.
TEST(OpponentStall, ReversesOnceThenResetsOnTheNextStall) {
    Opponent o([](Scene& s) {
        Object& wall = s.create("wall");
        wall.layer = 13;
        wall.add<BoxCollider>().size = {40, 4, 1};
        wall.set_position({0, 2, 12});
    });
    auto& c = *o.ctl;
    c.lastpunto = o.car->position() + Vec3(60, 0, -40);
    c.punto = o.car->position() + Vec3(0, 1.7f, 100);  // beyond the wall
    c.punto2 = c.punto + Vec3(0, 0, 100);
    c.arranca();
    ASSERT_TRUE(o.world.run_until([&] { return c.retrocede; }, 8.0)) << "never stalled against the wall";
    EXPECT_TRUE(c.bol_reset);
    EXPECT_FLOAT_EQ(c.inputTorque, -3);
    EXPECT_TRUE(c.light_on(2) && c.light_on(3));
    const double began = game_time();
    const float steer = c.inputSteer;
    ASSERT_TRUE(o.world.run_until([&] { return !c.retrocede; }, 2.0));
    EXPECT_NEAR(game_time() - began, 1.0, 0.05);
    EXPECT_FLOAT_EQ(c.inputSteer, steer) << "steering ticks pause while reversing";
    EXPECT_FALSE(c.light_on(2));
    ASSERT_TRUE(o.world.run_until([&] { return distance(o.car->position(), c.lastpunto) < 5; }, 8.0))
        << "a second stall did not reset the car";
    Vec3 to_target = c.punto - o.car->position();
    to_target.y = 0;
    EXPECT_GT(glm::dot(normalized(to_target), o.car->forward()), 0.99f) << "faces its target after the reset";
}

// Nosed into a line of cars, the probe asks for a swerve in every step the last
// one ends; the stall must still be seen, so the car backs out and goes on
// rather than standing there for ever.
TEST(OpponentStall, WedgedAgainstCarsAheadItStillBacksOut) {
    Opponent o([](Scene& s) {
        Object& wreck = s.create("wreck");
        wreck.layer = content::layers::vehicles;
        wreck.add<BoxCollider>().size = {300, 2, 2};  // no way round
        wreck.set_position({0, 1, 7});
    });
    auto& c = *o.ctl;
    c.lastpunto = o.car->position() + Vec3(60, 0, -40);
    c.punto = o.car->position() + Vec3(0, 1.7f, 100);
    c.punto2 = c.punto + Vec3(0, 0, 100);
    c.arranca();
    ASSERT_TRUE(o.world.run_until([&] { return c.retrocede; }, 8.0)) << "never backed out";
    const Vec3 wedged = o.car->position();
    o.world.run(5.0);
    EXPECT_GT(distance(o.car->position(), wedged), 10.0f) << "still standing where it was wedged";
}

// Carried far off its leg (along a wall on the side it turns to, say) an opponent
// keeps moving, so it never stalls: it is put back at its reset point instead.
TEST(OpponentStall, FarOffItsLegItIsPutBack) {
    Opponent o;
    auto& c = *o.ctl;
    c.EsCarrera = true;  // an opponent on a route
    // A leg of 40 m with the car 180 m from its target: off it, but not lost.
    c.lastpunto = o.car->position() + Vec3(0, 0, 140);
    c.punto = c.lastpunto + Vec3(0, 1.7f, 40);
    c.punto2 = c.punto + Vec3(0, 0, 100);
    c.arranca();
    o.world.run(2.5);
    EXPECT_GT(distance(o.car->position(), c.lastpunto), 100.0f) << "put back though not lost";
    // The same leg 200 m off.
    c.lastpunto = o.car->position() + Vec3(0, 0, 160);
    c.punto = c.lastpunto + Vec3(0, 1.7f, 40);
    ASSERT_TRUE(o.world.run_until([&] { return distance(o.car->position(), c.lastpunto) < 5; }, 1.5));
}
