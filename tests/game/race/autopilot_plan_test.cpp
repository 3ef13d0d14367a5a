// The autopilot's plan: bends rounded to arcs the car can steer that still pass
// the gate, speeds it can brake down to in time, steering toward the aim.
#include <gtest/gtest.h>

#include <cmath>

#include "game/race/autopilot_plan.h"

using namespace kel;
using namespace kel::game::autopilot;

namespace {

float flat_distance(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.z - b.z); }

// The distance from `p` to the nearest point of the plan.
float distance_to_plan(const Plan& plan, Vec3 p) { return flat_distance(locate(plan, p).at, p); }

}  // namespace

TEST(AutopilotPlan, BendsBecomeSteerableArcsThroughTheirGates) {
    Car car;
    struct Case {
        const char* name;
        std::vector<Vec3> route;
        size_t corner;
    };
    const Case cases[] = {
        {"right angle to the right", {{0, 0, 0}, {0, 0, 200}, {200, 0, 200}}, 1},
        {"right angle to the left", {{0, 0, 0}, {0, 0, 200}, {-200, 0, 200}}, 1},
        {"gentle bend", {{0, 0, 0}, {0, 0, 200}, {60, 0, 300}}, 1},
        {"chain of short legs", {{0, 0, 0}, {0, 0, 100}, {8, 0, 118}, {22, 0, 132}, {40, 0, 140}, {140, 0, 140}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plan plan = build_plan(c.route, car);
        ASSERT_GE(plan.points.size(), c.route.size());
        for (size_t i = 1; i < plan.points.size(); ++i) {
            EXPECT_NEAR(plan.s[i] - plan.s[i - 1], flat_distance(plan.points[i - 1], plan.points[i]), 1e-3f);
        }
        // Every route point's gate (a square 11 m wide) is passed, and the line starts
        // and ends on the route. A right angle's arc cuts the square's corner.
        for (const Vec3& p : c.route) EXPECT_LT(distance_to_plan(plan, p), 5.5f * 1.2f);
        EXPECT_LT(flat_distance(plan.points.front(), c.route.front()), 0.01f);
        EXPECT_LT(flat_distance(plan.points.back(), c.route.back()), 0.01f);
        // No three points bend tighter than full lock.
        for (size_t i = 1; i + 1 < plan.points.size(); ++i) {
            Vec3 a = plan.points[i - 1], b = plan.points[i], d = plan.points[i + 1];
            float la = flat_distance(a, b), lb = flat_distance(b, d);
            if (la < 0.5f || lb < 0.5f || la > 10 || lb > 10) continue;
            float bend = angle_between(Vec3(b.x - a.x, 0, b.z - a.z), Vec3(d.x - b.x, 0, d.z - b.z)) * kDeg2Rad;
            if (bend > 1e-3f) {
                EXPECT_GE((la + lb) * 0.5f / bend, car.turn_radius()) << "at point " << i;
            }
        }
    }
}

TEST(AutopilotPlan, SpeedFallsInTimeForTheCornerAndOnlyThen) {
    Car car;
    Plan plan = build_plan({{0, 0, 0}, {0, 0, 300}, {300, 0, 300}}, car);
    float corner = std::sqrt(car.lateral_g * 9.81f * car.turn_radius() * 1.05f);
    EXPECT_FLOAT_EQ(speed_limit(plan, locate(plan, {0, 0, 0}), car), car.top_speed);
    // Near the bend: no faster than the speed the brake can still shed.
    Progress near = locate(plan, {0, 0, 250});
    float room = 300 - near.s - car.turn_radius() * 1.05f;  // to the arc's start
    EXPECT_LE(speed_limit(plan, near, car), std::sqrt(corner * corner + 2 * car.braking * room) + 0.01f);
    EXPECT_LT(speed_limit(plan, near, car), car.top_speed);
    Progress in = locate(plan, {2, 0, 296});
    EXPECT_NEAR(speed_limit(plan, in, car), corner, 0.5f);
    // Past it, flat out again.
    EXPECT_FLOAT_EQ(speed_limit(plan, locate(plan, {60, 0, 300}), car), car.top_speed);
}

TEST(AutopilotPlan, SteersTowardTheAimAndSeesUnreachableGates) {
    Car car;
    const Vec3 pos(0, 0, 0), fwd(0, 0, 1);
    EXPECT_GT(pursuit_steer(pos, fwd, {3, 0, 20}, car), 0);
    EXPECT_LT(pursuit_steer(pos, fwd, {-3, 0, 20}, car), 0);
    EXPECT_FLOAT_EQ(pursuit_steer(pos, fwd, {0, 0, 20}, car), 0);
    EXPECT_FLOAT_EQ(pursuit_steer(pos, fwd, {1, 0, -5}, car), 1);  // behind: full lock
    // A gate beside the car, closer than the turning circle, cannot be steered into.
    EXPECT_TRUE(inside_turning_circle(pos, fwd, {6, 0, 3}, car));
    EXPECT_FALSE(inside_turning_circle(pos, fwd, {6, 0, 40}, car));
    EXPECT_FALSE(inside_turning_circle(pos, fwd, {-40, 0, 3}, car));
}

// Other cars are judged by where they will be: one ahead going our way is
// followed, one alongside is not in the way, one about to cross is, and moving
// over a lane clears a car ahead.
TEST(AutopilotPlan, ConflictsComeFromWhereTheOtherCarsWillBe) {
    Car car;
    Plan plan = build_plan({{0, 0, 0}, {0, 0, 400}}, car);
    Progress at = locate(plan, {0, 0, 0});
    auto mover = [](Vec3 pos, Vec3 vel) {
        Mover m;
        m.pos = pos;
        m.vel = vel;
        return m;
    };
    struct Case {
        const char* name;
        Mover m;
        float offset;
        bool conflict;
    };
    const Case cases[] = {
        {"slower car ahead in the lane", mover({0, 0, 40}, {0, 0, 10}), 0, true},
        {"the same car, a lane over", mover({0, 0, 40}, {0, 0, 10}), 3.5f, false},
        {"level with us, a lane over", mover({2.2f, 0, 1}, {0, 0, 20}), 0, false},
        {"crossing ahead in time to meet", mover({-30, 0, 40}, {15, 0, 0}), 0, true},
        {"crossing long before we get there", mover({-2, 0, 40}, {15, 0, 0}), 0, false},
        {"coming the other way in its lane", mover({-3.5f, 0, 60}, {0, 0, -10}), 0, false},
        {"coming the other way in ours", mover({0, 0, 60}, {0, 0, -10}), 0, true},
        {"standing half a lane over", mover({2.5f, 0, 30}, {0, 0, 0}), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conflict k = first_conflict(plan, at, 20, 0, c.offset, {c.m});
        EXPECT_EQ(k.any(), c.conflict);
        if (k.any()) {
            EXPECT_NEAR(k.closing, c.m.vel.z, 0.5f);
        }
    }
    // The same car standing across our way reaches into our lane.
    Mover across = mover({2.5f, 0, 30}, {0, 0, 0});
    across.facing = {1, 0, 0};
    EXPECT_TRUE(first_conflict(plan, at, 20, 0, 0, {across}).any());
    // Shoving a car ahead: every line touches it now, but one that moves over
    // beside it leads out; straight on stays blocked.
    Mover shoved = mover({0, 0, 3.5f}, {0, 0, 5});
    shoved.loose = true;
    Conflict on = first_conflict(plan, at, 5, 0, 0, {shoved});
    EXPECT_TRUE(on.any());
    EXPECT_EQ(on.time, 0);
    EXPECT_FALSE(first_conflict(plan, at, 5, 0, 3.5f, {shoved}).any());
    // A car on the road network is expected along its coming nodes, not straight on.
    Mover turning = mover({10, 0, 40}, {0, 0, 10});
    turning.routes = {{{10, 0, 45}, {0, 0, 55}, {0, 0, 200}}};  // pulls into our lane
    EXPECT_TRUE(first_conflict(plan, at, 20, 0, 0, {turning}).any());
    EXPECT_FALSE(first_conflict(plan, at, 20, 0, 0, {mover({10, 0, 40}, {0, 0, 10})}).any());
}

// One prediction answers for every line, and a foresight used again forgets the
// cars it saw before: more or fewer cars, more or fewer ways each.
TEST(AutopilotPlan, ForesightAnswersEveryLineAndForgetsTheLastCars) {
    Car car;
    Plan plan = build_plan({{0, 0, 0}, {0, 0, 400}}, car);
    Progress at = locate(plan, {0, 0, 0});
    auto mover = [](Vec3 pos, Vec3 vel, std::vector<std::vector<Vec3>> routes = {}) {
        Mover m;
        m.pos = pos;
        m.vel = vel;
        m.routes = std::move(routes);
        return m;
    };
    const Mover ahead = mover({0, 0, 40}, {0, 0, 10});  // in our lane, slower
    const Mover across = mover({-30, 0, 40}, {15, 0, 0});  // crosses in time to meet
    // Two ways on: straight on beside us, or pulling into our lane.
    const Mover forks = mover({10, 0, 40}, {0, 0, 10}, {{{10, 0, 200}}, {{10, 0, 45}, {0, 0, 55}, {0, 0, 200}}});
    const Mover beside = mover({10, 0, 40}, {0, 0, 10}, {{{10, 0, 200}}});
    Mover shoved = mover({0, 0, 3.5f}, {0, 0, 5});  // against our nose already
    shoved.loose = true;
    const std::vector<std::vector<Mover>> scenes = {
        {ahead, across, forks}, {beside}, {forks, ahead}, {}, {shoved, across}, {across}, {beside, beside, beside},
    };
    Foresight f;
    for (size_t k = 0; k < scenes.size(); ++k) {
        SCOPED_TRACE(k);
        f.predict(plan, at, 20, scenes[k]);
        for (float offset : {0.0f, 3.5f, -3.5f, 1.0f}) {
            for (float lateral : {0.0f, 2.0f}) {
                Conflict fresh = first_conflict(plan, at, 20, lateral, offset, scenes[k]);
                Conflict reused = f.first_conflict(lateral, offset);
                EXPECT_EQ(reused.any(), fresh.any());
                EXPECT_EQ(reused.time, fresh.time);
                EXPECT_EQ(reused.closing, fresh.closing);
            }
        }
    }
    // The fork that may pull in is in the way; the same car keeping beside us is not.
    f.predict(plan, at, 20, scenes[1]);
    EXPECT_FALSE(f.first_conflict(0, 0).any());
    const std::vector<Mover> only_forks = {forks};
    f.predict(plan, at, 20, only_forks);
    EXPECT_TRUE(f.first_conflict(0, 0).any());
}
