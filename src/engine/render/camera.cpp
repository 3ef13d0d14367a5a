/*
 * Derives a camera's matrices, pixel rectangle and point conversions from its fields and its
 * object's pose, and picks a scene's main camera. Nothing is cached here: each call works from the
 * current fields and screen size, so a change shows at the next call.
 */
#include "engine/render/camera.h"

#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/object.h"
#include "engine/core/scene.h"
#include "engine/render/render_world.h"

namespace kel {

Frustum Frustum::from_matrix(const Mat4& m) {
    auto row = [&](int i) { return Vec4(m[0][i], m[1][i], m[2][i], m[3][i]); };
    Vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    // In clip space a point is inside when x, y and z lie between -w and w. Each of the six
    // conditions, such as w + x >= 0, becomes a plane whose normal points inwards.
    Vec4 raw[6] = {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2};
    Frustum f;
    for (int i = 0; i < 6; ++i) {
        Vec3 n(raw[i]);
        float len = glm::length(n);
        if (len <= 0) len = 1;
        // Dividing both parts by the same length leaves the plane in place and makes
        // Plane::distance a true distance.
        f.planes[i] = {n / len, raw[i].w / len};
    }
    return f;
}

Rect Camera::pixel_rect() const {
    float w = float(screen::width()), h = float(screen::height());
    float x0 = std::clamp(viewport.x, 0.0f, 1.0f), y0 = std::clamp(viewport.y, 0.0f, 1.0f);
    // Both edges are clamped on their own, so an overhanging viewport is cut, not shifted: x -0.25
    // with width 0.5 covers 0 to 0.25.
    float x1 = std::clamp(viewport.x + viewport.width, 0.0f, 1.0f);
    float y1 = std::clamp(viewport.y + viewport.height, 0.0f, 1.0f);
    return {x0 * w, y0 * h, std::max(0.0f, x1 - x0) * w, std::max(0.0f, y1 - y0) * h};
}

float Camera::aspect() const {
    Rect r = pixel_rect();
    return (r.width > 0 && r.height > 0) ? r.width / r.height : 1.0f;
}

namespace {
const Mat4 kFlipZ = glm::scale(Mat4(1.0f), Vec3(1, 1, -1));
}

Mat4 Camera::camera_to_world() const {
    const Object& o = object();
    // Scale is left out so that it cannot distort the view. The flip acts first and turns OpenGL's
    // forward, −Z, into the object's +Z.
    Mat4 m = glm::translate(Mat4(1.0f), o.position()) * glm::mat4_cast(o.rotation());
    return m * kFlipZ;
}

Mat4 Camera::world_to_camera() const { return glm::inverse(camera_to_world()); }

Mat4 Camera::projection() const {
    float a = aspect();
    // Far is kept beyond near because the projection divides by their difference.
    float n = std::max(near_clip, 1e-4f), f = std::max(far_clip, n + 1e-3f);
    if (orthographic) {
        float s = std::max(orthographic_size, 1e-4f);
        return glm::ortho(-s * a, s * a, -s, s, n, f);
    }
    float fov = std::clamp(field_of_view, 0.1f, 179.0f) * kDeg2Rad;
    return glm::perspective(fov, a, n, f);
}

Vec3 Camera::world_to_viewport_point(Vec3 p) const {
    Vec4 clip = view_projection() * Vec4(p, 1);
    Vec4 eye = world_to_camera() * Vec4(p, 1);
    float w = std::abs(clip.w) > 1e-12f ? clip.w : 1e-12f;
    return {clip.x / w * 0.5f + 0.5f, clip.y / w * 0.5f + 0.5f, -eye.z};
}

Vec3 Camera::world_to_screen_point(Vec3 p) const {
    Vec3 v = world_to_viewport_point(p);
    Rect r = pixel_rect();
    return {r.x + v.x * r.width, r.y + v.y * r.height, v.z};
}

std::pair<Vec3, Vec3> Camera::screen_point_to_ray(Vec2 s) const {
    Rect r = pixel_rect();
    float nx = r.width > 0 ? (s.x - r.x) / r.width * 2 - 1 : 0;
    float ny = r.height > 0 ? (s.y - r.y) / r.height * 2 - 1 : 0;
    Mat4 inv = glm::inverse(view_projection());
    // Unprojects the pixel on the near and far planes, so the ray starts on the near plane, not at
    // the eye.
    Vec4 a = inv * Vec4(nx, ny, -1, 1), b = inv * Vec4(nx, ny, 1, 1);
    Vec3 pa = Vec3(a) / a.w, pb = Vec3(b) / b.w;
    return {pa, normalized(pb - pa)};
}

Vec3 Camera::screen_to_world_point(Vec3 s) const {
    auto [origin, dir] = screen_point_to_ray(Vec2(s));
    Vec3 eye = object().position(), fwd = object().forward();
    // Walk the ray until the point is `s.z` in front of the camera.
    float along = glm::dot(dir, fwd);
    // The origin is already some way ahead: on the centre ray with near 0.3, s.z of 10 gives t =
    // 9.7.
    float t = along > 1e-6f ? (s.z - glm::dot(origin - eye, fwd)) / along : 0;
    return origin + dir * t;
}

Camera* Camera::main(const Scene& scene) {
    auto* w = scene.find_service<RenderWorld>();
    if (!w) return nullptr;
    Camera* best = nullptr;
    for (Camera* c : w->cameras()) {
        if (!c->active_and_enabled()) continue;
        if (c->object().tag == "MainCamera") return c;
        // The strict comparison keeps the earlier camera when depths are equal.
        if (!best || c->depth < best->depth) best = c;
    }
    return best;
}

}  // namespace kel
