#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "physics_fixture.h"

using namespace kel;
using namespace kel::test;

namespace {

// A flat road strip as a triangle mesh with many seams (cells of `cell` metres),
// its vertices nudged up and down by a millimetre so neighbours are not coplanar.
Object& mesh_road(Scene& s, float length, float width, float cell, bool jitter) {
    Object& o = s.create("road");
    o.layer = 11;
    int nx = static_cast<int>(width / cell), nz = static_cast<int>(length / cell);
    std::vector<Vec3> v;
    std::vector<uint32_t> idx;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-0.001f, 0.001f);
    for (int z = 0; z <= nz; ++z)
        for (int x = 0; x <= nx; ++x)
            v.push_back({-width / 2 + x * cell, jitter ? d(rng) : 0.0f, -20 + z * cell});
    auto at = [&](int x, int z) { return static_cast<uint32_t>(z * (nx + 1) + x); };
    for (int z = 0; z < nz; ++z)
        for (int x = 0; x < nx; ++x) {
            // Alternate the diagonal so seams run both ways.
            if ((x + z) % 2) {
                idx.insert(idx.end(), {at(x, z), at(x, z + 1), at(x + 1, z + 1), at(x, z), at(x + 1, z + 1), at(x + 1, z)});
            } else {
                idx.insert(idx.end(), {at(x, z), at(x, z + 1), at(x + 1, z), at(x + 1, z), at(x, z + 1), at(x + 1, z + 1)});
            }
        }
    o.add<MeshCollider>().set_mesh(std::move(v), std::move(idx));
    return o;
}

}  // namespace

TEST(WheelFriction, CurveGripsUpToTheExtremumThenFallsToTheAsymptote) {
    WheelFrictionCurve c{0.4f, 1.0f, 0.8f, 0.5f, 2.0f};
    struct Case {
        float slip, value;
    } cases[] = {{0, 2}, {-0.3f, 2}, {0.4f, 2}, {0.6f, 1.5f}, {0.8f, 1}, {5, 1}, {-5, 1}};
    for (const Case& k : cases) EXPECT_NEAR(c.evaluate(k.slip), k.value, 1e-4f) << k.slip;
    WheelFrictionCurve broken{0.4f, 1.0f, 0.1f, NAN, 1};
    EXPECT_EQ(broken.evaluate(1), 0);
}

TEST(Wheels, CarRestsOnItsSuspensionAndDoesNotCreep) {
    Car car;
    PhysicsLab lab([&](Scene& s) {
        ground_box(s);
        car = make_car(s, {0, 0.6f, 0});
    });
    lab.seconds(3);
    Vec3 start = car.root->position();
    float load = 0;
    for (WheelCollider* w : car.wheel) {
        EXPECT_TRUE(w->is_grounded());
        // The springs settle at their target, half the travel, front and rear alike.
        EXPECT_NEAR(w->compression(), 0.15f, 0.01f);
        WheelHit hit;
        ASSERT_TRUE(w->get_ground_hit(hit));
        EXPECT_EQ(hit.collider->object().name, "ground");
        load += hit.force;
    }
    EXPECT_NEAR(load, 1200 * 9.81f, 50);
    // The centre of mass sits behind the middle: the rear wheels carry more.
    EXPECT_GT(car.wheel[2]->ground_hit().force, car.wheel[0]->ground_hit().force * 1.05f);
    lab.seconds(5);
    EXPECT_LT(glm::distance(car.root->position(), start), 0.01f);
}

TEST(Wheels, AcceleratesBrakesAndReversesWithRpmMatchingSpeed) {
    Car car;
    PhysicsLab lab([&](Scene& s) {
        ground_box(s, {0, 0, 0}, {40, 1, 1200});
        car = make_car(s, {0, 0.6f, -550});
    });
    lab.seconds(1);
    car.motor(700);
    float t = 0;
    while (car.forward_speed() < 15 && t < 10) {
        lab.steps(1);
        t += 0.02f;
    }
    EXPECT_LT(t, 8.0f) << "too slow to reach 15 m/s";
    float speed = car.forward_speed();
    EXPECT_GT(speed, 15);
    for (int i : {0, 2}) {
        float expected = speed / (2 * kPi * car.radius) * 60;
        EXPECT_NEAR(car.wheel[i]->rpm(), expected, expected * 0.05f) << i;
    }
    // Straight ahead: it did not wander off the line.
    EXPECT_NEAR(car.root->position().x, 0, 0.5f);

    car.motor(0);
    car.brake(600);
    t = 0;
    while (car.forward_speed() > 0.05f && t < 20) {
        lab.steps(1);
        t += 0.02f;
    }
    EXPECT_LT(t, 12.0f) << "brakes too weak";
    lab.seconds(1);
    EXPECT_LT(glm::length(car.body->velocity()), 0.05f);
    EXPECT_TRUE(car.wheel[2]->is_grounded());

    car.brake(0);
    car.motor(-700);
    Vec3 before = car.root->position();
    lab.seconds(3);
    EXPECT_LT(car.forward_speed(), -3);
    EXPECT_LT(car.wheel[0]->rpm(), 0);
    EXPECT_LT(glm::dot(car.root->position() - before, car.root->forward()), -3);
}

TEST(Wheels, BrakesHoldTheCarOnATenDegreeSlope) {
    Car car;
    PhysicsLab lab([&](Scene& s) {
        Object& hill = s.create("hill");
        hill.layer = 11;
        hill.set_rotation(euler(-10, 0, 0));  // rises towards +Z
        hill.add<BoxCollider>().size = {40, 1, 100};
        // Placed above the slope, facing uphill.
        car = make_car(s, {0, 1.2f, 0}, euler(-10, 0, 0));
        car.brake(600);
    });
    lab.seconds(3);
    Vec3 start = car.root->position();
    lab.seconds(5);
    EXPECT_LT(glm::distance(car.root->position(), start), 0.01f);
    // Without brakes it rolls back down.
    car.brake(0);
    lab.seconds(3);
    EXPECT_LT(car.root->position().z, start.z - 1);
}

TEST(Wheels, HardTurnsSlideMoreThanGentleOnes) {
    auto turn = [](float steer, float* max_slip, float* yaw_rate) {
        Car car;
        PhysicsLab lab([&](Scene& s) {
            ground_box(s, {0, 0, 0}, {2000, 1, 2000});
            car = make_car(s, {0, 0.6f, 0});
        });
        lab.seconds(1);
        car.motor(1500);
        while (car.forward_speed() < 22) lab.steps(1);
        car.steer(steer);
        *max_slip = 0;
        std::vector<float> slips;
        for (int i = 0; i < 100; ++i) {
            lab.steps(1);
            slips.push_back(std::abs(car.wheel[0]->ground_hit().sideways_slip));
        }
        *max_slip = *std::max_element(slips.begin(), slips.end());
        *yaw_rate = car.body->angular_velocity().y;
        // The slide builds up over the first moments of the turn.
        EXPECT_GT(slips[30], slips[2]);
    };
    float gentle_slip, gentle_yaw, hard_slip, hard_yaw;
    turn(3, &gentle_slip, &gentle_yaw);
    turn(25, &hard_slip, &hard_yaw);
    EXPECT_GT(gentle_yaw, 0.05f);  // positive steer turns right (+Y yaw)
    EXPECT_GT(hard_yaw, gentle_yaw);
    EXPECT_GT(hard_slip, 1.0f);
    EXPECT_GT(hard_slip, gentle_slip * 3);
}

TEST(Wheels, StaysOnAMeshRoadAt50MetresPerSecondAcrossSeams) {
    Car car;
    PhysicsLab lab([&](Scene& s) {
        mesh_road(s, 1200, 20, 2.5f, true);
        car = make_car(s, {0, 0.6f, 0});
    });
    lab.seconds(1.5);
    car.body->set_velocity({0, 0, 50});
    car.motor(60);  // about what holds the speed against the tyres' rolling loss
    lab.seconds(0.5);
    float worst = 0;
    for (int i = 0; i < 500; ++i) {
        lab.steps(1);
        worst = std::max(worst, std::abs(car.body->velocity().y));
    }
    EXPECT_GT(car.forward_speed(), 45);
    EXPECT_LT(worst, 0.5f);
    EXPECT_NEAR(car.root->position().x, 0, 1.0f);
    for (WheelCollider* w : car.wheel) EXPECT_TRUE(w->is_grounded());
}

TEST(Wheels, KerbsAtSpeedDoNotLaunchOrFlipTheCar) {
    Car car;
    PhysicsLab lab([&](Scene& s) {
        ground_box(s, {0, 0, 0}, {60, 1, 1200});
        // 12 cm kerbs, 1 m deep, every 40 m, under the left wheels only.
        for (int i = 0; i < 20; ++i) {
            Object& k = s.create("kerb");
            k.layer = 11;
            k.set_position({-2, 0.06f, 40.0f + i * 40});
            k.add<BoxCollider>().size = {3, 0.12f, 1};
        }
        car = make_car(s, {0, 0.6f, 0});
    });
    lab.seconds(1);
    car.body->set_velocity({0, 0, 40});
    car.motor(1200);
    float lowest_up = 1, highest = 0;
    for (int i = 0; i < 900; ++i) {
        lab.steps(1);
        lowest_up = std::min(lowest_up, car.root->up().y);
        highest = std::max(highest, car.root->position().y);
    }
    EXPECT_GT(car.root->position().z, 500);
    EXPECT_GT(lowest_up, 0.95f);
    EXPECT_LT(highest, 0.75f);
    // Nudged by the one-sided kerbs, but still heading down the road.
    EXPECT_GT(car.root->forward().z, 0.95f);
}

TEST(Wheels, TenMinutesOfRandomDrivingStayFiniteAndAboveTheGround) {
    Car car;
    PhysicsLab lab([&](Scene& s) {
        mesh_road(s, 440, 440, 20, false);  // 440 m square around the origin's neighbourhood
        car = make_car(s, {0, 0.6f, 200});
    });
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> steer(-25, 25);
    float lowest = 1e9f;
    for (int second = 0; second < 600; ++second) {
        car.motor(1200);
        car.steer(steer(rng));
        car.body->drag = glm::length(car.body->velocity()) * 0.004f;  // as the game does
        lab.seconds(1);
        Vec3 p = car.root->position();
        ASSERT_TRUE(finite(p)) << second;
        ASSERT_TRUE(finite(car.body->velocity())) << second;
        ASSERT_TRUE(std::isfinite(car.wheel[0]->rpm()));
        lowest = std::min(lowest, p.y);
        // Keep to the road: back to the middle when near the edge (a teleport).
        if (std::abs(p.x) > 180 || std::abs(p.z - 200) > 180) {
            car.root->set_position({0, p.y, 200});
        }
    }
    EXPECT_GT(lowest, 0.2f);
}

TEST(Wheels, DeactivatedWheelsLetTheCarDownAndReportNothing) {
    Car car;
    PhysicsLab lab([&](Scene& s) {
        ground_box(s);
        car = make_car(s, {0, 0.6f, 0});
    });
    lab.seconds(2);
    car.root->find_child("WheelColliders")->set_active(false);
    lab.seconds(2);
    for (WheelCollider* w : car.wheel) EXPECT_FALSE(w->is_grounded());
    // The hull's underside (0.15 m above the origin) now rests on the ground.
    EXPECT_NEAR(car.root->position().y, -0.15f, 0.03f);
    car.root->find_child("WheelColliders")->set_active(true);
    car.root->set_position({0, 0.6f, 0});  // out of the ground the wheels now sit in
    lab.seconds(2);
    EXPECT_TRUE(car.wheel[0]->is_grounded());
    EXPECT_NEAR(car.root->position().y, 0.4f, 0.02f);
}

// A wheel carries the nearest body above it, followed through reparenting and
// through a body added nearer to it: each body's wheels share out its whole mass.
TEST(Wheels, AWheelMovedToAnotherBodyOrUnderANewerOneCarriesThatBody) {
    Car a, b;
    PhysicsLab lab([&](Scene& s) {
        ground_box(s);
        a = make_car(s, {0, 0.6f, 0});
        b = make_car(s, {10, 0.6f, 0}, Quat(1, 0, 0, 0), 3000);
    });
    auto sprung = [](const Car& car, std::initializer_list<WheelCollider*> extra = {}) {
        float m = 0;
        for (WheelCollider* w : car.wheel) m += w->sprung_mass();
        for (WheelCollider* w : extra) m += w->sprung_mass();
        return m;
    };
    lab.steps(2);
    EXPECT_NEAR(sprung(a), 1200, 1);
    Object* holder_b = b.root->find_child("WheelColliders");
    WheelCollider* moved = a.wheel[0];
    moved->object().set_parent(holder_b, false);
    lab.steps(1);
    EXPECT_NEAR(sprung(b, {moved}), 3000, 1);
    EXPECT_GT(moved->sprung_mass(), 300) << "it stands under the heavier car now";
    EXPECT_NEAR(sprung(a) - moved->sprung_mass(), 1200, 1);

    holder_b->add<RigidBody>().set_mass(500);
    lab.steps(1);
    EXPECT_NEAR(sprung(b, {moved}), 500, 1);
}
