// Every race car crashed with the throttle held: into the back of a stopped
// traffic van and into a wall, square and at an angle. An arcade car rides these
// out on its wheels. KEL_PRINT_TUNING=1 prints the worst roll and pitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "content/templates/templates.h"
#include "free_car.h"
#include "engine/core/clock.h"
#include "engine/core/random.h"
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

constexpr int kBuildings = 13;

struct Crash {
    const char* name;
    bool van;     // else a wall
    float speed;  // m/s at the moment of impact
    float angle;  // wall: degrees between the car's path and the wall's face (90 square)
};

const Crash kCrashes[] = {
    {"RearEndsAStoppedVan", true, 28.6f, 0},
    {"HitsAWallSquare", false, 18.8f, 90},
    {"HitsAWallAt30Degrees", false, 18.8f, 30},
    {"HitsAWallAt60Degrees", false, 18.8f, 60},
};

// Angles of the car's axes against the horizon, degrees.
float pitch_of(const Object& car) {
    Vec3 f = car.forward();
    return std::atan2(f.y, std::sqrt(f.x * f.x + f.z * f.z)) * kRad2Deg;
}
float roll_of(const Object& car) { return std::atan2(car.right().y, car.up().y) * kRad2Deg; }

struct CrashRun : test::FreeCar {
    explicit CrashRun(const std::string& car_template)
        : world([this, car_template](Scene& s) {
              Object& ground = s.create("ground");
              ground.layer = content::layers::ground;
              ground.add<BoxCollider>().size = {400, 1, 1200};
              ground.set_position({0, -0.5f, 500});
              s.create("Camara").add<CamSmoothFollow>();
              s.create("bcar");
              s.create("tr");
              car = s.instantiate(car_template, {0, 1, 0}, quat_identity());
          }) {
        random::seed(6);  // the van's restart after the hit is random
        start(world);
    }
    ~CrashRun() { input().reset(); }

    // Throttle held from a standstill throughout; the obstacle appears just ahead
    // as the car nears the crash speed.
    void crash(const Crash& c) {
        input().inject_key_down("up");
        const float lead = 5.0f;  // metres from the nose to the obstacle
        while (speed() < c.speed - 0.4f && kel::clock().real_time < 60) world.frame();
        const Vec3 nose = car->position() + car->forward() * 3.0f;
        if (c.van) {
            // A stopped van rides kinematic at its own height; the hit sets it loose.
            world.scene().instantiate("traffic2", {nose.x, 0.9f, nose.z + lead + 2.5f}, quat_identity());
        } else {
            Object& wall = world.scene().create("wall");
            wall.layer = kBuildings;
            wall.add<BoxCollider>().size = {60, 8, 1};
            wall.set_position({nose.x, 4, nose.z + lead + 0.5f});
            wall.set_rotation(euler(0, 90 - c.angle, 0));
        }
        // Watched until 2.5 s after the hit: back on its wheels by then, and
        // before the van (loose for at least 3 s) drives off and can be hit again.
        double hit_at = -1, t = 0;
        for (; t < 10.0 && (hit_at < 0 || t < hit_at + 2.5); t += test::World::kFrame) {
            Vec3 before = body->velocity();
            world.frame();
            if (hit_at < 0 && magnitude(body->velocity() - before) > 2.0f) {
                hit_at = t;
                impact_speed = magnitude(before);
            }
            max_pitch = std::max(max_pitch, std::abs(pitch_of(*car)));
            max_roll = std::max(max_roll, std::abs(roll_of(*car)));
            max_tilt = std::max(max_tilt, angle_between(car->up(), axis::up));
        }
    }

    float impact_speed = 0, max_pitch = 0, max_roll = 0, max_tilt = 0;
    test::World world;
};

class CarCrash : public ::testing::TestWithParam<std::tuple<std::string, Crash>> {};

}  // namespace

TEST_P(CarCrash, StaysOnItsWheels) {
    const auto& [tpl, c] = GetParam();
    CrashRun r(tpl);
    ASSERT_TRUE(r.ctl && r.body);
    r.crash(c);
    if (std::getenv("KEL_PRINT_TUNING"))
        std::printf("%s %-22s impact %.1f m/s  max roll %5.1f  max pitch %5.1f  max tilt %5.1f  end tilt %.1f\n",
                    tpl.c_str(), c.name, r.impact_speed, r.max_roll, r.max_pitch, r.max_tilt,
                    angle_between(r.car->up(), axis::up));
    EXPECT_GT(r.impact_speed, c.speed - 1.0f) << "did not reach the obstacle at speed";
    EXPECT_LT(r.max_tilt, 45.0f) << "tipped over";
    EXPECT_LT(angle_between(r.car->up(), axis::up), 10.0f) << "did not end upright";
    EXPECT_TRUE(r.all_wheels_down()) << "did not end on its wheels";
}

INSTANTIATE_TEST_SUITE_P(EveryRaceCar, CarCrash,
                         ::testing::Combine(::testing::ValuesIn(content::race_car_templates()),
                                            ::testing::ValuesIn(kCrashes)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

// With its wheel colliders off (the moment it explodes) a car gets no help from
// the wheels: the blast from under one side throws it high and may roll it over.
TEST(CarCrash, AnExplosionUnderACarWithoutWheelsThrowsAndRollsIt) {
    CrashRun r("car0");
    r.car->find_child("WheelColliders")->set_active(false);
    const Vec3 start = r.car->position();
    // One physics step of the blast, centred on the road under the car's left side.
    r.body->add_explosion_force(900000, start - r.car->right() * 0.6f - Vec3(0, start.y, 0), 30);
    float top = start.y, max_tilt = 0;
    for (int i = 0; i < 120; ++i) {
        r.world.frame();
        top = std::max(top, r.car->position().y);
        max_tilt = std::max(max_tilt, angle_between(r.car->up(), axis::up));
    }
    if (std::getenv("KEL_PRINT_TUNING")) std::printf("explosion: up %.1f m, max tilt %.0f\n", top - start.y, max_tilt);
    EXPECT_GT(top - start.y, 3.0f) << "the blast hardly lifted the car";
    EXPECT_GT(max_tilt, 60.0f) << "something held the car level in the air";
}
