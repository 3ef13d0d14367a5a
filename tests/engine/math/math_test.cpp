/*
 * Checks the rotation and angle helpers against values worked out by hand: which way each Euler
 * angle turns, the order they combine in, reading them back, building a rotation from a direction,
 * and blending angles. All angles are in degrees, in the order pitch, yaw, roll. Vectors and
 * rotations are compared within a tolerance because the results carry float rounding.
 */
#include <gtest/gtest.h>

#include "engine/math/math.h"

using namespace kel;

namespace {
void expect_vec(Vec3 a, Vec3 b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}
}  // namespace

TEST(Euler, AxesFollowTheWorldConvention) {
    // Yaw turns forward toward +X, pitch turns it down, roll turns right toward up.
    expect_vec(euler(0, 90, 0) * axis::forward, {1, 0, 0});
    expect_vec(euler(90, 0, 0) * axis::forward, {0, -1, 0});
    expect_vec(euler(0, 0, 90) * axis::right, {0, 1, 0});
}

TEST(Euler, RollIsAppliedFirstThenPitchThenYaw) {
    Quat q = euler(30, 40, 50);
    // The product acts from right to left: roll 50 about forward, then pitch 30 about right, then
    // yaw 40 about up.
    Quat manual = angle_axis(40, axis::up) * angle_axis(30, axis::right) * angle_axis(50, axis::forward);
    EXPECT_LT(angle_between(q, manual), 1e-3f);
}

TEST(Euler, ReadsBackInZeroTo360AndRoundTrips) {
    const Vec3 cases[] = {{10, 20, 30}, {-10, -20, -30}, {80, 350, 5}, {0, 0, 0}, {89.9f, 45, 0}, {-45, 181, 270}};
    for (Vec3 e : cases) {
        Vec3 back = to_euler(euler(e));
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(back[i], 0.0f);
            EXPECT_LT(back[i], 360.0f);
        }
        // Compares the rotations and not the numbers, since different angle triples can name the
        // same rotation.
        EXPECT_LT(angle_between(euler(back), euler(e)), 0.05f) << e.x << "," << e.y << "," << e.z;
    }
    expect_vec(to_euler(euler(-10, -20, -30)), {350, 340, 330}, 1e-2f);
}

TEST(LookRotation, ForwardAndUpMapToZAndY) {
    Quat q = look_rotation({1, 0, 0});
    expect_vec(q * axis::forward, {1, 0, 0});
    expect_vec(q * axis::up, {0, 1, 0});
    Quat tilted = look_rotation({0, 0, 1}, {1, 1, 0});
    expect_vec(tilted * axis::up, normalized(Vec3(1, 1, 0)));
    // Degenerate inputs still give a proper rotation.
    EXPECT_LT(angle_between(look_rotation({0, 0, 0}), quat_identity()), 1e-4f);
    expect_vec(look_rotation({0, 1, 0}) * axis::forward, {0, 1, 0});
}

TEST(Angles, BetweenRotationsLerpAngleAndClampedLerp) {
    EXPECT_NEAR(angle_between(euler(0, 10, 0), euler(0, 350, 0)), 20.0f, 1e-3f);
    EXPECT_NEAR(angle_between(euler(0, 0, 0), euler(0, 180, 0)), 180.0f, 1e-2f);
    EXPECT_NEAR(lerp_angle(350, 10, 0.5f), 360.0f, 1e-4f);  // across 0, not through 180
    // The short way from 10 to 350 is -20, and a quarter of that is -5, which gives 5.
    EXPECT_NEAR(lerp_angle(10, 350, 0.25f), 5.0f, 1e-4f);
    EXPECT_NEAR(delta_angle(10, 350), -20.0f, 1e-4f);
    EXPECT_FLOAT_EQ(lerp(0.0f, 10.0f, 1.5f), 10.0f);
    EXPECT_FLOAT_EQ(lerp(0.0f, 10.0f, -1.0f), 0.0f);
    EXPECT_FLOAT_EQ(lerp(0.0f, 10.0f, 0.3f), 3.0f);
}
