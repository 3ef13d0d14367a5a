#pragma once
// Cameras: viewport rectangle (normalised, bottom-left origin), depth order,
// perspective or orthographic, what to clear to, and the view matrices.
#include <cmath>

#include "engine/core/component.h"
#include "engine/render/screen.h"

namespace kel {

enum class ClearMode { sky, solid_color, depth_only, nothing };

struct Plane {
    Vec3 n{0, 1, 0};
    float d = 0;
    float distance(Vec3 p) const { return glm::dot(n, p) + d; }
};
struct Frustum {
    Plane planes[6];
    // Outside when the box lies wholly behind one plane.
    bool intersects(Vec3 center, Vec3 extents) const {
        for (const Plane& p : planes) {
            float r = extents.x * std::abs(p.n.x) + extents.y * std::abs(p.n.y) + extents.z * std::abs(p.n.z);
            if (p.distance(center) + r < 0) return false;
        }
        return true;
    }
    static Frustum from_matrix(const Mat4& view_proj);
};

class Camera : public Component {
public:
    ~Camera() override;

    float field_of_view = 60;  // vertical, degrees
    float near_clip = 0.3f, far_clip = 1000;
    bool orthographic = false;
    float orthographic_size = 5;  // half the view height, metres
    Rect viewport{0, 0, 1, 1};
    float depth = 0;  // drawn in ascending order
    ClearMode clear = ClearMode::sky;
    Color background{0.19f, 0.3f, 0.47f, 1};
    uint32_t culling_mask = 0xffffffffu;  // physics layers drawn
    bool fog = true;  // the scene's fog over what this camera draws (off for a map seen from high above)

    // Screen pixels covered by the viewport.
    Rect pixel_rect() const;
    float aspect() const;

    // OpenGL conventions: camera space looks down −Z, so the world's +Z in front of the camera ends up on screen.
    Mat4 world_to_camera() const;
    Mat4 camera_to_world() const;
    Mat4 projection() const;
    Mat4 view_projection() const { return projection() * world_to_camera(); }
    Frustum frustum() const { return Frustum::from_matrix(view_projection()); }

    // Screen points in pixels, bottom-left origin; z is the distance along the view direction.
    Vec3 world_to_screen_point(Vec3 world) const;
    Vec3 world_to_viewport_point(Vec3 world) const;
    Vec3 screen_to_world_point(Vec3 screen) const;
    // A ray from the camera through a screen point: origin and unit direction.
    std::pair<Vec3, Vec3> screen_point_to_ray(Vec2 screen) const;

    // The enabled camera tagged "MainCamera", else the enabled one of lowest depth.
    static Camera* main(const Scene& scene);

protected:
    void on_attach() override;
    void on_detach() override;
};

}  // namespace kel
