/*
 * Stores triangle meshes on the CPU, edits them and builds basic shapes. Setters and mutable
 * accessors go through touch(), which raises a version counter, so a reader can compare versions
 * part by part. Moved positions also mark the cached bounds stale, and the next bounds() call
 * rebuilds them. Shape builders fill arrays and pass them through the same setters or accessors.
 * Each mesh takes an id from a shared counter, and its destructor queues that id until
 * take_released() collects it.
 */
#include "engine/render/mesh.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <cmath>
#include <mutex>

namespace kel {

namespace gpu {
namespace {
// Guards g_released only; g_next is atomic and needs no lock.
std::mutex g_mutex;
std::vector<uint64_t> g_released;
std::atomic<uint64_t> g_next{1};
}  // namespace
void released(uint64_t id) {
    std::lock_guard lock(g_mutex);
    g_released.push_back(id);
}
std::vector<uint64_t> take_released() {
    std::lock_guard lock(g_mutex);
    // Swapping in an empty list under the lock hands each queued id to exactly one caller.
    return std::exchange(g_released, {});
}
uint64_t next_id() { return g_next++; }
}  // namespace gpu

void Bounds::encapsulate(Vec3 p) {
    // Both corners are computed before the assignment, because min() and max() derive from the
    // fields it overwrites. A default box is a point at the origin, so adding (4, 0, 0) to it
    // gives centre x 2 and extent x 2.
    Vec3 lo = glm::min(min(), p), hi = glm::max(max(), p);
    *this = from_min_max(lo, hi);
}

void Bounds::encapsulate(const Bounds& b) {
    Vec3 lo = glm::min(min(), b.min()), hi = glm::max(max(), b.max());
    *this = from_min_max(lo, hi);
}

// The centre moves as a point, while each new extent sums the absolute share of every old axis,
// which covers all eight corners without visiting them. A quarter turn about Y takes extents (1,
// 2, 3) to (3, 2, 1). The w result is dropped without a divide, so `m` must be affine.
Bounds Bounds::transformed(const Mat4& m) const {
    Vec3 c = Vec3(m * Vec4(center, 1));
    Mat4 a = m;
    Vec3 e(0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) e[i] += std::abs(a[j][i]) * extents[j];
    return {c, e};
}

bool Bounds::contains(Vec3 p) const {
    Vec3 d = glm::abs(p - center);
    // Points on the faces count as inside.
    return d.x <= extents.x && d.y <= extents.y && d.z <= extents.z;
}

// Starts with one empty submesh, so index 0 exists from the start.
Mesh::Mesh() : submeshes_(1), id_(gpu::next_id()) {}
Mesh::~Mesh() { gpu::released(id_); }
// A copy gets its own id, so destroying one mesh does not release the other's. Versions and the
// bounds flag are not copied: they restart at 1 and dirty.
Mesh::Mesh(const Mesh& o)
    : name(o.name),
      bone_indices(o.bone_indices),
      bone_weights(o.bone_weights),
      bind_poses(o.bind_poses),
      vertices_(o.vertices_),
      normals_(o.normals_),
      uv_(o.uv_),
      colors_(o.colors_),
      submeshes_(o.submeshes_),
      id_(gpu::next_id()) {}

void Mesh::touch() {
    ++version_;
    for (auto& v : part_version_) v = version_;
    bounds_dirty_ = true;
}

void Mesh::touch(MeshPart p) {
    ++version_;
    // The part takes the new total: at version 5, touching normals makes both 6 and leaves the
    // other parts as they were.
    part_version_[int(p)] = version_;
    if (p == MeshPart::positions) bounds_dirty_ = true;
}

// The setters do not compare array lengths, so arrays can be replaced one after another;
// validate() reports a mismatch that remains.
void Mesh::set_vertices(std::vector<Vec3> v) { vertices_ = std::move(v); touch(MeshPart::positions); }
void Mesh::set_normals(std::vector<Vec3> n) { normals_ = std::move(n); touch(MeshPart::normals); }
void Mesh::set_uv(std::vector<Vec2> uv) { uv_ = std::move(uv); touch(MeshPart::uv); }
void Mesh::set_colors(std::vector<Color> c) { colors_ = std::move(c); touch(MeshPart::colors); }

void Mesh::set_submesh_count(int n) {
    // Never drops below one submesh. Shrinking discards the indices of the highest ones.
    submeshes_.resize(size_t(std::max(1, n)));
    touch(MeshPart::triangles);
}

const std::vector<uint32_t>& Mesh::triangles(int s) const {
    // Shared empty list, so an index out of range still yields a valid reference.
    static const std::vector<uint32_t> none;
    return (s >= 0 && s < int(submeshes_.size())) ? submeshes_[size_t(s)] : none;
}

void Mesh::set_triangles(std::vector<uint32_t> idx, int s) {
    if (s < 0) return;
    // Fills any gap with empty submeshes: setting index 3 on a mesh that has one leaves four.
    if (s >= int(submeshes_.size())) submeshes_.resize(size_t(s) + 1);
    submeshes_[size_t(s)] = std::move(idx);
    touch(MeshPart::triangles);
}

// A negative index means submesh 0 here, whereas set_triangles() ignores it. The change is
// recorded at the call, not at the write, so ask again for each round of edits. Growing the
// submesh list invalidates references returned earlier.
std::vector<uint32_t>& Mesh::triangles_mut(int s) {
    s = std::max(0, s);
    if (s >= int(submeshes_.size())) submeshes_.resize(size_t(s) + 1);
    touch(MeshPart::triangles);
    return submeshes_[size_t(s)];
}

std::vector<uint32_t> Mesh::all_triangles() const {
    std::vector<uint32_t> out;
    for (const auto& s : submeshes_) out.insert(out.end(), s.begin(), s.end());
    return out;
}

void Mesh::recalculate_normals() {
    std::vector<Vec3> n(vertices_.size(), Vec3(0));
    for (const auto& s : submeshes_)
        for (size_t i = 0; i + 2 < s.size(); i += 3) {
            uint32_t a = s[i], b = s[i + 1], c = s[i + 2];
            // A triangle with an index past the vertices is skipped whole, so it adds nothing to
            // its valid corners.
            if (a >= n.size() || b >= n.size() || c >= n.size()) continue;
            // Clockwise front faces: this cross product points out of the front.
            Vec3 f = glm::cross(vertices_[b] - vertices_[a], vertices_[c] - vertices_[a]);
            // The cross product is left unnormalised: its length is twice the triangle's area,
            // which is what gives larger faces more weight.
            n[a] += f;
            n[b] += f;
            n[c] += f;
        }
    // A vertex no triangle uses keeps the normal it had.
    for (size_t i = 0; i < n.size(); ++i)
        n[i] = sqr_magnitude(n[i]) > 0 ? normalized(n[i]) : (i < normals_.size() ? normals_[i] : Vec3(0, 1, 0));
    // Replaced only now, because the loop above still reads the old normals as a fallback.
    normals_ = std::move(n);
    touch(MeshPart::normals);
}

void Mesh::recalculate_bounds() {
    if (vertices_.empty()) {
        bounds_ = {};
    } else {
        // Starting from a real vertex keeps the origin out of the box unless the mesh reaches it.
        Vec3 lo = vertices_[0], hi = vertices_[0];
        for (const auto& v : vertices_) {
            lo = glm::min(lo, v);
            hi = glm::max(hi, v);
        }
        bounds_ = Bounds::from_min_max(lo, hi);
    }
    bounds_dirty_ = false;
}

const Bounds& Mesh::bounds() const {
    // This const call may write the cache, so threads sharing a mesh need the bounds computed
    // beforehand.
    if (bounds_dirty_) const_cast<Mesh*>(this)->recalculate_bounds();
    return bounds_;
}

void Mesh::clear() {
    vertices_.clear();
    normals_.clear();
    uv_.clear();
    colors_.clear();
    // Keeps the one-submesh minimum that the constructor sets up.
    submeshes_.assign(1, {});
    bone_indices.clear();
    bone_weights.clear();
    bind_poses.clear();
    touch();
}

// Returns the first problem found. Empty normals, uvs, colours and bone indices count as absent
// and pass.
std::string Mesh::validate() const {
    size_t n = vertices_.size();
    if (!normals_.empty() && normals_.size() != n) return "normals do not match the vertex count";
    if (!uv_.empty() && uv_.size() != n) return "uvs do not match the vertex count";
    if (!colors_.empty() && colors_.size() != n) return "colours do not match the vertex count";
    if (!bone_indices.empty() && (bone_indices.size() != n || bone_weights.size() != n))
        return "bone data does not match the vertex count";
    for (size_t s = 0; s < submeshes_.size(); ++s) {
        if (submeshes_[s].size() % 3 != 0) return "submesh " + std::to_string(s) + " is not a list of triangles";
        for (uint32_t i : submeshes_[s])
            if (i >= n) return "submesh " + std::to_string(s) + " has index " + std::to_string(i) + " past " +
                               std::to_string(n) + " vertices";
    }
    // Index 0 passes even without bind poses. With two poses, 1 passes and 2 is reported.
    for (const auto& b : bone_indices)
        for (int k = 0; k < 4; ++k)
            if (b[k] < 0 || (b[k] > 0 && size_t(b[k]) >= bind_poses.size()))
                return "bone index " + std::to_string(b[k]) + " without a bind pose";
    return {};
}

// All submeshes of `o` merge into the one target. `o` must be a different mesh, since the loops
// push into this mesh's arrays while reading those of `o`.
void Mesh::append(const Mesh& o, const Mat4& m, int submesh) {
    if (submesh < 0) submesh = 0;
    // Taken before any vertex is added: it is both the offset for the new indices and the length
    // the older arrays are padded to.
    auto base = uint32_t(vertices_.size());
    bool had = !vertices_.empty();
    // Keep optional arrays in step with the vertices.
    auto fill = [&](auto& dst, const auto& src, auto def) {
        if (dst.empty() && src.empty()) return;
        // Pads the vertices already here: four without uvs plus three with them give four zeros,
        // then the three.
        if (dst.size() < base) dst.resize(base, def);
        if (src.empty()) dst.resize(base + o.vertices_.size(), def);
        else dst.insert(dst.end(), src.begin(), src.end());
    };
    // The inverse transpose keeps normals perpendicular to their surface under uneven scaling; `m`
    // must be invertible.
    glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(m)));
    for (const auto& v : o.vertices_) vertices_.push_back(Vec3(m * Vec4(v, 1)));
    if (!o.normals_.empty() || (had && !normals_.empty())) {
        if (normals_.size() < base) normals_.resize(base, Vec3(0, 1, 0));
        if (o.normals_.empty()) normals_.resize(base + o.vertices_.size(), Vec3(0, 1, 0));
        else
            for (const auto& n : o.normals_) normals_.push_back(normalized(nm * n));
    }
    fill(uv_, o.uv_, Vec2(0));
    fill(colors_, o.colors_, Color(1, 1, 1, 1));
    // A flip in `m` turns the winding round; keep front faces in front.
    bool flip = glm::determinant(glm::mat3(m)) < 0;
    if (submesh >= int(submeshes_.size())) submeshes_.resize(size_t(submesh) + 1);
    // Bound after the resize, which could otherwise move the list and leave the reference
    // dangling.
    auto& dst = submeshes_[size_t(submesh)];
    for (const auto& s : o.submeshes_)
        for (size_t i = 0; i + 2 < s.size(); i += 3) {
            // With base 4, triangle 0, 1, 2 becomes 4, 5, 6, or 4, 6, 5 when flipped.
            dst.push_back(base + s[i]);
            dst.push_back(base + s[flip ? i + 2 : i + 1]);
            dst.push_back(base + s[flip ? i + 1 : i + 2]);
        }
    touch();
}

// ---- shapes ----------------------------------------------------------------

namespace {
// One quad from four corners given clockwise as seen from the front.
void add_quad(Mesh& m, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n, Vec2 uv_scale = Vec2(1)) {
    auto& v = m.vertices_mut();
    auto& nn = m.normals_mut();
    auto& uv = m.uv_mut();
    auto base = uint32_t(v.size());
    v.insert(v.end(), {a, b, c, d});
    nn.insert(nn.end(), {n, n, n, n});
    uv.insert(uv.end(), {Vec2(0, 0), Vec2(0, uv_scale.y), uv_scale, Vec2(uv_scale.x, 0)});
    // Works on a copy of the indices and hands it back through set_triangles(), which records the
    // change.
    auto tris = m.triangles(0);
    tris.insert(tris.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    m.set_triangles(std::move(tris), 0);
}
}  // namespace

std::shared_ptr<Mesh> Mesh::box(Vec3 s) {
    auto m = std::make_shared<Mesh>();
    m->name = "box";
    // Faces share no corners, giving 24 vertices, so each keeps a flat normal. Uvs run to the
    // face's size, so a side 2 long spans 0 to 2.
    Vec3 h = s * 0.5f;
    // Each face: bottom-left, top-left, top-right, bottom-right seen from outside.
    add_quad(*m, {-h.x, -h.y, -h.z}, {-h.x, h.y, -h.z}, {h.x, h.y, -h.z}, {h.x, -h.y, -h.z}, {0, 0, -1}, {s.x, s.y});
    add_quad(*m, {h.x, -h.y, h.z}, {h.x, h.y, h.z}, {-h.x, h.y, h.z}, {-h.x, -h.y, h.z}, {0, 0, 1}, {s.x, s.y});
    add_quad(*m, {-h.x, -h.y, h.z}, {-h.x, h.y, h.z}, {-h.x, h.y, -h.z}, {-h.x, -h.y, -h.z}, {-1, 0, 0}, {s.z, s.y});
    add_quad(*m, {h.x, -h.y, -h.z}, {h.x, h.y, -h.z}, {h.x, h.y, h.z}, {h.x, -h.y, h.z}, {1, 0, 0}, {s.z, s.y});
    add_quad(*m, {-h.x, h.y, -h.z}, {-h.x, h.y, h.z}, {h.x, h.y, h.z}, {h.x, h.y, -h.z}, {0, 1, 0}, {s.x, s.z});
    add_quad(*m, {-h.x, -h.y, h.z}, {-h.x, -h.y, -h.z}, {h.x, -h.y, -h.z}, {h.x, -h.y, h.z}, {0, -1, 0}, {s.x, s.z});
    return m;
}

std::shared_ptr<Mesh> Mesh::plane(Vec2 size, int segments) {
    auto m = std::make_shared<Mesh>();
    m->name = "plane";
    int n = std::clamp(segments, 1, 1024);
    std::vector<Vec3> v, nn;
    std::vector<Vec2> uv;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            float u = float(i) / float(n), w = float(j) / float(n);
            v.push_back({(u - 0.5f) * size.x, 0, (w - 0.5f) * size.y});
            nn.push_back({0, 1, 0});
            uv.push_back({u, w});
        }
    std::vector<uint32_t> t;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Rows are n + 1 vertices apart. With n = 2, the cell at j = 1, i = 0 has corners 3,
            // 6, 7, 4.
            uint32_t a = uint32_t(j * (n + 1) + i), b = a + uint32_t(n + 1), c = b + 1, d = a + 1;
            t.insert(t.end(), {a, b, c, a, c, d});
        }
    m->set_vertices(std::move(v));
    m->set_normals(std::move(nn));
    m->set_uv(std::move(uv));
    m->set_triangles(std::move(t));
    return m;
}

std::shared_ptr<Mesh> Mesh::quad(Vec2 s) {
    auto m = std::make_shared<Mesh>();
    m->name = "quad";
    Vec2 h = s * 0.5f;
    add_quad(*m, {-h.x, -h.y, 0}, {-h.x, h.y, 0}, {h.x, h.y, 0}, {h.x, -h.y, 0}, {0, 0, -1});
    return m;
}

std::shared_ptr<Mesh> Mesh::cylinder(float r, float height, int segments) {
    auto m = std::make_shared<Mesh>();
    m->name = "cylinder";
    int n = std::clamp(segments, 3, 512);
    float hy = height * 0.5f;
    std::vector<Vec3> v, nn;
    std::vector<Vec2> uv;
    std::vector<uint32_t> t;
    // Side: angle grows clockwise seen from above (+Y), so that quads face outwards.
    for (int i = 0; i <= n; ++i) {
        // The last step repeats the first position with u = 1, so the texture does not run
        // backwards across the closing quad.
        float a = 2 * kPi * float(i) / float(n);
        Vec3 d(std::sin(a), 0, std::cos(a));
        v.push_back(d * r + Vec3(0, -hy, 0));
        v.push_back(d * r + Vec3(0, hy, 0));
        nn.push_back(d);
        nn.push_back(d);
        uv.push_back({float(i) / float(n), 0});
        uv.push_back({float(i) / float(n), 1});
    }
    for (int i = 0; i < n; ++i) {
        // Bottom and top vertices alternate, so a step is two indices: the first quad gives 0, 3,
        // 1 and 0, 2, 3.
        uint32_t a = uint32_t(2 * i), b = a + 1, c = a + 3, d = a + 2;
        t.insert(t.end(), {a, c, b, a, d, c});
    }
    // Caps have their own rim vertices because their normals point along Y, not outwards like the
    // side's.
    for (int cap = 0; cap < 2; ++cap) {
        float y = cap ? hy : -hy;
        Vec3 nrm(0, cap ? 1.0f : -1.0f, 0);
        auto centre = uint32_t(v.size());
        v.push_back({0, y, 0});
        nn.push_back(nrm);
        uv.push_back({0.5f, 0.5f});
        for (int i = 0; i <= n; ++i) {
            float a = 2 * kPi * float(i) / float(n);
            v.push_back({std::sin(a) * r, y, std::cos(a) * r});
            nn.push_back(nrm);
            uv.push_back({0.5f + 0.5f * std::sin(a), 0.5f + 0.5f * std::cos(a)});
        }
        for (int i = 0; i < n; ++i) {
            uint32_t p = centre + 1 + uint32_t(i), q = p + 1;
            // The two caps face opposite ways, so their winding is opposite too.
            if (cap) t.insert(t.end(), {centre, p, q});
            else t.insert(t.end(), {centre, q, p});
        }
    }
    m->set_vertices(std::move(v));
    m->set_normals(std::move(nn));
    m->set_uv(std::move(uv));
    m->set_triangles(std::move(t));
    return m;
}

std::shared_ptr<Mesh> Mesh::sphere(float r, int segments, int rings) {
    auto m = std::make_shared<Mesh>();
    m->name = "sphere";
    int ns = std::clamp(segments, 3, 512), nr = std::clamp(rings, 2, 512);
    std::vector<Vec3> v, nn;
    std::vector<Vec2> uv;
    std::vector<uint32_t> t;
    for (int j = 0; j <= nr; ++j) {
        float phi = kPi * float(j) / float(nr);  // 0 at the top
        for (int i = 0; i <= ns; ++i) {
            float a = 2 * kPi * float(i) / float(ns);
            // A unit direction, so it serves as the normal and, scaled by `r`, as the position.
            Vec3 d(std::sin(phi) * std::sin(a), std::cos(phi), std::sin(phi) * std::cos(a));
            v.push_back(d * r);
            nn.push_back(d);
            uv.push_back({float(i) / float(ns), 1 - float(j) / float(nr)});
        }
    }
    for (int j = 0; j < nr; ++j)
        for (int i = 0; i < ns; ++i) {
            uint32_t a = uint32_t(j * (ns + 1) + i), b = a + uint32_t(ns + 1), c = b + 1, d = a + 1;
            // a upper, b below it, d next along the ring; no slivers at the poles.
            if (j != nr - 1) t.insert(t.end(), {a, b, c});
            // In the first row a and d both sit on the top pole; in the last, b and c share the
            // bottom one. Dropping those leaves 2 * ns * (nr - 1) triangles, 720 for 24 by 16.
            if (j != 0) t.insert(t.end(), {a, c, d});
        }
    m->set_vertices(std::move(v));
    m->set_normals(std::move(nn));
    m->set_uv(std::move(uv));
    m->set_triangles(std::move(t));
    return m;
}

}  // namespace kel
