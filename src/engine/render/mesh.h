#pragma once
// Editable triangle meshes. Content builds them procedurally; behaviours edit
// vertices at run time (waves, dents). Winding: clockwise seen from the front.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/math.h"

namespace kel {

struct Bounds {
    Vec3 center{0}, extents{0};
    Vec3 min() const { return center - extents; }
    Vec3 max() const { return center + extents; }
    static Bounds from_min_max(Vec3 lo, Vec3 hi) { return {(lo + hi) * 0.5f, (hi - lo) * 0.5f}; }
    void encapsulate(Vec3 p);
    void encapsulate(const Bounds& b);
    // The axis-aligned box around this box after `m`.
    Bounds transformed(const Mat4& m) const;
    bool contains(Vec3 p) const;
};

// The parts of a mesh that change on their own; each has its own version so a
// renderer re-uploads only what changed (a dent moves the positions alone).
enum class MeshPart { positions = 0, normals, uv, colors, triangles };
constexpr int kMeshParts = 5;

class Mesh {
public:
    Mesh();
    ~Mesh();
    Mesh(const Mesh&);
    Mesh& operator=(const Mesh&) = delete;

    std::string name;

    // Read access; the setters and the *_mut accessors mark the mesh modified.
    const std::vector<Vec3>& vertices() const { return vertices_; }
    const std::vector<Vec3>& normals() const { return normals_; }
    const std::vector<Vec2>& uv() const { return uv_; }
    const std::vector<Color>& colors() const { return colors_; }
    void set_vertices(std::vector<Vec3> v);
    void set_normals(std::vector<Vec3> n);
    void set_uv(std::vector<Vec2> uv);
    void set_colors(std::vector<Color> c);
    std::vector<Vec3>& vertices_mut() { touch(MeshPart::positions); return vertices_; }
    std::vector<Vec3>& normals_mut() { touch(MeshPart::normals); return normals_; }
    std::vector<Vec2>& uv_mut() { touch(MeshPart::uv); return uv_; }
    std::vector<Color>& colors_mut() { touch(MeshPart::colors); return colors_; }

    // Triangles by submesh; each submesh is drawn with the renderer's material of the same index.
    int submesh_count() const { return int(submeshes_.size()); }
    void set_submesh_count(int n);
    const std::vector<uint32_t>& triangles(int submesh = 0) const;
    void set_triangles(std::vector<uint32_t> indices, int submesh = 0);
    // A submesh's indices to edit in place; their room is kept for the next edit.
    std::vector<uint32_t>& triangles_mut(int submesh = 0);
    std::vector<uint32_t> all_triangles() const;

    // Skinning data: four bones per vertex and one bind pose per bone.
    std::vector<glm::ivec4> bone_indices;
    std::vector<Vec4> bone_weights;
    std::vector<Mat4> bind_poses;

    // Area-weighted vertex normals from the triangles.
    void recalculate_normals();
    void recalculate_bounds();
    const Bounds& bounds() const;
    void clear();

    // Empty when the arrays are consistent; otherwise what is wrong.
    std::string validate() const;

    // Appends another mesh transformed by `m` into submesh `submesh`.
    void append(const Mesh& other, const Mat4& m = Mat4(1.0f), int submesh = 0);

    uint64_t id() const { return id_; }
    // Grows with every change; version(part) is the version at that part's last change.
    uint64_t version() const { return version_; }
    uint64_t version(MeshPart p) const { return part_version_[int(p)]; }
    // Marks everything modified (after edits the mesh cannot see, e.g. bone data).
    void touch();
    void touch(MeshPart p);

    // Shapes, centred on the origin, with normals and uvs.
    static std::shared_ptr<Mesh> box(Vec3 size = Vec3(1));
    // In the XZ plane facing +Y; `segments` subdivisions along each side.
    static std::shared_ptr<Mesh> plane(Vec2 size = Vec2(10), int segments = 1);
    // In the XY plane facing −Z (towards a camera that looks along +Z).
    static std::shared_ptr<Mesh> quad(Vec2 size = Vec2(1));
    // Along Y, capped.
    static std::shared_ptr<Mesh> cylinder(float radius = 0.5f, float height = 1, int segments = 24);
    static std::shared_ptr<Mesh> sphere(float radius = 0.5f, int segments = 24, int rings = 16);

private:
    std::vector<Vec3> vertices_, normals_;
    std::vector<Vec2> uv_;
    std::vector<Color> colors_;
    std::vector<std::vector<uint32_t>> submeshes_;
    mutable Bounds bounds_;
    mutable bool bounds_dirty_ = true;
    uint64_t id_;
    uint64_t version_ = 1;
    uint64_t part_version_[kMeshParts] = {1, 1, 1, 1, 1};
};

namespace gpu {
// GPU objects belong to the renderer; resources tell it when they are gone.
void released(uint64_t id);
std::vector<uint64_t> take_released();
uint64_t next_id();
}  // namespace gpu

}  // namespace kel
