/*
 * Builds triangle meshes from simple solids and lofted shells. Box, cylinder, ball and ring calls
 * break their shape into quad and tri calls, which take a rough outward direction and fix the
 * winding from it. With no edge limit set, tri stores three fresh vertices per triangle; with one,
 * faces go through tri_grid or quad_grid, where vertex merges corners and piece records indices.
 * Both paths fill the same position, normal, uv and per-submesh index lists, which build hands to
 * a Mesh. The edge limit acts on later calls only, so set it before the shapes it should cut.
 */
#include "content/templates/mesh_kit.h"

#include <algorithm>
#include <cmath>

namespace kel::content::kit {

// At least one index list exists even for a count of 0 or less, so submesh 0 is there from the
// start.
MeshBuilder::MeshBuilder(int submeshes) : tris_(size_t(std::max(1, submeshes))) {}

namespace {
// Planar mapping: good enough for flat paint and glow textures.
Vec2 planar_uv(Vec3 p, Vec3 n) { return std::abs(n.y) > 0.7f ? Vec2(p.x, p.z) : Vec2(p.x + p.z, p.y); }

Vec3 face_normal(Vec3 a, Vec3 b, Vec3 c, Vec3 outward) {
    Vec3 f = glm::cross(b - a, c - a);
    return normalized(glm::dot(f, outward) < 0 ? -f : f);
}
}  // namespace

int MeshBuilder::pieces(float length) const {
    // The small subtraction keeps rounding noise from adding a cut: with a limit of 0.25, lengths
    // 1.0 and 1.0001 both give 4 pieces, 1.1 gives 5. Beyond 256 pieces the cap wins and edges
    // exceed the limit.
    return max_edge_ > 0 ? std::clamp(int(std::ceil(length / max_edge_ - 1e-3f)), 1, 256) : 1;
}

uint32_t MeshBuilder::vertex(Vec3 p, Vec3 n) {
    // Corners within 0.1 mm and 2° of each other are one vertex.
    auto q = [](float x) { return uint64_t(int64_t(std::lround(x * 1e4f)) & 0x1fffff); };
    // Each axis keeps 21 bits of its position in 0.1 mm steps, so keys repeat about every 210 m.
    // Far-apart points can therefore land in one bucket, and the distance test below tells them
    // apart.
    uint64_t key = q(p.x) | q(p.y) << 21 | q(p.z) << 42;
    auto& same = shared_[key];
    // planar_uv switches projection at this same threshold. Two normals on either side of it may
    // be almost equal yet need different uvs, so such corners must stay separate.
    bool top = std::abs(n.y) > 0.7f;
    for (uint32_t i : same)
        if (glm::dot(n_[i], n) > 0.9994f && (std::abs(n_[i].y) > 0.7f) == top && sqr_magnitude(v_[i] - p) < 1e-8f)
            return i;
    auto i = uint32_t(v_.size());
    v_.push_back(p);
    n_.push_back(n);
    uv_.push_back(planar_uv(p, n));
    same.push_back(i);
    return i;
}

void MeshBuilder::piece(uint32_t a, uint32_t b, uint32_t c, Vec3 outward, int submesh) {
    Vec3 f = glm::cross(v_[b] - v_[a], v_[c] - v_[a]);
    // Slivers that the cutting leaves behind are dropped here; their corners may already be in the
    // vertex list, which does no harm to the indices.
    if (sqr_magnitude(f) < 1e-12f || submesh < 0) return;
    // Swaps indices and not vertices, since the corners may be shared with neighbouring pieces.
    if (glm::dot(f, outward) < 0) std::swap(b, c);
    if (size_t(submesh) >= tris_.size()) tris_.resize(size_t(submesh) + 1);
    tris_[size_t(submesh)].insert(tris_[size_t(submesh)].end(), {a, b, c});
}

// Cuts the triangle into n² pieces by walking rows of points from edge a–b towards c. For n = 2
// the rows hold 3, 2 and 1 points and give 3 + 1 = 4 pieces.
void MeshBuilder::tri_grid(Vec3 a, Vec3 b, Vec3 c, int n, Vec3 outward, int submesh) {
    if (sqr_magnitude(glm::cross(b - a, c - a)) < 1e-12f || submesh < 0) return;
    Vec3 nrm = face_normal(a, b, c, outward);
    const float k = 1.0f / float(n);
    // Row j holds n − j + 1 corners; the same expression on a shared edge gives the same point.
    std::vector<uint32_t> prev, row;
    for (int j = 0; j <= n; ++j) {
        row.clear();
        for (int i = 0; i + j <= n; ++i) row.push_back(vertex(a + (b - a) * (float(i) * k) + (c - a) * (float(j) * k), nrm));
        if (j > 0)
            for (size_t i = 0; i + 1 < prev.size(); ++i) {
                piece(prev[i], prev[i + 1], row[i], outward, submesh);
                // Every gap in the lower row has an upright piece; the inverted one beside it
                // needs a second point in the upper row, which the last gap lacks.
                if (i + 1 < row.size()) piece(prev[i + 1], row[i + 1], row[i], outward, submesh);
            }
        std::swap(prev, row);
    }
}

void MeshBuilder::quad_grid(Vec3 a, Vec3 b, Vec3 c, Vec3 d, int nu, int nv, Vec3 outward, int submesh) {
    if (submesh < 0) return;
    // Each point lies on the triangle a b c (u ≥ v) or a c d (u ≤ v), exactly where
    // the two triangles of the whole quad are; both formulas agree on the diagonal.
    Vec3 n1 = sqr_magnitude(glm::cross(b - a, c - a)) < 1e-12f ? Vec3(0) : face_normal(a, b, c, outward);
    // A zero normal marks a collapsed half. If only one half has collapsed, it borrows the other's
    // normal below, so the points lying on it still get a usable one; if both have, nothing is
    // drawn.
    Vec3 n2 = sqr_magnitude(glm::cross(c - a, d - a)) < 1e-12f ? Vec3(0) : face_normal(a, c, d, outward);
    if (n1 == Vec3(0) && n2 == Vec3(0)) return;
    if (n1 == Vec3(0)) n1 = n2;
    if (n2 == Vec3(0)) n2 = n1;
    auto at = [&](float u, float v) {
        // The weights add up to 1 in both halves. At u = 0.75, v = 0.25 the point is 0.25a + 0.5b
        // + 0.25c, and the corners (0,0), (1,0), (1,1), (0,1) give a, b, c, d.
        return u >= v ? a * (1 - u) + b * (u - v) + c * v : a * (1 - v) + c * u + d * (v - u);
    };
    // A convex polygon of (u, v) points lying in one half, as a fan.
    auto fan = [&](const std::vector<Vec2>& poly, Vec3 n) {
        if (poly.size() < 3) return;
        uint32_t first = vertex(at(poly[0].x, poly[0].y), n), prev = vertex(at(poly[1].x, poly[1].y), n);
        for (size_t k = 2; k < poly.size(); ++k) {
            uint32_t next = vertex(at(poly[k].x, poly[k].y), n);
            piece(first, prev, next, outward, submesh);
            prev = next;
        }
    };
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            float u0 = float(i) / float(nu), u1 = float(i + 1) / float(nu);
            float v0 = float(j) / float(nv), v1 = float(j + 1) / float(nv);
            const Vec2 cell[4] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
            // Corners exactly on the diagonal set neither flag, so a cell that merely touches it
            // counts as lying on one side.
            bool above = false, below = false;
            for (Vec2 c : cell) {
                above = above || c.x > c.y;
                below = below || c.x < c.y;
            }
            if (!(above && below)) {
                // Wholly on one triangle: two pieces, split like the quad itself.
                fan({cell[0], cell[1], cell[2]}, below ? n2 : n1);
                fan({cell[0], cell[2], cell[3]}, below ? n2 : n1);
                continue;
            }
            // The quad's diagonal (u = v) crosses the cell: cut it there, so each part
            // lies on its own triangle. The cut points are worked out the same way
            // from either cell that shares an edge.
            for (int side : {1, -1}) {
                // Collects the part of the cell on one side of the diagonal. With nu = 2, nv = 1
                // the first cell spans u 0 to 0.5 and v 0 to 1: side 1 gets the triangle (0,0),
                // (0.5,0), (0.5,0.5), side −1 the four points (0,0), (0.5,0.5), (0.5,1), (0,1).
                std::vector<Vec2> part;
                for (int k = 0; k < 4; ++k) {
                    Vec2 p = cell[k], q = cell[(k + 1) % 4];
                    float sp = float(side) * (p.x - p.y), sq = float(side) * (q.x - q.y);
                    // A corner on the diagonal belongs to both parts. The crossing test below is
                    // strict, so such a corner is not added again as a cut point.
                    if (sp >= 0) part.push_back(p);
                    if ((sp > 0 && sq < 0) || (sp < 0 && sq > 0)) {
                        Vec2 lo = p, hi = q;
                        if (hi.x < lo.x || (hi.x == lo.x && hi.y < lo.y)) std::swap(lo, hi);
                        // u − v changes linearly along the edge, and t is where it reaches zero.
                        // The two ends have opposite signs here, so the divisor cannot be zero.
                        float t = (lo.x - lo.y) / ((lo.x - lo.y) - (hi.x - hi.y));
                        part.push_back(lo + (hi - lo) * t);
                    }
                }
                fan(part, side > 0 ? n1 : n2);
            }
        }
}

void MeshBuilder::tri(Vec3 a, Vec3 b, Vec3 c, Vec3 outward, int submesh) {
    if (max_edge_ > 0) {
        // The longest side sets one count for all three: sides of 1.0, 0.6 and 0.5 with a limit of
        // 0.25 are each cut into 4.
        float longest = std::max({glm::length(b - a), glm::length(c - b), glm::length(a - c)});
        tri_grid(a, b, c, pieces(longest), outward, submesh);
        return;
    }
    Vec3 f = glm::cross(b - a, c - a);
    if (sqr_magnitude(f) < 1e-12f) return;  // degenerate: nothing to draw
    if (glm::dot(f, outward) < 0) {
        std::swap(b, c);
        // The normal has to turn together with the winding, or lighting and visible side would
        // disagree.
        f = -f;
    }
    if (submesh < 0) return;
    if (size_t(submesh) >= tris_.size()) tris_.resize(size_t(submesh) + 1);
    Vec3 n = normalized(f);
    auto base = uint32_t(v_.size());
    // Corners are never shared on this path, so each triangle keeps its own normal and looks flat.
    for (Vec3 p : {a, b, c}) {
        v_.push_back(p);
        n_.push_back(n);
        uv_.push_back(planar_uv(p, n));
    }
    auto& t = tris_[size_t(submesh)];
    t.insert(t.end(), {base, base + 1, base + 2});
}

void MeshBuilder::quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 outward, int submesh) {
    if (max_edge_ > 0) {
        // Opposite edges may differ in length; the longer one decides, so neither is cut too
        // coarsely. A quad that isn't flat folds along a–c in both modes.
        int nu = pieces(std::max(glm::length(b - a), glm::length(c - d)));
        int nv = pieces(std::max(glm::length(d - a), glm::length(c - b)));
        quad_grid(a, b, c, d, nu, nv, outward, submesh);
        return;
    }
    tri(a, b, c, outward, submesh);
    tri(a, c, d, outward, submesh);
}

void MeshBuilder::box(Vec3 c, Vec3 s, int submesh, Quat r) {
    Vec3 h = s * 0.5f;
    // Takes corner signs of ±1, scales them to half the size, rotates, then moves to the centre.
    // The outward directions turn by the same rotation, so the winding stays right at any angle.
    auto p = [&](float x, float y, float z) { return c + r * Vec3(x * h.x, y * h.y, z * h.z); };
    auto o = [&](Vec3 d) { return r * d; };
    quad(p(-1, -1, -1), p(-1, 1, -1), p(1, 1, -1), p(1, -1, -1), o({0, 0, -1}), submesh);
    quad(p(-1, -1, 1), p(-1, 1, 1), p(1, 1, 1), p(1, -1, 1), o({0, 0, 1}), submesh);
    quad(p(-1, -1, -1), p(-1, 1, -1), p(-1, 1, 1), p(-1, -1, 1), o({-1, 0, 0}), submesh);
    quad(p(1, -1, -1), p(1, 1, -1), p(1, 1, 1), p(1, -1, 1), o({1, 0, 0}), submesh);
    quad(p(-1, 1, -1), p(-1, 1, 1), p(1, 1, 1), p(1, 1, -1), o({0, 1, 0}), submesh);
    quad(p(-1, -1, -1), p(-1, -1, 1), p(1, -1, 1), p(1, -1, -1), o({0, -1, 0}), submesh);
}

void MeshBuilder::tapered_box(Vec3 c, Vec3 bs, Vec2 ts, float shift, int submesh) {
    float hy = bs.y * 0.5f;
    // Bottom corners back to front, then the top corners.
    float zt0 = c.z + shift - ts.y * 0.5f, zt1 = c.z + shift + ts.y * 0.5f;
    float zb0 = c.z - bs.z * 0.5f, zb1 = c.z + bs.z * 0.5f;
    // Corner i + 4 is the top corner over bottom corner i; the index lists passed to face below
    // rely on this order.
    Vec3 q[8] = {{-bs.x * 0.5f, c.y - hy, zb0}, {bs.x * 0.5f, c.y - hy, zb0}, {bs.x * 0.5f, c.y - hy, zb1},
                 {-bs.x * 0.5f, c.y - hy, zb1}, {-ts.x * 0.5f, c.y + hy, zt0}, {ts.x * 0.5f, c.y + hy, zt0},
                 {ts.x * 0.5f, c.y + hy, zt1},  {-ts.x * 0.5f, c.y + hy, zt1}};
    // Only x was written around zero above; y and z already include the centre.
    for (auto& p : q) p.x += c.x;
    Vec3 mid = c;
    auto face = [&](int a, int b, int cc, int d) {
        Vec3 centre = (q[a] + q[b] + q[cc] + q[d]) * 0.25f;
        // The direction from the box centre to the face centre serves as outward, so the centre
        // must lie inside the solid. That limits the shift to less than half of bs.z + ts.y: a
        // bottom 2 long and a top 1 long allow under 1.5 either way.
        quad(q[a], q[b], q[cc], q[d], centre - mid, submesh);
    };
    face(0, 1, 2, 3);  // bottom
    face(4, 5, 6, 7);  // top
    face(0, 1, 5, 4);  // back
    face(3, 2, 6, 7);  // front
    face(0, 3, 7, 4);  // left
    face(1, 2, 6, 5);  // right
}

void MeshBuilder::cylinder_x(Vec3 c, float r, float w, int segs, int submesh) {
    float hx = w * 0.5f;
    for (int i = 0; i < segs; ++i) {
        float a0 = 2 * kPi * float(i) / float(segs), a1 = 2 * kPi * float(i + 1) / float(segs);
        Vec3 d0(0, std::cos(a0), std::sin(a0)), d1(0, std::cos(a1), std::sin(a1));
        Vec3 p0 = c + d0 * r, p1 = c + d1 * r;
        // The sum of the two rim directions points through the middle of the segment. Its length
        // doesn't matter, but with 2 segments it would be near zero, so use at least 3.
        quad(p0 + Vec3(-hx, 0, 0), p1 + Vec3(-hx, 0, 0), p1 + Vec3(hx, 0, 0), p0 + Vec3(hx, 0, 0), d0 + d1, submesh);
        tri(c + Vec3(hx, 0, 0), p0 + Vec3(hx, 0, 0), p1 + Vec3(hx, 0, 0), {1, 0, 0}, submesh);
        tri(c - Vec3(hx, 0, 0), p0 - Vec3(hx, 0, 0), p1 - Vec3(hx, 0, 0), {-1, 0, 0}, submesh);
    }
}

void MeshBuilder::cylinder_y(Vec3 c, float r, float h, int segs, int submesh) {
    float hy = h * 0.5f;
    for (int i = 0; i < segs; ++i) {
        float a0 = 2 * kPi * float(i) / float(segs), a1 = 2 * kPi * float(i + 1) / float(segs);
        Vec3 d0(std::cos(a0), 0, std::sin(a0)), d1(std::cos(a1), 0, std::sin(a1));
        Vec3 p0 = c + d0 * r, p1 = c + d1 * r;
        quad(p0 - Vec3(0, hy, 0), p1 - Vec3(0, hy, 0), p1 + Vec3(0, hy, 0), p0 + Vec3(0, hy, 0), d0 + d1, submesh);
        tri(c + Vec3(0, hy, 0), p0 + Vec3(0, hy, 0), p1 + Vec3(0, hy, 0), {0, 1, 0}, submesh);
        tri(c - Vec3(0, hy, 0), p0 - Vec3(0, hy, 0), p1 - Vec3(0, hy, 0), {0, -1, 0}, submesh);
    }
}

// Unlike cylinder_y, c is the centre of the lower rim: the wall runs from c.y up to c.y + h,
// without caps.
void MeshBuilder::tube_y(Vec3 c, float r, float h, int segs, int submesh) {
    for (int i = 0; i < segs; ++i) {
        float a0 = 2 * kPi * float(i) / float(segs), a1 = 2 * kPi * float(i + 1) / float(segs);
        Vec3 d0(std::cos(a0), 0, std::sin(a0)), d1(std::cos(a1), 0, std::sin(a1));
        Vec3 p0 = c + d0 * r, p1 = c + d1 * r;
        quad(p0, p1, p1 + Vec3(0, h, 0), p0 + Vec3(0, h, 0), d0 + d1, submesh);
    }
}

void MeshBuilder::ring_y(Vec3 c, float inner, float outer, int segs, int submesh) {
    for (int i = 0; i < segs; ++i) {
        float a0 = 2 * kPi * float(i) / float(segs), a1 = 2 * kPi * float(i + 1) / float(segs);
        Vec3 d0(std::cos(a0), 0, std::sin(a0)), d1(std::cos(a1), 0, std::sin(a1));
        // An inner radius of 0 gives a full disc: the first two corners then coincide, and the
        // collapsed half of each quad is dropped.
        quad(c + d0 * inner, c + d1 * inner, c + d1 * outer, c + d0 * outer, {0, 1, 0}, submesh);
    }
}

void MeshBuilder::ball(Vec3 c, float r, int segs, int submesh) {
    // Half as many rings as segments keeps the facets roughly square; 8 segments give 4 rings, and
    // 4 segments give 2, an octahedron.
    int rings = std::max(2, segs / 2);
    for (int j = 0; j < rings; ++j) {
        float t0 = kPi * float(j) / float(rings), t1 = kPi * float(j + 1) / float(rings);
        for (int i = 0; i < segs; ++i) {
            float a0 = 2 * kPi * float(i) / float(segs), a1 = 2 * kPi * float(i + 1) / float(segs);
            auto p = [&](float t, float a) {
                return c + r * Vec3(std::sin(t) * std::cos(a), std::cos(t), std::sin(t) * std::sin(a));
            };
            Vec3 a = p(t0, a0), b = p(t0, a1), d = p(t1, a0), e = p(t1, a1);
            Vec3 out = (a + b + d + e) * 0.25f - c;
            // At the top pole a and b coincide and this triangle vanishes; at the bottom d and e
            // do, and the next one vanishes instead. Thus 8 segments give 48 triangles, not 64.
            tri(a, b, e, out, submesh);
            tri(a, e, d, out, submesh);
        }
    }
}

// Joins each station's six-point ring to the next with six panels, then closes both ends with
// fans. A single station yields only its two caps, and an empty list nothing.
void MeshBuilder::loft(const std::vector<Station>& st, LoftFaces f) {
    auto ring = [](const Station& s) {
        // bottom-left, shoulder-left, top-left, top-right, shoulder-right, bottom-right
        return std::vector<Vec3>{{-s.w_bottom, s.y_bottom, s.z}, {-s.w_shoulder, s.y_shoulder, s.z},
                                 {-s.w_top, s.y_top, s.z},       {s.w_top, s.y_top, s.z},
                                 {s.w_shoulder, s.y_shoulder, s.z}, {s.w_bottom, s.y_bottom, s.z}};
    };
    std::vector<std::vector<Vec3>> rings;
    for (const Station& s : st) rings.push_back(ring(s));
    // When faces are cut, a ring edge is cut alike at every station and a gap alike
    // on every edge, so neighbouring panels meet corner to corner.
    int around[6] = {1, 1, 1, 1, 1, 1};
    std::vector<int> along(st.size(), 1);
    for (size_t k = 0; k < rings.size(); ++k)
        for (int i = 0; i < 6; ++i) {
            int j = (i + 1) % 6;
            // The largest count over all stations wins. With a limit of 0.2, an edge 0.5 long at
            // one station and 0.9 at another needs 3 and 5 pieces, so it gets 5 everywhere.
            around[i] = std::max(around[i], pieces(glm::length(rings[k][size_t(j)] - rings[k][size_t(i)])));
            if (k + 1 < rings.size())
                along[k] = std::max(along[k], pieces(glm::length(rings[k + 1][size_t(i)] - rings[k][size_t(i)])));
        }
    // Ring edge i joins point i and i+1 (5 joins back to 0, the bottom).
    const int edge_face[6] = {f.lower_side, f.upper_side, f.top, f.upper_side, f.lower_side, f.bottom};
    for (size_t k = 0; k + 1 < st.size(); ++k) {
        const auto &a = rings[k], &b = rings[k + 1];
        Vec3 axis_a(0, (st[k].y_bottom + st[k].y_top) * 0.5f, st[k].z);
        Vec3 axis_b(0, (st[k + 1].y_bottom + st[k + 1].y_top) * 0.5f, st[k + 1].z);
        for (int i = 0; i < 6; ++i) {
            int j = (i + 1) % 6;
            Vec3 centre = (a[size_t(i)] + a[size_t(j)] + b[size_t(i)] + b[size_t(j)]) * 0.25f;
            Vec3 out = centre - (axis_a + axis_b) * 0.5f;
            out.z = 0;  // rings face sideways; the caps close the ends
            // A panel centred on the axis, such as the top of a shell with no height, has no
            // sideways direction, so up is used.
            if (sqr_magnitude(out) < 1e-8f) out = Vec3(0, 1, 0);
            if (max_edge_ > 0)
                quad_grid(a[size_t(i)], a[size_t(j)], b[size_t(j)], b[size_t(i)], around[i], along[k], out, edge_face[i]);
            else
                quad(a[size_t(i)], a[size_t(j)], b[size_t(j)], b[size_t(i)], out, edge_face[i]);
        }
    }
    // The empty test also protects front() and back() below.
    if (f.caps < 0 || st.empty()) return;
    for (int end = 0; end < 2; ++end) {
        const Station& s = end == 0 ? st.front() : st.back();
        auto r = ring(s);
        // The first station's cap faces −z and the last one's +z, which is why stations must come
        // in ascending z.
        Vec3 out(0, 0, end == 0 ? -1.0f : 1.0f);
        Vec3 c(0, (s.y_bottom + s.y_top) * 0.5f, s.z);
        if (max_edge_ > 0) {
            // One cut count for the whole fan, so its spokes are shared.
            float longest = 0;
            for (int i = 0; i < 6; ++i)
                longest = std::max({longest, glm::length(r[size_t(i)] - c), glm::length(r[size_t((i + 1) % 6)] - r[size_t(i)])});
            for (int i = 0; i < 6; ++i) tri_grid(c, r[size_t(i)], r[size_t((i + 1) % 6)], pieces(longest), out, f.caps);
            continue;
        }
        for (int i = 0; i < 6; ++i) tri(c, r[size_t(i)], r[size_t((i + 1) % 6)], out, f.caps);
    }
}

std::shared_ptr<Mesh> MeshBuilder::build(const char* name) {
    auto m = std::make_shared<Mesh>();
    m->name = name;
    m->set_vertices(v_);
    m->set_normals(n_);
    m->set_uv(uv_);
    // The count is set before the lists are filled. Submeshes without triangles are passed on too,
    // so material slots keep their numbers.
    m->set_submesh_count(int(tris_.size()));
    for (size_t i = 0; i < tris_.size(); ++i) m->set_triangles(tris_[i], int(i));
    m->recalculate_bounds();
    return m;
}

// Works on its own copy, so one set of stations can serve several sizes. Heights scale from y = 0:
// a bottom at 0.2 with sy = 1.5 rises to 0.3. A negative sz would reverse the z order that loft
// needs.
std::vector<Station> scaled(std::vector<Station> s, float sx, float sy, float sz) {
    for (auto& t : s) {
        t.z *= sz;
        t.y_bottom *= sy;
        t.y_shoulder *= sy;
        t.y_top *= sy;
        t.w_bottom *= sx;
        t.w_shoulder *= sx;
        t.w_top *= sx;
    }
    return s;
}

}  // namespace kel::content::kit
