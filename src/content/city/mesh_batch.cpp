/*
 * Collects triangles into growing arrays and works on the flat polygons they come from. CityBatch
 * routes a face by its material and centre to a MeshData, and by its layer to a SolidData, so one
 * call can feed drawing and collision together. MeshData later becomes a Mesh, either by copying
 * or by giving its arrays away. The polygon functions work in the (x, z) plane, with z held in
 * Vec2::y, and take their orientation from the sign of polygon_area. A polygon is typically
 * triangulated into convex pieces before anything is subtracted from them.
 */
#include "content/city/mesh_batch.h"

#include <algorithm>
#include <cmath>

#include "content/city/query.h"

namespace kel::content::city {

namespace {

// The result is left unnormalised: its length is twice the triangle's area, which the callers use
// both to detect degenerate faces and to weight a sum.
Vec3 face_normal(Vec3 a, Vec3 b, Vec3 c) { return glm::cross(b - a, c - a); }

}  // namespace

void MeshData::tri(Vec3 a, Vec3 b, Vec3 c, Vec3 facing, Vec2 ua, Vec2 ub, Vec2 uc, Color col) {
    Vec3 fn = face_normal(a, b, c);
    float len = glm::length(fn);
    if (len < 1e-9f) return;
    // Exchanging two corners reverses the winding, and their texture coordinates must move with
    // them or the image would shear across the face.
    if (glm::dot(fn, facing) < 0) {
        std::swap(b, c);
        std::swap(ub, uc);
        fn = -fn;
    }
    fn /= len;
    auto base = uint32_t(v.size());
    v.insert(v.end(), {a, b, c});
    n.insert(n.end(), {fn, fn, fn});
    uv.insert(uv.end(), {ua, ub, uc});
    this->c.insert(this->c.end(), {col, col, col});
    idx.insert(idx.end(), {base, base + 1, base + 2});
}

void MeshData::quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 facing, Vec2 ua, Vec2 ub, Vec2 uc, Vec2 ud, Color col) {
    // Adding the normals of both halves gives a slightly bent quad one shared normal, weighted
    // towards the larger half.
    Vec3 fn = face_normal(a, b, c) + face_normal(a, c, d);
    float len = glm::length(fn);
    if (len < 1e-9f) return;
    bool flip = glm::dot(fn, facing) < 0;
    fn = (flip ? -fn : fn) / len;
    auto base = uint32_t(v.size());
    v.insert(v.end(), {a, b, c, d});
    n.insert(n.end(), {fn, fn, fn, fn});
    uv.insert(uv.end(), {ua, ub, uc, ud});
    this->c.insert(this->c.end(), {col, col, col, col});
    // The corners stay in the caller's order and only the indices are reversed. Both branches
    // split the quad along the same a-c diagonal, so a bent quad keeps its shape whichever way it
    // faces.
    if (flip) idx.insert(idx.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    else idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

void MeshData::append(const Mesh& mesh, const Mat4& m, Color col) {
    auto base = uint32_t(v.size());
    // The inverse transpose keeps normals perpendicular to their surface under uneven scaling,
    // where m itself would tilt them. It needs the upper 3x3 part of m to be invertible.
    glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(m)));
    const auto& mv = mesh.vertices();
    const auto& mn = mesh.normals();
    const auto& mu = mesh.uv();
    for (size_t i = 0; i < mv.size(); ++i) {
        v.push_back(Vec3(m * Vec4(mv[i], 1)));
        // Missing normals become straight up and missing texture coordinates become zero, so the
        // four vertex arrays stay equally long, as later appends and to_mesh rely on.
        n.push_back(i < mn.size() ? glm::normalize(nm * mn[i]) : Vec3(0, 1, 0));
        uv.push_back(i < mu.size() ? mu[i] : Vec2(0));
        c.push_back(col);
    }
    for (uint32_t k : mesh.all_triangles()) idx.push_back(base + k);
}

std::shared_ptr<Mesh> MeshData::to_mesh(std::string name) const& {
    auto m = std::make_shared<Mesh>();
    m->name = std::move(name);
    m->set_vertices(v);
    m->set_normals(n);
    m->set_uv(uv);
    // A colour array is attached only when some vertex differs from opaque white, which spares
    // untinted meshes the extra data.
    bool tinted = std::any_of(c.begin(), c.end(), [](const Color& k) { return k != Color(1, 1, 1, 1); });
    if (tinted) m->set_colors(c);
    m->set_triangles(idx);
    return m;
}

std::shared_ptr<Mesh> MeshData::to_mesh(std::string name) && {
    auto m = std::make_shared<Mesh>();
    m->name = std::move(name);
    m->set_vertices(std::move(v));
    m->set_normals(std::move(n));
    m->set_uv(std::move(uv));
    // This has to be decided before c is moved out on the next line. After the hand-over the
    // object is reset to an empty one and can be filled again.
    bool tinted = std::any_of(c.begin(), c.end(), [](const Color& k) { return k != Color(1, 1, 1, 1); });
    if (tinted) m->set_colors(std::move(c));
    m->set_triangles(std::move(idx));
    *this = MeshData{};
    return m;
}

void SolidData::tri(Vec3 a, Vec3 b, Vec3 c) {
    auto base = uint32_t(v.size());
    v.insert(v.end(), {a, b, c});
    idx.insert(idx.end(), {base, base + 1, base + 2});
}

void SolidData::quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
    auto base = uint32_t(v.size());
    v.insert(v.end(), {a, b, c, d});
    idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

void SolidData::append(const Mesh& mesh, const Mat4& m) {
    auto base = uint32_t(v.size());
    for (Vec3 p : mesh.vertices()) v.push_back(Vec3(m * Vec4(p, 1)));
    for (uint32_t k : mesh.all_triangles()) idx.push_back(base + k);
}

// Rounding down rather than towards zero keeps tiles equally wide around the origin: with 100 m
// tiles, x = -5 falls in tile -1 and x = 5 in tile 0. A non-zero group needs a positive size from
// set_group, since group_tile_ starts at 0. The returned reference stays valid while other tiles
// are added, because map entries do not move.
MeshData& CityBatch::visual(int material, Vec3 where) {
    float size = group_ ? group_tile_ : tile_;
    Tile t{int(std::floor(where.x / size)), int(std::floor(where.z / size)), material, group_};
    return visuals_[t];
}

void CityBatch::quad(int material, int layer, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 facing, Vec2 ua, Vec2 ub, Vec2 uc,
                     Vec2 ud, Color col) {
    // The whole quad goes to the tile of its centre and is never split at a border, so a tile's
    // geometry may reach past its edge.
    if (material >= 0) visual(material, (a + b + c + d) * 0.25f).quad(a, b, c, d, facing, ua, ub, uc, ud, col);
    if (layer >= 0) solid(layer).quad(a, b, c, d);
}

void CityBatch::tri(int material, int layer, Vec3 a, Vec3 b, Vec3 c, Vec3 facing, Vec2 ua, Vec2 ub, Vec2 uc, Color col) {
    if (material >= 0) visual(material, (a + b + c) / 3.0f).tri(a, b, c, facing, ua, ub, uc, col);
    if (layer >= 0) solid(layer).tri(a, b, c);
}

// ---- plane polygons ------------------------------------------------------------

namespace {

float cross2(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

// Mixed signs mean the point lies outside. Points on an edge give a zero and count as inside, for
// either winding.
bool inside_tri(Vec2 p, Vec2 a, Vec2 b, Vec2 c) {
    float d1 = cross2(b - a, p - a), d2 = cross2(c - b, p - b), d3 = cross2(a - c, p - c);
    bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
}

// Keeps the part of a convex polygon where dot(n, p) + d >= 0.
Poly clip_half(const Poly& in, Vec2 n, float d) {
    Poly out;
    for (size_t i = 0; i < in.size(); ++i) {
        Vec2 a = in[i], b = in[(i + 1) % in.size()];
        float da = glm::dot(n, a) + d, db = glm::dot(n, b) + d;
        if (da >= 0) out.push_back(a);
        // The edge crosses the line, so the crossing point is added: with da = 3 and db = -1 it
        // lies 3/4 of the way from a to b. The differing signs also keep the divisor away from
        // zero.
        if ((da >= 0) != (db >= 0)) out.push_back(a + (b - a) * (da / (da - db)));
    }
    return out;
}

}  // namespace

// Each round cuts one corner whose triangle contains no other vertex, shrinking the ring of
// indices until three remain. Fewer than three points give an empty result. The emitted triangles
// run counter-clockwise in (x, z) even when the input was clockwise.
std::vector<std::array<int, 3>> triangulate(const Poly& poly) {
    std::vector<std::array<int, 3>> out;
    int n = int(poly.size());
    if (n < 3) return out;
    std::vector<int> ring(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ring[size_t(i)] = i;
    // Counter-clockwise in (x, z) for the convexity test.
    if (polygon_area(poly) < 0) std::reverse(ring.begin(), ring.end());
    // Each round removes one vertex or leaves the loop, so this limit is only a backstop against
    // endless looping.
    int guard = n * n + 8;
    while (ring.size() > 3 && guard-- > 0) {
        bool clipped = false;
        size_t m = ring.size();
        for (size_t i = 0; i < m; ++i) {
            int ia = ring[(i + m - 1) % m], ib = ring[i], ic = ring[(i + 1) % m];
            Vec2 a = poly[size_t(ia)], b = poly[size_t(ib)], c = poly[size_t(ic)];
            float turn = cross2(b - a, c - b);
            // A turn at or below this threshold is a reflex or straight corner, not an ear. A
            // straight one is dropped without a triangle, but only if the path continues forwards;
            // a spike that doubles back is passed over.
            if (turn <= 1e-7f) {
                if (std::abs(turn) <= 1e-7f && glm::dot(b - a, c - b) >= 0) {  // collinear: drop the middle point
                    ring.erase(ring.begin() + long(i));
                    clipped = true;
                    break;
                }
                continue;
            }
            bool ear = true;
            for (size_t k = 0; k < m && ear; ++k) {
                int ik = ring[k];
                if (ik == ia || ik == ib || ik == ic) continue;
                Vec2 p = poly[size_t(ik)];
                // Where an outline touches itself, another vertex can share a corner's position.
                // As inside_tri counts borders as inside, it would otherwise block a valid ear.
                if (p == a || p == b || p == c) continue;
                if (inside_tri(p, a, b, c)) ear = false;
            }
            if (!ear) continue;
            out.push_back({ia, ib, ic});
            ring.erase(ring.begin() + long(i));
            clipped = true;
            break;
        }
        if (!clipped) break;  // not simple: keep what was clipped
    }
    if (ring.size() == 3) {
        Vec2 a = poly[size_t(ring[0])], b = poly[size_t(ring[1])], c = poly[size_t(ring[2])];
        if (std::abs(cross2(b - a, c - a)) > 1e-6f) out.push_back({ring[0], ring[1], ring[2]});
    }
    return out;
}

std::vector<Poly> convex_pieces(const Poly& poly) {
    std::vector<Poly> out;
    for (const auto& t : triangulate(poly)) out.push_back({poly[size_t(t[0])], poly[size_t(t[1])], poly[size_t(t[2])]});
    return out;
}

// Walks round the cutter, splitting off what lies outside each edge as a finished piece and
// passing the rest on to the next edge; what remains at the end lies inside the cutter and is
// discarded. Cutting the square 4..6 out of the square 0..10, starting with the edge at z = 4,
// leaves pieces of area 40, 24, 24 and 8, together 96 = 100 - 4. The pieces do not overlap,
// because each is cut from the remainder only.
void subtract_convex(std::vector<Poly>& pieces, const Poly& cutter) {
    if (cutter.size() < 3) return;
    Vec2 lo(1e30f), hi(-1e30f);
    for (Vec2 p : cutter) lo = glm::min(lo, p), hi = glm::max(hi, p);
    float orient = polygon_area(cutter) < 0 ? -1.0f : 1.0f;
    std::vector<Poly> out;
    for (Poly& piece : pieces) {
        Vec2 plo(1e30f), phi(-1e30f);
        for (Vec2 p : piece) plo = glm::min(plo, p), phi = glm::max(phi, p);
        const float slack = 0.02f;  // pieces that only touch stay whole
        if (plo.x >= hi.x - slack || phi.x <= lo.x + slack || plo.y >= hi.y - slack || phi.y <= lo.y + slack) {
            out.push_back(std::move(piece));
            continue;
        }
        Poly rest = piece;
        for (size_t i = 0; i < cutter.size() && rest.size() >= 3; ++i) {
            Vec2 a = cutter[i], b = cutter[(i + 1) % cutter.size()];
            Vec2 e = b - a;
            // Inward normal of a counter-clockwise polygon is to the left of its edges.
            Vec2 nin = Vec2(-e.y, e.x) * orient;
            float d = -glm::dot(nin, a);
            Poly outside = clip_half(rest, -nin, -d);
            // Slivers of up to 0.001 in area are thrown away, so repeated cuts do not pile up
            // needle-thin pieces.
            if (outside.size() >= 3 && std::abs(polygon_area(outside)) > 1e-3f) out.push_back(std::move(outside));
            rest = clip_half(rest, nin, d);
        }
    }
    pieces = std::move(out);
}

std::vector<std::pair<Vec2, Vec2>> polygon_boxes(const Poly& poly) {
    std::vector<std::pair<Vec2, Vec2>> out;
    if (poly.size() < 3) return out;
    std::vector<float> zs;
    for (Vec2 p : poly) zs.push_back(p.y);
    std::sort(zs.begin(), zs.end());
    zs.erase(std::unique(zs.begin(), zs.end(), [](float a, float b) { return std::abs(a - b) < 1e-3f; }), zs.end());
    for (size_t k = 0; k + 1 < zs.size(); ++k) {
        float z0 = zs[k], z1 = zs[k + 1], zm = (z0 + z1) * 0.5f;
        std::vector<float> xs;
        for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
            Vec2 a = poly[i], b = poly[j];
            // Only edges with ends on opposite sides of zm get here, so the divisor is not zero. A
            // closed outline crosses the line an even number of times, which is why the sorted
            // values can be read as enter and leave pairs.
            if ((a.y > zm) != (b.y > zm)) xs.push_back(a.x + (b.x - a.x) * (zm - a.y) / (b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i + 1 < xs.size(); i += 2) out.push_back({Vec2(xs[i], z0), Vec2(xs[i + 1], z1)});
    }
    return out;
}

}  // namespace kel::content::city
