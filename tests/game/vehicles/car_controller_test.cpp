#include <gtest/gtest.h>

#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/wheel_collider.h"
#include "engine/render/renderer.h"
#include "game/state/shared_state.h"
#include "game/vehicles/car_controller.h"
#include "support/world.h"
#include "car_fixture.h"

using namespace kel;
using namespace kel::game;

using kel::test::CarFixture;

TEST(CarController, StartSequenceSetsUpTheDrivetrain) {
    CarFixture f;
    auto* c = f.ctl;
    EXPECT_TRUE(c->soyyo);
    EXPECT_NEAR(c->EngineTorque, 600 * 7.777f, 1e-2);
    ASSERT_EQ(c->Re_GearRatio.size(), 6u);
    EXPECT_FLOAT_EQ(c->Re_GearRatio[0], 0.25f);
    EXPECT_FLOAT_EQ(c->Re_GearRatio[5], 0.0f);
    Vec3 com = c->object().get<RigidBody>()->center_of_mass();
    EXPECT_FLOAT_EQ(com.y, -1.5f);
    EXPECT_FLOAT_EQ(com.z, -0.15f);
    EXPECT_EQ(c->backLeft->brake_torque, 50);  // held at the line
    EXPECT_FALSE(f.world.scene().roots()[2]->active());  // "bcar" hidden
    EXPECT_TRUE(c->light_on(5));  // night: the player's own night lights
    EXPECT_FALSE(c->light_on(4));
    c->arranca();
    EXPECT_TRUE(c->comienza);
    EXPECT_EQ(c->backLeft->brake_torque, 0);
}

TEST(CarController, BrakeAtSpeedReverseWhenSlow) {
    CarFixture f;
    auto* c = f.ctl;
    c->velocidad = 4;  // slow, off the throttle: reverse
    c->estoyAcelerando = false;
    c->Freno();
    EXPECT_TRUE(c->atras);
    EXPECT_TRUE(c->light_on(2));
    EXPECT_LT(c->FrontLeftWheel->motor_torque, 0);
    EXPECT_EQ(c->backLeft->brake_torque, 0);

    c->velocidad = 100;  // 10 m/s: brake
    c->Freno();
    EXPECT_FALSE(c->atras);
    EXPECT_EQ(c->backRight->brake_torque, 600);
    EXPECT_FLOAT_EQ(c->frenando, 2);
    EXPECT_TRUE(c->light_on(0));
    EXPECT_FALSE(c->light_on(2));

    c->QuitaFreno();
    EXPECT_EQ(c->backRight->brake_torque, 0);
    EXPECT_EQ(c->FrontLeftWheel->motor_torque, 0);
    EXPECT_FLOAT_EQ(c->frenando, 1);
    EXPECT_FALSE(c->light_on(0));
}

TEST(CarController, TouchHeldStillOnTheRightAcceleratesAfterItsFirstFrame) {
    CarFixture f;
    auto* c = f.ctl;
    c->movil = true;  // tilt-and-touch scheme
    c->arranca();
    int finger = input().inject_touch_down({float(c->ancho + 100), 50});
    f.world.frame();  // began: nothing yet
    EXPECT_EQ(c->FrontLeftWheel->motor_torque, 0);
    f.world.frame();  // stationary: full throttle
    EXPECT_NEAR(c->FrontLeftWheel->motor_torque, c->full_torque(), 1e-3);
    EXPECT_TRUE(c->estoyAcelerando);
    input().inject_touch_up(finger);
    f.world.frame();
    EXPECT_EQ(c->FrontLeftWheel->motor_torque, 0);
    EXPECT_FALSE(c->estoyAcelerando);
}

TEST(CarController, KeyboardDrivesAndReleasingTheBrakeKeyReleases) {
    CarFixture f;
    auto* c = f.ctl;
    c->arranca();
    input().inject_key_down("up");
    f.world.run(1.0);
    EXPECT_GT(c->FrontLeftWheel->motor_torque, 0);
    EXPECT_GT(c->velo_player, 1.0f);
    input().inject_key_up("up");
    input().inject_key_down("space");
    f.world.frame();
    EXPECT_EQ(c->backLeft->brake_torque, 600);  // moving: Freno brakes
    input().inject_key_up("space");
    f.world.frame();
    EXPECT_EQ(c->backLeft->brake_torque, 0);
    EXPECT_TRUE(c->estoyAcelerando);

    // The brake held on "space" stays on while no pedal key is pressed.
    input().inject_key_down("space");
    f.world.run(0.2);
    EXPECT_EQ(c->backLeft->brake_torque, 600);
    input().inject_key_up("space");
    f.world.frame();

    // Braking with "down" and letting go: every frame of the axis below zero
    // brakes again, and the axis leaves that range without a frame in the dead
    // zone — settling on exactly 0, or jumping past it when "up" follows at once.
    for (double pause : {0.6, 0.1}) {
        SCOPED_TRACE(pause);
        input().inject_key_down("up");
        f.world.run(1.0);
        input().inject_key_up("up");
        input().inject_key_down("down");
        f.world.run(0.3);
        EXPECT_EQ(c->backLeft->brake_torque, 600);
        input().inject_key_up("down");
        f.world.run(pause);
        input().inject_key_down("up");
        f.world.run(0.3);
        EXPECT_EQ(c->backLeft->brake_torque, 0);
        EXPECT_GT(c->FrontLeftWheel->motor_torque, 0);
        input().inject_key_up("up");
        f.world.run(0.5);
    }
}

TEST(CarController, ResetPromptWaitsSixSecondsThenEveryOneAndAHalf) {
    CarFixture f;
    auto* c = f.ctl;
    c->arranca();
    Object* bcar = c->bcar.get();
    ASSERT_NE(bcar, nullptr);
    f.world.run(5.0);  // game clock just under 6 s
    EXPECT_FALSE(bcar->active());
    f.world.run(2.0);  // standing still past 6 s: shown
    EXPECT_TRUE(bcar->active());
}

// The shadow's ground is kept between two physics steps, but only while the car
// stands where it was: put somewhere else within the step, the shadow goes with it.
TEST(CarController, ShadowFollowsACarMovedBetweenTwoSteps) {
    CarFixture f(false, [](Scene& s) {
        Object& deck = s.create("deck");  // a raised street beside the start
        deck.layer = 11;
        deck.add<BoxCollider>().size = {10, 1, 10};
        deck.set_position({60, 2.5f, 0});
    });
    auto* c = f.ctl;
    Object& shadow = f.world.scene().create("shadow");
    c->sombra = &shadow;
    c->Sombra();
    EXPECT_NEAR(shadow.position().y, 0.05f, 1e-3f);
    const auto* world = f.world.scene().find_service<PhysicsWorld>();
    const uint64_t step = world->steps();
    c->Sombra();  // the same car, the same step
    EXPECT_NEAR(shadow.position().y, 0.05f, 1e-3f);
    c->object().set_position({60, 6, 0});
    c->Sombra();
    EXPECT_EQ(world->steps(), step);
    EXPECT_NEAR(shadow.position().y, 3.05f, 1e-3f);
    EXPECT_NEAR(c->rcHit.point.x, 60, 1e-3f);
}
