#pragma once
// Space conventions: metres, degrees, +X right, +Y up, +Z forward (left-handed).
// Euler angles apply roll (Z), then pitch (X), then yaw (Y) and read back in 0…360.
#include <algorithm>
#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace kel {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Quat = glm::quat;
using Mat4 = glm::mat4;

struct Color {
    float r = 0, g = 0, b = 0, a = 1;
    constexpr Color() = default;
    constexpr Color(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
    bool operator==(const Color&) const = default;
    Vec4 vec4() const { return {r, g, b, a}; }
};

constexpr float kPi = 3.14159265358979323846f;
constexpr float kDeg2Rad = kPi / 180.0f;
constexpr float kRad2Deg = 180.0f / kPi;

namespace axis {
constexpr Vec3 right{1, 0, 0};
constexpr Vec3 up{0, 1, 0};
constexpr Vec3 forward{0, 0, 1};
}  // namespace axis

Quat quat_identity();
Quat euler(float pitch_x, float yaw_y, float roll_z);
inline Quat euler(Vec3 e) { return euler(e.x, e.y, e.z); }
// Angles in 0…360 such that euler(to_euler(q)) == q (pitch is kept within ±90 as 0…90 / 270…360).
Vec3 to_euler(Quat q);
Quat angle_axis(float degrees, Vec3 axis);
// Rotation whose +Z is `forward` and whose +Y is as close to `up` as possible.
// A zero forward gives identity; forward parallel to up keeps a valid basis.
Quat look_rotation(Vec3 forward, Vec3 up = axis::up);
// Shortest angle in degrees (0…180) that turns a into b.
float angle_between(Quat a, Quat b);
// Unsigned angle in degrees between two directions (0…180).
float angle_between(Vec3 a, Vec3 b);
Quat from_to_rotation(Vec3 from, Vec3 to);
Quat slerp(Quat a, Quat b, float t);

inline float clamp01(float t) { return std::clamp(t, 0.0f, 1.0f); }
inline float lerp(float a, float b, float t) { return a + (b - a) * clamp01(t); }  // t clamped to 0…1
inline Vec3 lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * clamp01(t); }
Color lerp(const Color& a, const Color& b, float t);
// Interpolates along the shorter arc; the result may lie outside 0…360.
float lerp_angle(float a, float b, float t);
// Signed difference b − a folded into −180…180.
float delta_angle(float a, float b);
float repeat(float t, float length);
float move_towards(float current, float target, float max_delta);
inline float sign(float v) { return v >= 0.0f ? 1.0f : -1.0f; }  // 1 for zero and positive, −1 for negative

// Tiny and called everywhere: inline.
inline float magnitude(Vec3 v) { return std::sqrt(glm::dot(v, v)); }
inline float sqr_magnitude(Vec3 v) { return glm::dot(v, v); }
inline Vec3 normalized(Vec3 v) {  // zero stays zero
    float m = magnitude(v);
    return m > 1e-6f ? v / m : Vec3(0);
}
inline float distance(Vec3 a, Vec3 b) { return magnitude(a - b); }
Vec3 project_on_plane(Vec3 v, Vec3 normal);

}  // namespace kel
