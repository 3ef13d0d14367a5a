#pragma once
// Small procedural mesh kit for the vehicles and race props: flat-shaded
// low-poly pieces appended into one mesh, one submesh per material.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/render/mesh.h"

namespace kel::content::kit {

// One cross-section of a lofted shell, at depth z: a six-sided ring from the
// bottom edge through the shoulder to the top. Half-widths are from the centre line.
struct Station {
    float z;
    float y_bottom, y_shoulder, y_top;
    float w_bottom, w_shoulder, w_top;
};

// Which submesh each ring face goes to; −1 leaves the face out.
struct LoftFaces {
    int bottom = 0, lower_side = 0, upper_side = 0, top = 0, caps = 0;
};

class MeshBuilder {
public:
    explicit MeshBuilder(int submeshes = 1);

    // From now on faces are cut into pieces with edges of at most about `edge`
    // (0: whole faces), and pieces that meet in one plane share their corners, so
    // an edit that moves vertices (a dent) bends a panel instead of tearing it.
    void set_max_edge(float edge) { max_edge_ = edge; }

    // A flat triangle or quad; `outward` only decides the winding.
    void tri(Vec3 a, Vec3 b, Vec3 c, Vec3 outward, int submesh = 0);
    void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 outward, int submesh = 0);
    // Axis-aligned box, optionally rotated about its centre.
    void box(Vec3 center, Vec3 size, int submesh = 0, Quat rotation = Quat(1, 0, 0, 0));
    // A box whose top face is narrower and shorter than its bottom (cabins, scoops, lamps).
    void tapered_box(Vec3 center, Vec3 bottom_size, Vec2 top_size, float top_shift_z, int submesh = 0);
    // A capped cylinder along X (wheels), centred at `center`.
    void cylinder_x(Vec3 center, float radius, float width, int segments, int submesh = 0);
    // A capped cylinder along Y.
    void cylinder_y(Vec3 center, float radius, float height, int segments, int submesh = 0);
    // An open tube along Y seen from both sides (translucent markers).
    void tube_y(Vec3 center, float radius, float height, int segments, int submesh = 0);
    // A flat ring in the XZ plane facing up.
    void ring_y(Vec3 center, float inner, float outer, int segments, int submesh = 0);
    // Octahedron-ish low-poly sphere.
    void ball(Vec3 center, float radius, int segments, int submesh = 0);
    // A lofted shell through the stations (in ascending z).
    void loft(const std::vector<Station>& stations, LoftFaces faces);

    std::shared_ptr<Mesh> build(const char* name);

private:
    int pieces(float length) const;
    uint32_t vertex(Vec3 p, Vec3 n);
    void piece(uint32_t a, uint32_t b, uint32_t c, Vec3 outward, int submesh);
    // A triangle in n × n pieces; a quad (two triangles a b c, a c d) in nu × nv, a to b by nu.
    void tri_grid(Vec3 a, Vec3 b, Vec3 c, int n, Vec3 outward, int submesh);
    void quad_grid(Vec3 a, Vec3 b, Vec3 c, Vec3 d, int nu, int nv, Vec3 outward, int submesh);

    float max_edge_ = 0;
    std::unordered_map<uint64_t, std::vector<uint32_t>> shared_;  // cut pieces' corners by position
    std::vector<Vec3> v_, n_;
    std::vector<Vec2> uv_;
    std::vector<std::vector<uint32_t>> tris_;
};

// Every station's widths and heights scaled; z scaled too.
std::vector<Station> scaled(std::vector<Station> s, float sx, float sy, float sz);

}  // namespace kel::content::kit
