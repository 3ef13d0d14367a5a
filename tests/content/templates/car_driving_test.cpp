// Each race car, driven by the keyboard on a flat road: quick, steady, stops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "content/templates/templates.h"
#include "free_car.h"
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

// A long flat road and the objects the car's start looks up by name.
struct Track : test::FreeCar {
    // The FreeCar base is initialised before world, so the builder can store the new car in its
    // car pointer without a later initialiser overwriting it.
    explicit Track(const std::string& car_template)
        : world([this, car_template](Scene& s) {
              Object& ground = s.create("ground");
              ground.layer = content::layers::ground;
              // The box is 1 m thick and centred at y -0.5, so the road surface is y = 0. Centred
              // at z 1800 and 4000 long, it runs from -200 to 3800; 40 s at 52 m/s covers 2080 m
              // and stays on it.
              ground.add<BoxCollider>().size = {200, 1, 4000};
              ground.set_position({0, -0.5f, 1800});
              s.create("Camara").add<CamSmoothFollow>();
              s.create("bcar");
              s.create("tr");
              // Where the race puts a car: 1 m over the road.
              car = s.instantiate(car_template, {0, 1, 0}, quat_identity());
          }) {
        // Sets ctl and body, which are null until then, after a second of simulation in which the
        // car drops onto its springs.
        start(world);
    }
    // Input outlives the track, and tests end with keys still down, so a held throttle or brake
    // would otherwise carry over.
    ~Track() { input().reset(); }

    test::World world;
};

class CarDriving : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(CarDriving, ReachesRaceSpeedOnFlatRoadWheelsDownAndBrakesToAStop) {
    Track t(GetParam());
    // all_wheels_down() and speed() dereference these pointers, so a missing component has to end
    // the test here.
    ASSERT_TRUE(t.ctl && t.body);
    ASSERT_TRUE(t.all_wheels_down()) << "settled on its wheels";
    EXPECT_EQ(t.world.scene().find("Camara")->get<CamSmoothFollow>()->target.get(), t.car);

    input().inject_key_down("up");
    const double dt = test::World::kFrame;
    // -1 means the speed has not been reached yet; the first frame at or above the mark stores the
    // time, and later frames leave it alone.
    double time = 0, t100 = -1, t35 = -1;
    float top = 0;
    int airborne_frames = 0;
    float max_tilt = 0;
    // Runs 12 s past the 35 m/s mark so top speed has time to show, or gives up at 40 s. A car
    // reaching 35 m/s at 14 s is watched until about 26 s.
    while (time < 40 && (t35 < 0 || time < t35 + 12)) {
        t.world.frame();
        time += dt;
        float v = t.speed();
        top = std::max(top, v);
        if (t100 < 0 && v >= 100 / 3.6f) t100 = time;
        if (t35 < 0 && v >= 35) t35 = time;
        if (!t.all_wheels_down()) ++airborne_frames;
        max_tilt = std::max(max_tilt, angle_between(t.car->up(), axis::up));
    }
    // Taken with the throttle still held. The car starts facing +z, so z above 0.999 below allows
    // about 2.5 degrees of drift off the road's line.
    const Vec3 heading = normalized(t.body->velocity());
    if (std::getenv("KEL_PRINT_TUNING"))
        std::printf("%s: 0-100 km/h %.2f s, 35 m/s at %.1f s, top %.1f m/s, gear %d\n", GetParam().c_str(), t100, t35,
                    top, t.ctl->CurrentGear);
    EXPECT_GT(t35, 0) << "never reached 35 m/s";
    EXPECT_LT(t35, 25) << "too slow to reach 35 m/s";
    EXPECT_LE(top, 52) << "faster than the city allows";
    EXPECT_GT(t100, 0);
    EXPECT_EQ(airborne_frames, 0) << "a wheel left the flat road under full throttle";
    EXPECT_LT(max_tilt, 4.0f) << "pitches or rolls too much";
    EXPECT_GT(heading.z, 0.999f) << "pulls to one side";

    // Off the throttle and on the brake key (the rear brakes hold until it is released).
    input().inject_key_up("up");
    t.world.run(0.5);
    // The key stays down through the two-second creep check further on, so that check tests the
    // brake holding the car, not just a car that has run out of speed.
    input().inject_key_down("space");
    double stopped = -1;
    for (time = 0; time < 25; time += dt) {
        t.world.frame();
        if (t.speed() < 0.2f) {
            stopped = time;
            break;
        }
    }
    EXPECT_GT(stopped, 0) << "did not stop; still at " << t.speed() << " m/s";
    t.world.run(2.0);
    EXPECT_LT(t.speed(), 0.2f) << "crept on with the brake held";
    EXPECT_TRUE(t.all_wheels_down());
}

// At speed a steady turn of the wheel turns the car without spinning it or lifting a wheel.
TEST_P(CarDriving, TurnsAtSpeedWithoutSpinningOrLifting) {
    Track t(GetParam());
    input().inject_key_down("up");
    // Checks the speed every half second and gives up after 15 s, leaving the assertion below to
    // report a car that is too slow.
    for (int i = 0; i < 30 && t.speed() < 30; ++i) t.world.run(0.5);
    ASSERT_GT(t.speed(), 30);
    const Vec3 before = t.car->forward();
    input().inject_key_down("right");
    float worst_slip = 0, max_tilt = 0;
    int airborne = 0;
    for (int i = 0; i < 120; ++i) {  // two seconds of steering
        t.world.frame();
        Vec3 v = t.body->velocity();
        // Slip is the angle between where the car travels and where it points. Vertical velocity
        // is dropped so spring bounce does not count: moving 1 m/s sideways at 30 m/s ahead is
        // about 1.9 degrees.
        worst_slip = std::max(worst_slip, angle_between(normalized(Vec3(v.x, 0, v.z)), t.car->forward()));
        max_tilt = std::max(max_tilt, angle_between(t.car->up(), axis::up));
        if (!t.all_wheels_down()) ++airborne;
    }
    input().inject_key_up("right");
    // With the steering released the car gets two seconds to settle before its new direction is
    // measured. The angle has no sign, so this shows how far it turned and not which way.
    t.world.run(2.0);
    const float turned = angle_between(before, t.car->forward());
    if (std::getenv("KEL_PRINT_TUNING"))
        std::printf("%s: turned %.1f deg, worst slip %.1f deg, tilt %.1f, speed now %.1f\n", GetParam().c_str(), turned,
                    worst_slip, max_tilt, t.speed());
    EXPECT_GT(turned, 20) << "hardly turns";
    EXPECT_LT(worst_slip, 12) << "slides or spins";
    EXPECT_LT(max_tilt, 8) << "rolls too much";
    EXPECT_EQ(airborne, 0) << "lifts a wheel in the turn";
    EXPECT_GT(t.speed(), 20) << "the turn killed its speed";
}

INSTANTIATE_TEST_SUITE_P(EveryRaceCar, CarDriving, ::testing::ValuesIn(content::race_car_templates()),
                         [](const auto& info) { return info.param; });

// The brake-and-reverse key: slows the car hard, then backs it up.
TEST(CarDriving, DownKeyBrakesThenReverses) {
    Track t("car2");
    input().inject_key_down("up");
    t.world.run(6.0);
    float v0 = t.speed();
    // Also keeps the next limit meaningful: from 24 m/s the car must fall below 9, and with v0
    // above 20 that limit stays above 5.
    ASSERT_GT(v0, 20);
    input().inject_key_up("up");
    input().inject_key_down("down");
    t.world.run(3.0);
    EXPECT_LT(t.speed(), v0 - 15) << "the down key barely brakes";
    t.world.run(3.0);
    // speed() is a magnitude and cannot tell forward from backward, so reversing is read from the
    // sign of z; the car started out facing +z.
    EXPECT_LT(t.body->velocity().z, -3.0f) << "does not reverse once slow";
    EXPECT_LT(std::abs(t.body->velocity().x), 0.5f) << "reverses crooked";
    EXPECT_TRUE(t.all_wheels_down());
}
