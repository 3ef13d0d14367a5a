#pragma once
// Gathering the city's static triangles: visible geometry by material and city
// tile (so frustum culling still has something to cull), solid geometry by
// physics layer (one collider per layer, so cars meet no seams between tiles).
// Plane polygons are cut and triangulated here too.
#include <array>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "engine/math/math.h"
#include "engine/render/mesh.h"

namespace kel::content::city {

// Triangles with their vertex data; faces are flat-shaded unless a caller gives normals.
struct MeshData {
    std::vector<Vec3> v, n;
    std::vector<Vec2> uv;
    std::vector<Color> c;
    std::vector<uint32_t> idx;
    size_t triangle_count() const { return idx.size() / 3; }
    // Wound so that the face shows towards `facing` (clockwise seen from the front).
    void tri(Vec3 a, Vec3 b, Vec3 c, Vec3 facing, Vec2 ua, Vec2 ub, Vec2 uc, Color col = Color(1, 1, 1, 1));
    // a b c d round the face.
    void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 facing, Vec2 ua, Vec2 ub, Vec2 uc, Vec2 ud,
              Color col = Color(1, 1, 1, 1));
    // Another mesh moved by `m`, every vertex tinted `col`.
    void append(const Mesh& mesh, const Mat4& m, Color col = Color(1, 1, 1, 1));
    std::shared_ptr<Mesh> to_mesh(std::string name) const&;
    // The same, handing the arrays over instead of copying them.
    std::shared_ptr<Mesh> to_mesh(std::string name) &&;
};

// Positions and triangles only.
struct SolidData {
    std::vector<Vec3> v;
    std::vector<uint32_t> idx;
    void tri(Vec3 a, Vec3 b, Vec3 c);
    void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d);
    void append(const Mesh& mesh, const Mat4& m);
    size_t triangle_count() const { return idx.size() / 3; }
};

class CityBatch {
public:
    explicit CityBatch(float tile = 100) : tile_(tile) {}
    float tile() const { return tile_; }
    // Later geometry goes to its own tiles of this size (group 0: the normal tiles), e.g. the
    // tunnel, whose lamps must not compete with the street lamps above it.
    void set_group(int group, float tile) {
        group_ = group;
        group_tile_ = tile;
    }
    // Visible triangles of `material` near `where` (the tile holding it).
    MeshData& visual(int material, Vec3 where);
    SolidData& solid(int layer) { return solids_[layer]; }

    // Both at once: a quad drawn with `material` (−1: not drawn) and solid on `layer` (−1: not solid).
    void quad(int material, int layer, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 facing, Vec2 ua, Vec2 ub, Vec2 uc, Vec2 ud,
              Color col = Color(1, 1, 1, 1));
    void tri(int material, int layer, Vec3 a, Vec3 b, Vec3 c, Vec3 facing, Vec2 ua, Vec2 ub, Vec2 uc,
             Color col = Color(1, 1, 1, 1));

    struct Tile {
        int x, z, material, group = 0;
        bool operator<(const Tile& o) const {
            return std::tie(group, x, z, material) < std::tie(o.group, o.x, o.z, o.material);
        }
    };
    const std::map<Tile, MeshData>& visuals() const { return visuals_; }
    // For handing the finished meshes over.
    std::map<Tile, MeshData>& visuals() { return visuals_; }
    const std::map<int, SolidData>& solids() const { return solids_; }

private:
    float tile_;
    int group_ = 0;
    float group_tile_ = 0;
    std::map<Tile, MeshData> visuals_;
    std::map<int, SolidData> solids_;
};

using Poly = std::vector<Vec2>;

// Triangles of a simple polygon (either winding) by ear clipping; indices into `poly`.
// Degenerate or self-touching input yields what can be clipped; never throws.
std::vector<std::array<int, 3>> triangulate(const Poly& poly);
// The triangles of `poly` as convex pieces.
std::vector<Poly> convex_pieces(const Poly& poly);
// Removes a convex `cutter` from every convex piece; pieces stay convex.
void subtract_convex(std::vector<Poly>& pieces, const Poly& cutter);
// Horizontal-band boxes covering a polygon: min and max corners (x, z) per box.
// Exact for polygons whose edges run along the axes; a fair cover otherwise.
std::vector<std::pair<Vec2, Vec2>> polygon_boxes(const Poly& poly);

}  // namespace kel::content::city
