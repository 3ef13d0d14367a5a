/*
 * Builds rotations and takes them apart, with the angle, colour and vector arithmetic around them,
 * as free functions that keep no state and speak degrees. euler composes three angle_axis turns,
 * and to_euler undoes that through a rotation matrix. Angle differences go through repeat and
 * delta_angle, so lerp_angle crosses 0/360 the short way. Small thresholds catch vectors with no
 * usable direction before look_rotation, angle_between, from_to_rotation or project_on_plane would
 * divide by their length.
 */
#include "engine/math/math.h"

#include <algorithm>
#include <cmath>

namespace kel {

Quat quat_identity() { return Quat(1, 0, 0, 0); }

Quat angle_axis(float degrees, Vec3 axis) {
    return glm::angleAxis(degrees * kDeg2Rad, normalized(axis));
}

Quat euler(float pitch_x, float yaw_y, float roll_z) {
    return angle_axis(yaw_y, axis::up) * angle_axis(pitch_x, axis::right) * angle_axis(roll_z, axis::forward);
}

static float wrap360(float deg) {
    float r = std::fmod(deg, 360.0f);
    if (r < 0) r += 360.0f;
    // A tiny negative angle such as -0.000001 plus 360 rounds to exactly 360 in a float, so it is
    // folded once more to keep the result below 360.
    if (r >= 360.0f) r -= 360.0f;
    return r;
}

Vec3 to_euler(Quat q) {
    glm::mat3 m = glm::mat3_cast(glm::normalize(q));
    auto R = [&](int row, int col) { return m[col][row]; };
    // Rounding can push the matrix entry just past ±1, where asin would give NaN.
    float sx = std::clamp(-R(1, 2), -1.0f, 1.0f);
    float x = std::asin(sx);
    float y, z;
    if (std::abs(sx) < 0.99999f) {
        y = std::atan2(R(0, 2), R(2, 2));
        z = std::atan2(R(1, 0), R(1, 1));
    } else {
        // Gimbal lock: put all of the remaining turn into yaw.
        z = 0.0f;
        // With pitch at ±90 both terms of the usual yaw atan2 are near zero, so yaw is read from
        // the first column, which holds it once roll is taken as 0.
        y = std::atan2(-R(2, 0), R(0, 0));
    }
    return {wrap360(x * kRad2Deg), wrap360(y * kRad2Deg), wrap360(z * kRad2Deg)};
}

Quat look_rotation(Vec3 forward, Vec3 up) {
    if (sqr_magnitude(forward) < 1e-12f) return quat_identity();
    Vec3 z = glm::normalize(forward);
    Vec3 x = glm::cross(up, z);
    if (sqr_magnitude(x) < 1e-10f) {
        // Looking along the up axis: any perpendicular serves as right.
        x = glm::cross(std::abs(z.y) < 0.9f ? axis::up : axis::forward, z);
    }
    x = glm::normalize(x);
    Vec3 y = glm::cross(z, x);
    glm::mat3 m(x, y, z);
    return glm::normalize(glm::quat_cast(m));
}

float angle_between(Quat a, Quat b) {
    // q and -q are the same rotation, so the sign of the dot is dropped; otherwise equal turns
    // could read as 360 apart.
    float d = std::min(std::abs(glm::dot(glm::normalize(a), glm::normalize(b))), 1.0f);
    return 2.0f * std::acos(d) * kRad2Deg;
}

float angle_between(Vec3 a, Vec3 b) {
    float den = std::sqrt(sqr_magnitude(a) * sqr_magnitude(b));
    if (den < 1e-15f) return 0.0f;
    return std::acos(std::clamp(glm::dot(a, b) / den, -1.0f, 1.0f)) * kRad2Deg;
}

Quat from_to_rotation(Vec3 from, Vec3 to) {
    Vec3 f = normalized(from), t = normalized(to);
    if (sqr_magnitude(f) == 0 || sqr_magnitude(t) == 0) return quat_identity();
    float d = glm::dot(f, t);
    if (d > 0.999999f) return quat_identity();
    // Opposite directions have a zero cross product, so a half turn about some perpendicular is
    // used; up takes over when f lies along right.
    if (d < -0.999999f) {
        Vec3 ax = glm::cross(axis::right, f);
        if (sqr_magnitude(ax) < 1e-6f) ax = glm::cross(axis::up, f);
        return glm::angleAxis(kPi, glm::normalize(ax));
    }
    Vec3 c = glm::cross(f, t);
    // 1 + cos and sin share the factor 2·cos(half angle), so normalising leaves the half-angle
    // quaternion without trigonometry: for 90 degrees, w is 1/√2, the cosine of 45.
    return glm::normalize(Quat(1.0f + d, c.x, c.y, c.z));
}

Quat slerp(Quat a, Quat b, float t) { return glm::slerp(a, b, clamp01(t)); }

Color lerp(const Color& a, const Color& b, float t) {
    t = clamp01(t);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

float repeat(float t, float length) { return std::clamp(t - std::floor(t / length) * length, 0.0f, length); }

float delta_angle(float a, float b) {
    // From 350 to 10 the raw difference -340 becomes 20; from 10 to 350 it is 340, which the next
    // step turns into -20.
    float d = repeat(b - a, 360.0f);
    if (d > 180.0f) d -= 360.0f;
    return d;
}

float lerp_angle(float a, float b, float t) { return a + delta_angle(a, b) * clamp01(t); }

float move_towards(float current, float target, float max_delta) {
    if (std::abs(target - current) <= max_delta) return target;
    return current + sign(target - current) * max_delta;
}

Vec3 project_on_plane(Vec3 v, Vec3 normal) {
    float n2 = sqr_magnitude(normal);
    if (n2 < 1e-12f) return v;
    return v - normal * (glm::dot(v, normal) / n2);
}

}  // namespace kel
