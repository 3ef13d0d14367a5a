/*
 * Builds the city's scenery in a scene from a Layout: streets with pavements and markings, the
 * tunnel, blocks with buildings and trees, the harbour and its water, the land around and the city
 * walls. Most faces go into one CityBatch, which gathers visible triangles by material and tile
 * and solid ones by layer; finish() then makes objects of them. Moving water, triggers, tunnel
 * lights and portal signs become objects of their own on the way. Order matters: junction cuts are
 * worked out before streets are laid, and the streets record the areas they cover, which later
 * decide where ground and land are left out.
 */
#include "content/city/geometry.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "content/city/mesh_batch.h"
#include "content/city/query.h"
#include "engine/physics/collider.h"
#include "engine/physics/world.h"
#include "engine/render/light.h"
#include "engine/render/effects.h"
#include "engine/render/renderer.h"
#include <glm/gtc/matrix_transform.hpp>
#include "engine/core/component.h"
#include "engine/core/clock.h"
#include "game/fx/scrolling_uvs.h"
#include "game/fx/sinus_curve_modifier.h"
#include "game/vehicles/water_patch.h"

namespace kel::content::city {

namespace {

constexpr float kPiece = 8;            // longest street piece, metres
constexpr float kMarkAbove = 0.025f;   // road markings ride this high above the asphalt
constexpr float kLandY = -0.6f;        // the land plane below the city and round it
constexpr float kParapet = 1.0f;       // cutting and portal parapets above the ground
constexpr float kHorizon = 4000;

// Layout points lie on a plane whose second coordinate is the world's z, so p.y goes into z here
// and the height comes in separately. The same reading holds wherever a Vec2's y is used below.
Vec3 v3(Vec2 p, float y) { return {p.x, y, p.y}; }
// Texture coordinates taken from the world position, one texture unit per k metres. Faces built
// separately but with the same k line up across their seams, which coordinates counted from each
// piece's own corner would not do.
Vec2 uvxz(Vec3 p, float k) { return {p.x / k, p.z / k}; }

struct Interval {
    float a, b;
    // The ends count as outside. Callers test the midpoint of a street piece, and streets are
    // split at the interval ends, so one test answers for the whole piece.
    bool contains(float s) const { return s > a && s < b; }
};

bool inside_any(const std::vector<Interval>& v, float s) {
    for (const Interval& i : v)
        if (i.contains(s)) return true;
    return false;
}

// What each street leaves out near its junctions.
struct StreetCuts {
    std::vector<Interval> road;       // replaced by the junction patch
    std::vector<Interval> pave[2];    // 0 left, 1 right
    std::vector<Interval> capped[2];  // pavement ends facing a carriageway: kerb end caps
    // Stations where the street has to be split so that no piece straddles the end of an interval
    // above. An interval added without its ends in here would make the midpoint test drop or keep
    // too much.
    std::vector<float> breaks;
};

// The waved stretch of the harbour: near the city, where the swell shows. Its mesh
// is in units of kWaveUnit metres (the object is scaled up), so the waves'
// sines of the vertex coordinates come out as a long swell on a modest grid.
constexpr float kWaveUnit = 3.5f;      // metres per mesh unit: a swell about 22 m long
constexpr float kWaveSpacing = 5;      // metres between grid vertices
constexpr float kWaveHalfWidth = 240;  // metres either side of the middle of the harbour's mouth
constexpr float kWaveDepth = 340;      // metres out from the harbour's innermost edge
constexpr float kWaveHeight = 0.6f;   // metres, up and down
constexpr float kWaveSpeed = 1.1f;     // radians per second
const Vec2 kWaterDrift{0.011f, 0.017f};  // texture offset per second

// Good for one build(): covers_ and the batch gather data and are not cleared between runs. The
// scene, layout and look are held by reference, so they have to outlive the builder.
class Builder {
public:
    Builder(Scene& s, const Layout& l, const CityLook& look, float tile) : s_(s), l_(l), look_(look), b_(tile) {}

    CityGeometry build() {
        Scene::BuildScope scope(s_);
        g_.root = &s_.create("ciudad");
        // Has to come before the first street(), which indexes cuts_ by street number; the vector
        // gets its full size in here.
        find_cuts();
        // Streets also fill covers_, which blocks(), quays_and_piers() and land() read. Moving any
        // of those above this loop would leave ground lying across the roads.
        for (size_t i = 0; i < l_.streets.size(); ++i) street(int(i));
        for (const Junction& j : l_.junctions) junction(j);
        tunnel();
        blocks();
        quays_and_piers();
        water();
        land();
        city_walls();
        // Last, because it moves the mesh data out of the batch: a face added to the batch after
        // this gets no object.
        finish();
        return g_;
    }

private:
    Scene& s_;
    const Layout& l_;
    const CityLook& look_;
    CityBatch b_;
    CityGeometry g_;
    std::vector<StreetCuts> cuts_;
    // Plane rectangles a street piece covers, for cutting the ground polygons.
    struct Cover {
        Poly rect;
        float y;
    };
    std::vector<Cover> covers_;

    // ---- streets -----------------------------------------------------------------

    // Which sides of street a another street b reaches at a junction.
    std::array<bool, 2> sides_reached(const Street& a, float sa, const Street& b, float sb) {
        std::array<bool, 2> out{false, false};
        Vec2 c = street_point(a, sa), r = street_right(a, sa);
        float reach = a.width * 0.5f + 1;
        for (float ds : {-reach, reach}) {
            float s = sb + ds;
            if (s < 0 || s > b.length()) continue;
            // Positive means along a's right-hand vector, which matches the order used for
            // pavements: 0 left, 1 right.
            float side = glm::dot(street_point(b, s) - c, r);
            out[side > 0 ? 1 : 0] = true;
        }
        return out;
    }

    // Works out what each street omits at its crossings. Say A is 10 m wide and B 8 m with 2 m
    // pavements, the corner radius is 3, and they meet at A's station 100 and B's station 50. A
    // loses its road from 93 to 107 and its pavement from 94 to 106; B loses its road from 42 to
    // 58 and its pavement from 45 to 55.
    void find_cuts() {
        cuts_.assign(l_.streets.size(), {});
        for (const Junction& j : l_.junctions) {
            // junction() skips the same case. The two tests have to agree, or a road would be cut
            // with no patch laid in the gap, or patched where it was never cut.
            if (j.arms.size() != 2) continue;
            const JunctionArm &A = j.arms[0], &B = j.arms[1];
            const Street &sa = l_.streets[size_t(A.street)], &sb = l_.streets[size_t(B.street)];
            float ha = sa.width * 0.5f, hb = sb.width * 0.5f, m = j.corner_radius;
            StreetCuts &ca = cuts_[size_t(A.street)], &cb = cuts_[size_t(B.street)];
            ca.road.push_back({A.s - hb - m, A.s + hb + m});
            cb.road.push_back({B.s - ha - m, B.s + ha + m});
            // The first arm's pavement gives way to the second street and its pavement;
            // the second street's pavement runs on to the first one's kerb and fills the corners.
            auto reach_a = sides_reached(sa, A.s, sb, B.s);
            // Roles swapped: the sides of the second street that the first one reaches. A side
            // that is not reached, such as the far side of a T, keeps its pavement unbroken.
            auto reach_b = sides_reached(sb, B.s, sa, A.s);
            for (int k = 0; k < 2; ++k) {
                if (reach_a[size_t(k)]) ca.pave[k].push_back({A.s - hb - sb.pavement, A.s + hb + sb.pavement});
                if (reach_b[size_t(k)]) {
                    cb.pave[k].push_back({B.s - ha, B.s + ha});
                    cb.capped[k].push_back({B.s - ha, B.s + ha});
                }
            }
            // Every interval end used for this street goes in, so the pieces made by stations()
            // lie wholly inside or wholly outside each cut.
            for (float d : {-hb - m, -hb - sb.pavement, -hb, hb, hb + sb.pavement, hb + m}) ca.breaks.push_back(A.s + d);
            for (float d : {-ha - m, -ha, ha, ha + m}) cb.breaks.push_back(B.s + d);
        }
    }

    // Station breaks of a street: its points, profile, junction cuts, then no piece longer than kPiece.
    std::vector<float> stations(int si) {
        const Street& st = l_.streets[size_t(si)];
        std::vector<float> s = st.station;
        for (const ProfilePoint& p : st.profile) s.push_back(p.s);
        for (float b : cuts_[size_t(si)].breaks) s.push_back(b);
        // The covered stretch also needs exact ends, because tunnel pieces are sorted into roofed
        // and open by their midpoint.
        if (si == l_.tunnel.street) {
            s.push_back(l_.tunnel.covered_from);
            s.push_back(l_.tunnel.covered_to);
        }
        float len = st.length();
        // A cut near a street's end can reach past it. Clamping brings such breaks onto the end
        // itself, where the next steps merge them with the end station.
        for (float& x : s) x = std::clamp(x, 0.0f, len);
        std::sort(s.begin(), s.end());
        // Breaks closer than 5 cm become one, which avoids sliver pieces. A cut edge may therefore
        // sit up to that much off its computed place. Sorting has to come first, since unique
        // compares neighbours only.
        s.erase(std::unique(s.begin(), s.end(), [](float a, float b) { return std::abs(a - b) < 0.05f; }), s.end());
        std::vector<float> out;
        for (size_t i = 0; i + 1 < s.size(); ++i) {
            int n = std::max(1, int(std::ceil((s[i + 1] - s[i]) / kPiece)));
            for (int k = 0; k < n; ++k) out.push_back(s[i] + (s[i + 1] - s[i]) * float(k) / float(n));
        }
        // The inner loop leaves out the end of each gap because the next gap starts there; the
        // final station has no next gap and is added by hand.
        out.push_back(s.back());
        return out;
    }

    // A point on the street at station s, off metres to the right of the centre line (negative is
    // left) and above metres over the road surface.
    Vec3 P(const Street& st, float s, float off, float above = 0) { return street_point3(st, s, off, above); }

    // The lengthwise texture coordinate comes from the station, not from the piece, so the asphalt
    // runs on without a jump from one piece to the next. Across a 10 m road the other coordinate
    // goes from -1.25 to 1.25, centred on the middle line.
    void road_piece(const Street& st, float s0, float s1) {
        float h = st.width * 0.5f;
        Vec3 a = P(st, s0, -h), b = P(st, s1, -h), c = P(st, s1, h), d = P(st, s0, h);
        b_.quad(m_asphalt, kGroundLayer, a, b, c, d, axis::up, {-h / 4, s0 / 4}, {-h / 4, s1 / 4}, {h / 4, s1 / 4},
                {h / 4, s0 / 4});
    }

    // Makes the walking surface at kerb height and the kerb face below it. A street with no
    // pavement width yields nothing, not even a kerb. The outer face is asked for on piers, whose
    // pavement edge stands open to the air.
    void pavement_piece(const Street& st, float s0, float s1, int side, bool outer_face) {
        float h = st.width * 0.5f, w = st.pavement, k = st.kerb;
        if (w <= 0) return;
        // Turns side 0 or 1 into -1 or +1 along the street's right-hand vector. Offsets and face
        // directions are multiplied by it, so one piece of code serves both sides.
        float sg = side == 1 ? 1.0f : -1.0f;
        Vec3 a = P(st, s0, sg * h, k), b = P(st, s1, sg * h, k), c = P(st, s1, sg * (h + w), k), d = P(st, s0, sg * (h + w), k);
        b_.quad(m_pavement, kGroundLayer, a, b, c, d, axis::up, uvxz(a, 2), uvxz(b, 2), uvxz(c, 2), uvxz(d, 2));
        // Kerb face towards the road.
        Vec3 toward = -sg * v3(street_right(st, (s0 + s1) * 0.5f), 0);
        Vec3 a0 = P(st, s0, sg * h), b0 = P(st, s1, sg * h);
        b_.quad(m_kerb, kGroundLayer, a0, b0, b, a, toward, {s0 / 2, 0}, {s1 / 2, 0}, {s1 / 2, k / 2}, {s0 / 2, k / 2});
        if (outer_face) {
            Vec3 c0 = P(st, s1, sg * (h + w)), d0 = P(st, s0, sg * (h + w));
            b_.quad(m_kerb, kBuildingLayer, d0, c0, c, d, -toward, {s0 / 2, 0}, {s1 / 2, 0}, {s1 / 2, k / 2},
                    {s0 / 2, k / 2});
        }
    }

    // The end face of a pavement at station s, facing along `dir_sign` × the street direction.
    void pavement_cap(const Street& st, float s, int side, float dir_sign) {
        float h = st.width * 0.5f, w = st.pavement, k = st.kerb;
        if (w <= 0) return;
        float sg = side == 1 ? 1.0f : -1.0f;
        Vec3 a = P(st, s, sg * h), b = P(st, s, sg * (h + w)), c = P(st, s, sg * (h + w), k), d = P(st, s, sg * h, k);
        Vec3 f = dir_sign * v3(street_dir(st, s), 0);
        b_.quad(m_kerb, kGroundLayer, a, b, c, d, f, {0, 0}, {w / 2, 0}, {w / 2, k / 2}, {0, k / 2});
    }

    // off is the middle of the stripe, not its edge. The stripe is lifted by kMarkAbove so it does
    // not lie in the same plane as the asphalt, where the two would flicker.
    void marking(const Street& st, float s0, float s1, float off, float width, int mat) {
        float hw = width * 0.5f;
        Vec3 a = P(st, s0, off - hw, kMarkAbove), b = P(st, s1, off - hw, kMarkAbove), c = P(st, s1, off + hw, kMarkAbove),
             d = P(st, s0, off + hw, kMarkAbove);
        b_.quad(mat, -1, a, b, c, d, axis::up, {0, 0}, {0, 1}, {1, 1}, {1, 0});
    }

    void markings(const Street& st, float s0, float s1) {
        float h = st.width * 0.5f;
        // Dashes are counted from the start of the street, not of the piece, so a dash continues
        // across a piece boundary. For the piece from 7.75 to 15.5, the dash at 0 to 3 comes out
        // empty and is skipped, the one at 9 to 12 is drawn, and the next would start at 18, past
        // the end.
        auto dashed = [&](float off) {
            constexpr float dash = 3, period = 9;
            float k0 = std::floor(s0 / period);
            for (float k = k0; k * period < s1; k += 1) {
                float a = std::max(s0, k * period), b = std::min(s1, k * period + dash);
                // Drops dashes clipped to under 5 cm, and the ones whose clipped end lies before
                // their start.
                if (b > a + 0.05f) marking(st, a, b, off, 0.14f, m_marking);
            }
        };
        // Edge lines.
        marking(st, s0, s1, -h + 0.35f, 0.12f, m_marking);
        marking(st, s0, s1, h - 0.35f, 0.12f, m_marking);
        // The max keeps a street with zero lanes from dividing by zero; such a street gets its
        // edge lines and nothing else.
        float lw = st.width / float(std::max(1, st.lanes));
        for (int k = 1; k < st.lanes; ++k) {
            float off = -h + lw * float(k);
            // Only a two-way street with an even lane count has a line in the exact middle. On a
            // 12 m road with 4 lanes the lines fall at -3, 0 and 3: the middle one becomes a
            // double yellow and the others are dashed. With 3 lanes no line qualifies and both are
            // dashed.
            bool centre = !st.oneway && k * 2 == st.lanes;
            if (centre && st.lanes >= 4) {
                marking(st, s0, s1, off - 0.14f, 0.12f, m_marking_yellow);
                marking(st, s0, s1, off + 0.14f, 0.12f, m_marking_yellow);
            } else if (centre) {
                marking(st, s0, s1, off, 0.14f, m_marking_yellow);
            } else {
                dashed(off);
            }
        }
    }

    void zebra(const Street& st, float s0, float s1) {
        float h = st.width * 0.5f;
        // Bars are half a metre wide with half a metre between. On a 10 m road off runs from -4.2
        // to 3.8 in steps of 1, which gives nine bars, and the limit keeps the last one clear of
        // the road edge.
        for (float off = -h + 0.8f; off < h - 0.5f; off += 1.0f) marking(st, s0, s1, off + 0.25f, 0.5f, m_marking);
    }

    // Lays one street piece by piece, then adds what belongs to its cuts: kerb caps and crossings.
    // Road and pavement are tested apart because their cuts differ in length at the same junction.
    void street(int si) {
        const Street& st = l_.streets[size_t(si)];
        const StreetCuts& cut = cuts_[size_t(si)];
        bool tunnel_street = si == l_.tunnel.street;
        bool pier = st.kind == StreetKind::pier;
        std::vector<float> s = stations(si);
        float h = st.width * 0.5f;
        for (size_t i = 0; i + 1 < s.size(); ++i) {
            float s0 = s[i], s1 = s[i + 1], mid = (s0 + s1) * 0.5f;
            if (s1 - s0 < 0.01f) continue;
            bool covered = tunnel_street && mid > l_.tunnel.covered_from && mid < l_.tunnel.covered_to;
            // Roofed pieces go into their own batch group, so their meshes stay separate from
            // those at street level above them. The group is put back at the end of each turn, or
            // the pieces that follow would join the tunnel's meshes.
            if (covered) b_.set_group(1, 40);
            bool road = !inside_any(cut.road, mid);
            if (road) {
                road_piece(st, s0, s1);
                markings(st, s0, s1);
            }
            for (int side = 0; side < 2; ++side)
                if (!inside_any(cut.pave[side], mid)) pavement_piece(st, s0, s1, side, pier);
            float y = street_height(st, mid);
            float outer = h + st.pavement;
            Poly rect = {street_point(st, s0) - street_right(st, s0) * outer, street_point(st, s1) - street_right(st, s1) * outer,
                         street_point(st, s1) + street_right(st, s1) * outer, street_point(st, s0) + street_right(st, s0) * outer};
            // Recorded even where road or pavement is left out, so the ground is also opened under
            // junction patches. The height at the piece's middle goes along so that later cuts can
            // tell a street at ground level from one deep below.
            covers_.push_back({rect, y});
            if (tunnel_street) tunnel_piece(st, s0, s1);
            b_.set_group(0, 0);
        }
        // Kerb end caps where a pavement stops at a crossing carriageway, and at open ends.
        for (int side = 0; side < 2; ++side)
            for (const Interval& iv : cut.capped[side]) {
                // An interval that begins at the street's start or runs to its end has no pavement
                // beyond it, so there is no end face to close. The sign differs because the
                // pavement before the cut looks forward and the one after it looks back.
                if (iv.a > 0.05f) pavement_cap(st, iv.a, side, 1);
                if (iv.b < st.length() - 0.05f) pavement_cap(st, iv.b, side, -1);
            }
        // The head of a pier is an open end with no junction to produce a cap, so both sides are
        // closed here.
        if (pier)
            for (int side = 0; side < 2; ++side) pavement_cap(st, st.length(), side, 1);
        // Zebra crossings just outside every junction on this street.
        if (!pier && !tunnel_street)
            for (const Interval& iv : cut.road) {
                // A crossing is 3 m long and starts 1 m outside the road cut; for a cut from 93 to
                // 107 they lie at 89 to 92 and 108 to 111. With 6 m or less of street left beyond
                // the cut, none is drawn.
                if (iv.a > 6) zebra(st, iv.a - 4, iv.a - 1);
                if (iv.b < st.length() - 6) zebra(st, iv.b + 1, iv.b + 4);
            }
    }

    // Fills the hole that find_cuts() left in both roads. One street gets asphalt across the whole
    // square, the other gets the two short stretches between the square and where its own road
    // resumes, so the surfaces do not overlap.
    void junction(const Junction& j) {
        if (j.arms.size() != 2) return;
        // The crossing square is laid along the first arm; at a T that must be the
        // street that runs through, or the far half of the square is left open.
        auto ends_here = [&](const JunctionArm& a) {
            const Street& st = l_.streets[size_t(a.street)];
            return a.s < 0.05f || a.s > st.length() - 0.05f;
        };
        // Swapping is harmless to the cuts: each street's road cut is the other's half width plus
        // the corner radius, whichever arm is called first.
        bool swap = ends_here(j.arms[0]) && !ends_here(j.arms[1]);
        const JunctionArm &A = j.arms[swap ? 1 : 0], &B = j.arms[swap ? 0 : 1];
        const Street &sa = l_.streets[size_t(A.street)], &sb = l_.streets[size_t(B.street)];
        float ha = sa.width * 0.5f, hb = sb.width * 0.5f, m = j.corner_radius;
        auto strip = [&](const Street& st, float a, float b) {
            // At a T one of the short stretches lies beyond the street's end. Clamping shrinks it
            // to nothing and the length test drops it: for a street starting at the junction, -8
            // to -5 becomes 0 to 0.
            a = std::clamp(a, 0.0f, st.length());
            b = std::clamp(b, 0.0f, st.length());
            if (b - a < 0.05f) return;
            int n = std::max(1, int(std::ceil((b - a) / kPiece)));
            for (int k = 0; k < n; ++k) road_piece(st, a + (b - a) * float(k) / float(n), a + (b - a) * float(k + 1) / float(n));
        };
        strip(sa, A.s - hb - m, A.s + hb + m);
        strip(sb, B.s - ha - m, B.s - ha);
        strip(sb, B.s + ha, B.s + ha + m);
    }

    // ---- tunnel --------------------------------------------------------------------

    void tunnel_piece(const Street& st, float s0, float s1) {
        const Tunnel& t = l_.tunnel;
        float mid = (s0 + s1) * 0.5f;
        float W = st.width * 0.5f + st.pavement;
        float y0 = street_height(st, s0), y1 = street_height(st, s1);
        float ground = 0.15f;
        Vec3 r0 = v3(street_right(st, s0), 0), r1 = v3(street_right(st, s1), 0);
        Vec3 c0 = P(st, s0, 0), c1 = P(st, s1, 0);
        // Builds an inner wall at the outer edge of the pavement, facing the road. Bottom and top
        // are given for each end of the piece, so the wall can follow a sloping road while its
        // other edge stays level. The texture's height is world height over 4, which keeps courses
        // level on slopes.
        auto wall = [&](float sg, float bottom0, float bottom1, float top0, float top1, int mat, int layer) {
            Vec3 a = c0 + r0 * (sg * W), b = c1 + r1 * (sg * W);
            Vec3 facing = -sg * r0;
            b_.quad(mat, layer, Vec3(a.x, bottom0, a.z), Vec3(b.x, bottom1, b.z), Vec3(b.x, top1, b.z), Vec3(a.x, top0, a.z), facing,
                    {s0 / 4, bottom0 / 4}, {s1 / 4, bottom1 / 4}, {s1 / 4, top1 / 4}, {s0 / 4, top0 / 4});
        };
        float k = st.kerb;
        if (mid > t.covered_from && mid < t.covered_to) {
            // The ceiling keeps a constant clearance above the road, so it slopes with it. Walls
            // start at kerb height because the pavement meets them there.
            float top0 = y0 + t.clearance, top1 = y1 + t.clearance;
            for (float sg : {-1.0f, 1.0f}) wall(sg, y0 + k, y1 + k, top0, top1, m_tunnel_wall, kBuildingLayer);
            Vec3 a = c0 - r0 * W, b = c1 - r1 * W, c = c1 + r1 * W, d = c0 + r0 * W;
            a.y = d.y = top0;
            b.y = c.y = top1;
            b_.quad(m_tunnel_ceiling, kBuildingLayer, a, b, c, d, -axis::up, uvxz(a, 4), uvxz(b, 4), uvxz(c, 4), uvxz(d, 4));
            // The tube's top and sides, seen from the harbour floor.
            float th = 0.6f, Wo = W + 0.6f;
            Vec3 ao = c0 - r0 * Wo, bo = c1 - r1 * Wo, co = c1 + r1 * Wo, dO = c0 + r0 * Wo;
            ao.y = dO.y = top0 + th;
            bo.y = co.y = top1 + th;
            // The top is left out where it would come near or above the surface. With a clearance
            // of 5, a road at -6 puts it at -0.4 and it is drawn; a road at -5.5 puts it at 0.1
            // and it is not.
            if (top0 + th < ground - 0.2f)
                b_.quad(m_concrete, kBuildingLayer, ao, bo, co, dO, axis::up, uvxz(ao, 4), uvxz(bo, 4), uvxz(co, 4), uvxz(dO, 4));
            for (float sg : {-1.0f, 1.0f}) {
                Vec3 p = c0 + r0 * (sg * Wo), q = c1 + r1 * (sg * Wo);
                // The outer sides go down to the road or to half a metre below the sea bed,
                // whichever is higher, since anything deeper is hidden by the floor.
                float bot0 = std::max(y0, l_.water.bed - 0.5f), bot1 = std::max(y1, l_.water.bed - 0.5f);
                b_.quad(m_concrete, -1, Vec3(p.x, bot0, p.z), Vec3(q.x, bot1, q.z), Vec3(q.x, top1 + th, q.z),
                        Vec3(p.x, top0 + th, p.z), sg * r0, {s0 / 4, 0}, {s1 / 4, 0}, {s1 / 4, 1}, {s0 / 4, 1});
            }
        } else if (std::min(y0, y1) < -0.05f) {  // below the street level, not the block ground
            // Open cutting down to a portal: retaining walls and parapets.
            for (float sg : {-1.0f, 1.0f}) {
                // The lower wall follows the road at its foot and ends level with the ground; the
                // parapet stands on top of it in the same plane. The faces after these give the
                // parapet its thickness and its outer side.
                wall(sg, y0 + k, y1 + k, ground, ground, m_concrete, kBuildingLayer);
                wall(sg, ground, ground, ground + kParapet, ground + kParapet, m_concrete, kBuildingLayer);
                float th = 0.35f;
                Vec3 a = c0 + r0 * (sg * W), b = c1 + r1 * (sg * W), a2 = c0 + r0 * (sg * (W + th)), b2 = c1 + r1 * (sg * (W + th));
                float top = ground + kParapet;
                b_.quad(m_concrete, kBuildingLayer, Vec3(a.x, top, a.z), Vec3(b.x, top, b.z), Vec3(b2.x, top, b2.z),
                        Vec3(a2.x, top, a2.z), axis::up, {0, s0 / 4}, {0, s1 / 4}, {0.1f, s1 / 4}, {0.1f, s0 / 4});
                b_.quad(m_concrete, kBuildingLayer, Vec3(a2.x, ground, a2.z), Vec3(b2.x, ground, b2.z), Vec3(b2.x, top, b2.z),
                        Vec3(a2.x, top, a2.z), sg * r0, {s0 / 4, 0}, {s1 / 4, 0}, {s1 / 4, 0.25f}, {s0 / 4, 0.25f});
            }
        }
    }

    void tunnel() {
        const Tunnel& t = l_.tunnel;
        // A negative street number means the layout has no tunnel. The tunnel, lights and patches
        // pointers in the result then keep their initial values.
        if (t.street < 0) return;
        const Street& st = l_.streets[size_t(t.street)];
        // The extra 0.35 is the thickness of the cutting's parapets, so the headwall closes
        // against their outer faces and not only against the inner walls.
        float W = st.width * 0.5f + st.pavement + 0.35f;
        // Portal headwalls from the ceiling up to the parapet.
        for (float sp : {t.covered_from, t.covered_to}) {
            float y = street_height(st, sp) + t.clearance;
            float top = 0.15f + kParapet + 0.4f;
            float out = sp == t.covered_from ? -1.0f : 1.0f;  // away from the tunnel
            Vec3 dir = v3(street_dir(st, sp), 0), r = v3(street_right(st, sp), 0);
            Vec3 c = P(st, sp, 0);
            Vec3 a = c - r * W, b = c + r * W;
            b_.quad(m_concrete, kBuildingLayer, Vec3(a.x, y, a.z), Vec3(b.x, y, b.z), Vec3(b.x, top, b.z), Vec3(a.x, top, a.z),
                    dir * out, {0, y / 4}, {2 * W / 4, y / 4}, {2 * W / 4, top / 4}, {0, top / 4});
            // The top of the headwall runs 0.8 m back over the tunnel, hence the minus: out points
            // away from the covered stretch.
            Vec3 a2 = a - dir * (out * 0.8f), b2 = b - dir * (out * 0.8f);
            b_.quad(m_concrete, kBuildingLayer, Vec3(a.x, top, a.z), Vec3(b.x, top, b.z), Vec3(b2.x, top, b2.z),
                    Vec3(a2.x, top, a2.z), axis::up, {0, 0}, {1, 0}, {1, 0.2f}, {0, 0.2f});
            Object& sign = s_.create(out < 0 ? "rotulo_tunel_oeste" : "rotulo_tunel_este", g_.root);
            // Placed halfway up the headwall in world height, which is why c.y is taken off again,
            // and 5 cm in front so the letters do not sink into the concrete. With the ceiling at
            // -0.5 and the top at 1.55 the sign hangs at 0.525.
            sign.set_position(c + Vec3(0, (y + top) * 0.5f - c.y, 0) + dir * (out * 0.05f));
            sign.set_rotation(look_rotation(-dir * out));
            auto& tm = sign.add<TextMesh>();
            tm.text = "TUNEL DEL PUERTO";
            tm.character_size = 0.09f;
            tm.font_size = 48;
            tm.bold = true;
            tm.color = look_.night ? Color(1, 0.85f, 0.4f, 1) : Color(0.95f, 0.95f, 0.9f, 1);
            tm.cast_shadows = false;
        }

        // The volume tagged "tunel" and the lights the car sensors switch.
        g_.tunel = &s_.create("tunel", g_.root);
        g_.tunel->tag = "tunel";
        g_.tunel->layer = kTriggerLayer;
        g_.tunel->set_position(t.trigger.center);
        auto& tc = g_.tunel->add<BoxCollider>();
        tc.size = t.trigger.size;
        tc.is_trigger = true;

        // The lights are children of this one object, so a holder of its pointer can reach the
        // whole set at once.
        g_.luces_tunel = &s_.create("Luces_tunel_map", g_.root);
        // One lamp mesh is shared by the fixtures; only their placement differs.
        auto fixture = Mesh::box(Vec3(0.5f, 0.12f, 1.4f));
        for (size_t i = 0; i < t.lights.size(); ++i) {
            Object& o = s_.create("luz_tunel_" + std::to_string(i), g_.luces_tunel);
            o.set_position(t.lights[i]);
            auto& L = o.add<Light>();
            L.type = LightType::point;
            L.color = Color(1, 0.78f, 0.5f, 1);
            L.intensity = 3;
            L.range = 19;
            Object& f = s_.create("lampara", &o);
            f.set_local_position({0, 0.22f, 0});
            f.set_rotation(look_rotation(Vec3(1, 0, 0)));
            f.add<MeshFilter>(fixture);
            auto& mr = f.add<MeshRenderer>();
            mr.set_shared_material(look_.city[m_tunnel_lamp]);
            mr.cast_shadows = false;
        }

        // Water patches: the stretch under the basin and both portals.
        g_.parches = &s_.create("parches_agua", g_.root);
        auto patch = [&](Vec3 c, Vec3 size) {
            Object& p = s_.create("parche_agua", g_.parches);
            p.layer = kTriggerLayer;
            p.set_position(c);
            auto& bc = p.add<BoxCollider>();
            bc.size = size;
            bc.is_trigger = true;
            p.add<game::parche_agua>();
        };
        // The tunnel's trigger box serves as the measure of its extent in x and z. Its height and
        // vertical centre are reused for the patches under the basin.
        Vec3 c = t.trigger.center, sz = t.trigger.size;
        std::vector<std::pair<Vec2, Vec2>> basin = polygon_boxes(l_.water.polygon);
        for (const auto& [lo, hi] : basin) {
            // The tunnel's crossing of each water box.
            float x0 = std::max(lo.x, c.x - sz.x * 0.5f), x1 = std::min(hi.x, c.x + sz.x * 0.5f);
            float z0 = std::max(lo.y, c.z - sz.z * 0.5f), z1 = std::min(hi.y, c.z + sz.z * 0.5f);
            // Keeps overlaps of more than a metre both ways. A trigger from x -100 to 100 and a
            // water box from 40 to 300 overlap from 40 to 100, giving a patch 60 m long centred at
            // 70. Boxes that miss the tunnel give a negative length and drop out here.
            if (x1 - x0 > 1 && z1 - z0 > 1) patch(Vec3((x0 + x1) * 0.5f, c.y, (z0 + z1) * 0.5f), Vec3(x1 - x0, sz.y, z1 - z0));
        }
        // Lifting the 6 m high box by 2.5 m makes it reach from half a metre below the portal's
        // position to 5.5 m above.
        for (const Portal& p : t.portals) patch(p.pos + Vec3(0, 2.5f, 0), Vec3(6, 6, sz.z));
    }

    // ---- blocks and buildings --------------------------------------------------------

    // Ground polygon at height y, minus the streets at its level and the given cutters.
    void ground_polygon(const Poly& poly, float y, int mat, float uv_scale, const std::vector<const Poly*>& minus = {}) {
        std::vector<Poly> pieces = convex_pieces(poly);
        for (const Cover& c : covers_)
            if (std::abs(c.y - y) < 1.0f) subtract_convex(pieces, c.rect);
        for (const Poly* m : minus)
            for (const Poly& t : convex_pieces(*m)) subtract_convex(pieces, t);
        for (const Poly& p : pieces)
            for (size_t i = 1; i + 1 < p.size(); ++i) {
                Vec3 a = v3(p[0], y), b = v3(p[i], y), c = v3(p[i + 1], y);
                b_.tri(mat, kGroundLayer, a, b, c, axis::up, uvxz(a, uv_scale), uvxz(b, uv_scale), uvxz(c, uv_scale));
            }
    }

    // Raises one wall per footprint edge with a parapet above it, then the roof, and on tall
    // buildings a box on top. The seed settles the facade's texture offsets, so the same layout
    // gives the same look on each build.
    void building(const Building& bd, float ground, uint32_t seed) {
        int style = facade_style(bd.style);
        int mat = m_facade_first + style;
        const Poly& fp = bd.footprint;
        if (fp.size() < 3) return;
        float top = ground + bd.height;
        bool ccw = polygon_area(fp) > 0;
        FacadeUv uv(seed);
        for (size_t i = 0; i < fp.size(); ++i) {
            Vec2 a = fp[i], b = fp[(i + 1) % fp.size()];
            Vec2 e = b - a;
            float len = glm::length(e);
            if (len < 0.01f) continue;
            // The outward normal depends on which way the footprint is listed. In a
            // counter-clockwise square the edge from (0,0) to (10,0) gives (0,-1), which points
            // away from the inside; the other order needs the opposite sign.
            Vec2 out2 = ccw ? Vec2(e.y, -e.x) / len : Vec2(-e.y, e.x) / len;
            Vec3 out = v3(out2, 0);
            FacadeUv::Wall w = uv.next_wall(len, bd.height);
            Color lo(1, 1, 1, 1), hi(1, 1, 1, 1);
            if (look_.night) {
                // At night the walls are shaded by hand: 0.82 for those turned away from a fixed
                // direction, rising to 1 for those facing it. The upper corners are darker and
                // slightly bluer, so a wall fades towards the roof.
                float face = 0.82f + 0.18f * std::max(0.0f, glm::dot(out2, glm::normalize(Vec2(-0.4f, 0.75f))));
                lo = Color(face, face, face, 1);
                hi = Color(face * 0.8f, face * 0.82f, face * 0.9f, 1);
            }
            Vec3 A = v3(a, ground), B = v3(b, ground), C = v3(b, top), D = v3(a, top);
            // The middle of the wall picks the tile. Going to the mesh directly, and not through
            // quad() on the batch, is what gives access to the colours below, and is also why the
            // solid face has to be added separately.
            MeshData& md = b_.visual(mat, (A + C) * 0.5f);
            md.quad(A, B, C, D, out, {w.u0, w.v0}, {w.u1, w.v0}, {w.u1, w.v1}, {w.u0, w.v1});
            // Tint per vertex: the quad's last four colours.
            auto& col = md.c;
            // Relies on quad() having just appended four vertices in the order A, B, C, D: the
            // first two are at the foot and get lo, the last two at the top and get hi. Another
            // face added in between would be tinted instead.
            col[col.size() - 4] = lo, col[col.size() - 3] = lo, col[col.size() - 2] = hi, col[col.size() - 1] = hi;
            b_.solid(kBuildingLayer).quad(A, B, C, D);
            // Parapet round the roof.
            float pt = top + 0.7f;
            Vec2 ia = a - out2 * 0.3f, ib = b - out2 * 0.3f;
            b_.quad(m_concrete, kBuildingLayer, D, C, v3(b, pt), v3(a, pt), out, {0, 0}, {len / 4, 0}, {len / 4, 0.2f}, {0, 0.2f});
            b_.quad(m_concrete, -1, v3(ia, top), v3(ib, top), v3(ib, pt), v3(ia, pt), -out, {0, 0}, {len / 4, 0}, {len / 4, 0.2f},
                    {0, 0.2f});
            b_.quad(m_concrete, -1, v3(a, pt), v3(b, pt), v3(ib, pt), v3(ia, pt), axis::up, {0, 0}, {len / 4, 0}, {len / 4, 0.1f},
                    {0, 0.1f});
        }
        // Footprints may be concave, so a plain fan would spill outside; triangulate() gives
        // corner indices that stay within the outline.
        for (const auto& t : triangulate(fp)) {
            Vec3 a = v3(fp[size_t(t[0])], top), b = v3(fp[size_t(t[1])], top), c = v3(fp[size_t(t[2])], top);
            b_.tri(m_roof, kGroundLayer, a, b, c, axis::up, uvxz(a, 6), uvxz(b, 6), uvxz(c, 6));
        }
        // A plant room on the taller roofs.
        if (bd.height > 22) {
            Vec2 lo(1e9f), hi(-1e9f);
            for (Vec2 p : fp) lo = glm::min(lo, p), hi = glm::max(hi, p);
            // Half the size is 18 % of the footprint's bounding box, so the room covers 36 % each
            // way: 7.2 by 10.8 m on a 20 by 30 m building. It is 3 m high and its centre is raised
            // 1.5 m so that it stands on the roof.
            Vec2 c = (lo + hi) * 0.5f, hs = (hi - lo) * 0.18f;
            Mat4 m = glm::translate(Mat4(1.0f), v3(c, top + 1.5f)) * glm::scale(Mat4(1.0f), Vec3(hs.x * 2, 3, hs.y * 2));
            b_.visual(m_concrete, v3(c, top)).append(*unit_box(), m);
        }
    }

    static const std::shared_ptr<Mesh>& unit_box() {
        static auto m = Mesh::box(Vec3(1));
        return m;
    }

    void trees(const Block& bl) {
        static auto trunk = Mesh::cylinder(0.22f, 2.8f, 7);
        static auto crown = Mesh::sphere(2.3f, 9, 6);
        uint32_t k = 0;
        for (Vec2 t : bl.trees) {
            // Scatters sizes between 0.85 and 1.15 from the tree's number in the block, using
            // unsigned wrap-around instead of a random generator. Tree 0 gets 0.85 and tree 1
            // about 1.08, on every build.
            float sc = 0.85f + 0.3f * float((k++ * 2654435761u) % 1000) / 1000.0f;
            Vec3 base = v3(t, bl.ground);
            // Meshes are centred on their middle, so the 2.8 m trunk is raised by half its scaled
            // height to stand on the ground. The crown is placed low enough to hide the trunk's
            // top. Only the trunk is made solid.
            Mat4 mt = glm::translate(Mat4(1.0f), base + Vec3(0, 1.4f * sc, 0)) * glm::scale(Mat4(1.0f), Vec3(sc));
            b_.visual(m_trunk, base).append(*trunk, mt);
            b_.solid(kBuildingLayer).append(*trunk, mt);
            Mat4 mc = glm::translate(Mat4(1.0f), base + Vec3(0, 4.4f * sc, 0)) * glm::scale(Mat4(1.0f), Vec3(sc, sc * 1.15f, sc));
            b_.visual(m_crown, base).append(*crown, mc);
        }
    }

    void blocks() {
        uint32_t seed = 17;
        for (const Block& bl : l_.blocks) {
            int mat = bl.kind == BlockKind::park ? m_grass : bl.kind == BlockKind::plaza ? m_plaza : m_courtyard;
            ground_polygon(bl.footprint, bl.ground, mat, bl.kind == BlockKind::plaza ? 4.0f : 6.0f);
            // The seed moves on with each building, so neighbours differ. It depends on the order
            // of blocks and buildings: inserting one changes the facades of those after it.
            for (const Building& bd : bl.buildings) building(bd, bl.ground, seed = seed * 1103515245u + 12345u);
            trees(bl);
        }
        // Ground over the roofed tunnel, where the quays do not already lie.
        std::vector<const Poly*> quays;
        for (const Quay& q : l_.quays) quays.push_back(&q.polygon);
        // The roof's height matches the top of the cutting walls. The quays are handed over as
        // cutters because they bring their own surface, and two at nearly the same height would
        // flicker.
        for (const auto& r : l_.tunnel.roof) ground_polygon(r, 0.15f, m_courtyard, 6, quays);
    }

    // ---- harbour -------------------------------------------------------------------------

    // A vertical wall along a plane polyline from `top` down to `bottom`, facing `facing_side` (+1 right of travel).
    void drop_wall(Vec2 a, Vec2 b, float top, float bottom, Vec2 facing, int mat, int layer) {
        float len = glm::length(b - a);
        if (len < 0.01f) return;
        // In pieces, so each lands in its own tile.
        int n = std::max(1, int(std::ceil(len / 25)));
        for (int k = 0; k < n; ++k) {
            float t0 = float(k) / float(n), t1 = float(k + 1) / float(n);
            Vec2 p = a + (b - a) * t0, q = a + (b - a) * t1;
            float u0 = len * t0 / 4, u1 = len * t1 / 4;
            b_.quad(mat, layer, v3(p, bottom), v3(q, bottom), v3(q, top), v3(p, top), v3(facing, 0), {u0, bottom / 4},
                    {u1, bottom / 4}, {u1, top / 4}, {u0, top / 4});
        }
    }

    // Unit normal of segment a→b pointing into the water.
    Vec2 towards_water(Vec2 a, Vec2 b) {
        Vec2 e = glm::normalize(b - a), n(e.y, -e.x), m = (a + b) * 0.5f;
        return point_in_polygon(l_.water.polygon, m + n * 0.5f) ? n : -n;
    }

    void quays_and_piers() {
        for (const Quay& q : l_.quays) {
            ground_polygon(q.polygon, q.deck, m_quay, 4);
            for (size_t i = 0; i + 1 < q.edge.size(); ++i)
                drop_wall(q.edge[i], q.edge[i + 1], q.deck, l_.water.bed - 0.5f, towards_water(q.edge[i], q.edge[i + 1]),
                          m_quay_wall, kBuildingLayer);
        }
        static auto pile = Mesh::cylinder(0.3f, 1, 8);
        for (const Pier& p : l_.piers) {
            const Poly& poly = p.polygon;
            // Only the sides and the underside are made from the pier's polygon, as a slab 0.7 m
            // thick hanging below deck height.
            float under = p.deck - 0.7f;
            bool ccw = polygon_area(poly) > 0;
            for (size_t i = 0; i < poly.size(); ++i) {
                Vec2 a = poly[i], b = poly[(i + 1) % poly.size()], e = glm::normalize(b - a);
                Vec2 out = ccw ? Vec2(e.y, -e.x) : Vec2(-e.y, e.x);
                // The side against the quay is hidden; every open side gets its face.
                if (!point_in_polygon(l_.water.polygon, (a + b) * 0.5f + out * 0.5f)) continue;
                drop_wall(a, b, p.deck, under, out, m_pier_deck, kBuildingLayer);
            }
            for (const auto& t : triangulate(poly)) {
                Vec3 a = v3(poly[size_t(t[0])], under), b = v3(poly[size_t(t[1])], under), c = v3(poly[size_t(t[2])], under);
                b_.tri(m_pier_deck, -1, a, b, c, -axis::up, uvxz(a, 4), uvxz(b, 4), uvxz(c, 4));
            }
            // Piles in pairs along the deck.
            Vec2 lo(1e9f), hi(-1e9f);
            for (Vec2 q : poly) lo = glm::min(lo, q), hi = glm::max(hi, q);
            bool along_z = hi.y - lo.y > hi.x - lo.x;
            float len = along_z ? hi.y - lo.y : hi.x - lo.x;
            float h = l_.water.bed - under;
            // Starts half a spacing in, so the ends stay clear: a 40 m pier with a spacing of 6
            // gets pairs at 3, 9 and so on up to 39. The spacing has to be positive, or the loop
            // would not end.
            for (float d = p.pile_spacing * 0.5f; d < len; d += p.pile_spacing)
                for (float side : {0.6f, -0.6f}) {
                    // The sign of side picks the edge: 0.6 in from the low edge, or 0.6 in from
                    // the high one. Places that are not over water, such as where the pier joins
                    // the quay, get no pile.
                    Vec2 c = along_z ? Vec2(side > 0 ? lo.x + side : hi.x + side, lo.y + d) : Vec2(lo.x + d, side > 0 ? lo.y + side : hi.y + side);
                    if (!point_in_polygon(l_.water.polygon, c)) continue;
                    // h is negative, as it leads from the underside down to the bed. Half of it
                    // gives the middle, and its negation stretches the 1 m cylinder: underside 0.3
                    // and bed -6 give a middle of -2.85 and a length of 6.3.
                    Mat4 m = glm::translate(Mat4(1.0f), v3(c, under + h * 0.5f)) * glm::scale(Mat4(1.0f), Vec3(1, -h, 1));
                    b_.visual(m_pile, v3(c, 0)).append(*pile, m);
                    b_.solid(kBuildingLayer).append(*pile, m);
                }
        }
        // A little lighthouse off the longest pier head.
        if (auto lh = lighthouse_position(l_)) {
            lighthouse_ = *lh;
            static auto tower = Mesh::cylinder(1.6f, 1, 14);
            float h = 14;
            Mat4 m = glm::translate(Mat4(1.0f), lighthouse_ + Vec3(0, (h + l_.water.bed) * 0.5f, 0)) *
                     glm::scale(Mat4(1.0f), Vec3(1, h - l_.water.bed, 1));
            b_.visual(m_quay_wall, lighthouse_).append(*tower, m);
            b_.solid(kBuildingLayer).append(*tower, m);
            for (int band = 0; band < 3; ++band) {
                // The bands reuse the tower's mesh, 3 % wider, so that they stand about 5 cm proud
                // of it and do not share its surface. Their middles are 4 m apart.
                Mat4 mb = glm::translate(Mat4(1.0f), lighthouse_ + Vec3(0, 3.0f + 4.0f * float(band), 0)) *
                          glm::scale(Mat4(1.0f), Vec3(1.03f, 1.6f, 1.03f));
                b_.visual(m_marking_yellow, lighthouse_).append(*tower, mb);
            }
        }
    }

    void water() {
        const Water& w = l_.water;
        // Surface (the sea runs on to the horizon) and floor.
        Object& wv = s_.create("agua_visual", g_.root);
        wv.layer = kWaterLayer;
        MeshData md;
        auto add_poly = [&](const Poly& p, float y, MeshData& m, float k) {
            for (const auto& t : triangulate(p)) {
                Vec3 a = v3(p[size_t(t[0])], y), b = v3(p[size_t(t[1])], y), c = v3(p[size_t(t[2])], y);
                m.tri(a, b, c, axis::up, uvxz(a, k), uvxz(b, k), uvxz(c, k));
            }
        };
        Vec2 lo(1e9f), hi(-1e9f);
        for (Vec2 p : w.polygon) lo = glm::min(lo, p), hi = glm::max(hi, p);
        // Three rectangles round the harbour's bounding box: beyond it, to its left and to its
        // right. The fourth side is where the city lies, so no sea is laid there.
        std::vector<Poly> sea = {{{-kHorizon, hi.y}, {kHorizon, hi.y}, {kHorizon, kHorizon}, {-kHorizon, kHorizon}},
                                 {{-kHorizon, lo.y}, {lo.x, lo.y}, {lo.x, hi.y}, {-kHorizon, hi.y}},
                                 {{hi.x, lo.y}, {kHorizon, lo.y}, {kHorizon, hi.y}, {hi.x, hi.y}}};
        // Only where the harbour polygon does not reach (it may already cover its own box).
        std::vector<Poly> extra;
        for (const Poly& p : sea) {
            std::vector<Poly> pcs = {p};
            for (const Poly& t : convex_pieces(w.polygon)) subtract_convex(pcs, t);
            extra.insert(extra.end(), pcs.begin(), pcs.end());
        }
        // The harbour, less the waved boxes near the city (they are drawn on their own).
        std::vector<std::pair<Vec2, Vec2>> waved;
        {
            float mid = 0;
            std::vector<std::pair<Vec2, Vec2>> boxes = polygon_boxes(w.polygon);
            // The middle of the first box stands in for the middle of the whole harbour, so the
            // order in which polygon_boxes() returns its boxes settles where the waves lie.
            if (!boxes.empty()) mid = (boxes.front().first.x + boxes.front().second.x) * 0.5f;
            for (auto [a, b] : boxes) {
                a = glm::max(a, Vec2(mid - kWaveHalfWidth, lo.y));
                b = glm::min(b, Vec2(mid + kWaveHalfWidth, lo.y + kWaveDepth));
                // Boxes trimmed to less than two grid cells either way are left as still water.
                // Trimming can also turn a box inside out, with a negative size, and the same test
                // drops it.
                if (b.x - a.x >= 2 * kWaveSpacing && b.y - a.y >= 2 * kWaveSpacing) waved.emplace_back(a, b);
            }
        }
        if (waved.empty()) {
            add_poly(w.polygon, w.level, md, 14);
        } else {
            std::vector<Poly> pieces = convex_pieces(w.polygon);
            // The still surface has to be opened under the waved boxes, or it would show through
            // wherever the swell dips below it.
            for (const auto& [a, b] : waved) subtract_convex(pieces, {{a.x, a.y}, {b.x, a.y}, {b.x, b.y}, {a.x, b.y}});
            for (const Poly& p : pieces)
                for (size_t i = 1; i + 1 < p.size(); ++i) {
                    Vec3 a = v3(p[0], w.level), b = v3(p[i], w.level), c = v3(p[i + 1], w.level);
                    md.tri(a, b, c, axis::up, uvxz(a, 14), uvxz(b, 14), uvxz(c, 14));
                }
        }
        for (const Poly& p : extra) {
            // Horizon pieces sit a little lower so their seam with the harbour never flickers.
            for (size_t i = 1; i + 1 < p.size(); ++i) {
                Vec3 a = v3(p[0], w.level - 0.01f), b = v3(p[i], w.level - 0.01f), c = v3(p[i + 1], w.level - 0.01f);
                md.tri(a, b, c, axis::up, uvxz(a, 14), uvxz(b, 14), uvxz(c, 14));
            }
        }
        wv.add<MeshFilter>(md.to_mesh("agua"));
        auto& wr = wv.add<MeshRenderer>();
        wr.set_shared_material(look_.city[m_water]);
        wr.cast_shadows = false;
        // The waved mesh gets the same drift and the same 14 m texture scale; if either differed,
        // the pattern would break along the boxes' edges.
        wv.add<game::ScrollingUVs>().uvAnimationRate = kWaterDrift;  // the harbour is never still
        g_.visual_triangles += md.triangle_count();
        ++g_.mesh_objects;
        if (!waved.empty()) waves(waved, w.level);

        for (const auto& t : triangulate(w.polygon)) {
            Vec3 a = v3(w.polygon[size_t(t[0])], w.bed), b = v3(w.polygon[size_t(t[1])], w.bed), c = v3(w.polygon[size_t(t[2])], w.bed);
            // The harbour's floor is given a solid layer, while the floor further out is passed -1
            // in its place.
            b_.tri(m_seabed, kBuildingLayer, a, b, c, axis::up, uvxz(a, 8), uvxz(b, 8), uvxz(c, 8));
        }
        for (const Poly& p : extra)
            for (size_t i = 1; i + 1 < p.size(); ++i) {
                Vec3 a = v3(p[0], w.bed), b = v3(p[i], w.bed), c = v3(p[i + 1], w.bed);
                b_.tri(m_seabed, -1, a, b, c, axis::up, uvxz(a, 8), uvxz(b, 8), uvxz(c, 8));
            }

        // The trigger tagged "agua" from the floor to just above the surface, and the layer-4 surface.
        g_.agua = &s_.create("agua", g_.root);
        g_.agua->tag = "agua";
        g_.agua->layer = kTriggerLayer;
        g_.water_surface = &s_.create("superficie_agua", g_.root);
        g_.water_surface->layer = kWaterLayer;
        for (const auto& [a, b] : polygon_boxes(w.polygon)) {
            auto& t = g_.agua->add<BoxCollider>();
            float top = w.level + 0.3f;
            // With the surface at -1 and the bed at -6, the box reaches up to -0.7, so its centre
            // is -3.35 and its height 5.3. A polygon of several boxes gives several colliders on
            // the same object.
            t.center = Vec3((a.x + b.x) * 0.5f, (top + w.bed) * 0.5f, (a.y + b.y) * 0.5f);
            t.size = Vec3(b.x - a.x, top - w.bed, b.y - a.y);
            t.is_trigger = true;
            // A thin sheet whose top is the surface; a trigger, so wheels and bodies pass through it.
            auto& s = g_.water_surface->add<BoxCollider>();
            s.center = Vec3((a.x + b.x) * 0.5f, w.level - 0.1f, (a.y + b.y) * 0.5f);
            s.size = Vec3(b.x - a.x, 0.2f, b.y - a.y);
            s.is_trigger = true;
        }
    }

    // A grid over each box that the swell moves. On the layer rays pass through:
    // its trigger (which the waving keeps on the moving surface) is met by no
    // ray, and the floaters keep to the still surface below.
    void waves(const std::vector<std::pair<Vec2, Vec2>>& boxes, float level) {
        auto mesh = std::make_shared<Mesh>();
        mesh->name = "agua_olas";
        std::vector<Vec3> v;
        std::vector<Vec2> uv;
        std::vector<uint32_t> t;
        for (const auto& [a, b] : boxes) {
            // Rounds to whole cells, so the spacing is close to 5 m and the grid still ends
            // exactly on the box. A box of 480 by 340 m gives 96 by 68 cells and 97 by 69
            // vertices.
            int nx = std::max(1, int(std::lround((b.x - a.x) / kWaveSpacing)));
            int nz = std::max(1, int(std::lround((b.y - a.y) / kWaveSpacing)));
            // The boxes share one mesh, so each grid's indices have to start after the vertices of
            // the grids before it.
            uint32_t base = uint32_t(v.size());
            for (int j = 0; j <= nz; ++j)
                for (int i = 0; i <= nx; ++i) {
                    Vec3 p(a.x + (b.x - a.x) * float(i) / float(nx), level, a.y + (b.y - a.y) * float(j) / float(nz));
                    // Positions are divided by the unit here and multiplied back by the object's
                    // scale, which leaves them where they were in the world. Height is 0 because
                    // the object itself sits at water level. Texture coordinates use the undivided
                    // position.
                    v.push_back(Vec3(p.x / kWaveUnit, 0, p.z / kWaveUnit));
                    uv.push_back(uvxz(p, 14));
                }
            for (int j = 0; j < nz; ++j)
                for (int i = 0; i < nx; ++i) {
                    uint32_t p0 = base + uint32_t(j * (nx + 1) + i), p1 = p0 + uint32_t(nx + 1), p2 = p1 + 1, p3 = p0 + 1;
                    // Going first along z and then along x makes the cross product of each
                    // triangle's edges point up, which recalculate_normals() needs for upward
                    // normals.
                    t.insert(t.end(), {p0, p1, p2, p0, p2, p3});
                }
        }
        mesh->set_vertices(std::move(v));
        mesh->set_uv(std::move(uv));
        mesh->set_triangles(std::move(t));
        mesh->recalculate_normals();
        Object& o = s_.create("agua_olas", g_.root);
        o.layer = kTriggerLayer;
        o.set_position(Vec3(0, level, 0));
        // Scaled in x and z only. With 1 in y the wave height stays in metres.
        o.set_local_scale(Vec3(kWaveUnit, 1, kWaveUnit));
        // Counted before the mesh is moved into the filter on the next line; afterwards the
        // pointer is empty.
        g_.visual_triangles += mesh->all_triangles().size() / 3;
        o.add<MeshFilter>(std::move(mesh));
        auto& r = o.add<MeshRenderer>();
        r.set_shared_material(look_.city[m_water]);
        r.cast_shadows = false;
        r.receive_shadows = false;
        o.add<game::ScrollingUVs>().uvAnimationRate = kWaterDrift;
        auto& sw = o.add<game::SinusCurveModifier>();
        sw.scale = kWaveHeight;
        sw.speed = kWaveSpeed;
        ++g_.mesh_objects;
    }

    // The land plane below the city and round it, minus the water and the tunnel's cuttings.
    void land() {
        const Water& w = l_.water;
        Vec2 lo(1e9f), hi(-1e9f);
        for (Vec2 p : w.polygon) lo = glm::min(lo, p), hi = glm::max(hi, p);
        // The plane ends at the harbour's far edge, where the outer sea begins. Subtracting the
        // harbour from it leaves the shore.
        std::vector<Poly> pieces = {{{-kHorizon, -kHorizon}, {kHorizon, -kHorizon}, {kHorizon, hi.y}, {-kHorizon, hi.y}}};
        for (const Poly& t : convex_pieces(w.polygon)) subtract_convex(pieces, t);
        for (const Cover& c : covers_)
            if (c.y < kLandY + 0.15f) {
                // Widen the cut so the plane stops behind the cutting walls.
                Poly r = c.rect;
                Vec2 m = (r[0] + r[1] + r[2] + r[3]) * 0.25f;
                // Grows the rectangle by 5 % about its centre: a piece of 8 by 14 m cuts 8.4 by
                // 14.7. The overlap of neighbouring holes does no harm, as subtracting an area
                // twice changes nothing.
                for (Vec2& p : r) p = m + (p - m) * 1.05f;
                subtract_convex(pieces, r);
            }
        for (const Poly& p : pieces)
            for (size_t i = 1; i + 1 < p.size(); ++i) {
                Vec3 a = v3(p[0], kLandY), b = v3(p[i], kLandY), c = v3(p[i + 1], kLandY);
                b_.tri(m_land, kGroundLayer, a, b, c, axis::up, uvxz(a, 10), uvxz(b, 10), uvxz(c, 10));
            }
        // Shore walls where the water meets land that no quay edges.
        for (size_t i = 0; i < w.polygon.size(); ++i) {
            Vec2 a = w.polygon[i], b = w.polygon[(i + 1) % w.polygon.size()];
            Vec2 n = towards_water(a, b), m = (a + b) * 0.5f;
            // Edges on the outer limit of the sea face the horizon, not a shore.
            if (std::abs(m.x) >= kHorizon - 1 || std::abs(m.y) >= kHorizon - 1) continue;
            bool quay = false;
            for (const Quay& q : l_.quays)
                for (size_t k = 0; k + 1 < q.edge.size(); ++k) {
                    Vec2 e0 = q.edge[k], e1 = q.edge[k + 1];
                    // Finds the nearest point of the quay segment to the middle of the shore edge;
                    // the clamp keeps it between the segment's ends, and the tiny floor avoids
                    // dividing by zero when the ends coincide. Within half a metre the whole edge
                    // counts as a quay, which has its own wall already.
                    float t = glm::clamp(glm::dot(m - e0, e1 - e0) / std::max(1e-6f, glm::dot(e1 - e0, e1 - e0)), 0.0f, 1.0f);
                    if (glm::length(m - (e0 + (e1 - e0) * t)) < 0.5f) quay = true;
                }
            if (quay) continue;
            // Split the remaining edge where quays cover part of it.
            int n_parts = std::max(1, int(glm::length(b - a) / 10));
            for (int k = 0; k < n_parts; ++k) {
                Vec2 p0 = a + (b - a) * (float(k) / float(n_parts)), p1 = a + (b - a) * (float(k + 1) / float(n_parts));
                // Half a metre inland, since n points to the water. The same point decides whether
                // a quay covers this part and how high the ground behind it is, so the wall's top
                // meets that ground; without ground there it stops at the land plane.
                Vec2 pm = (p0 + p1) * 0.5f - n * 0.5f;
                bool covered = false;
                for (const Quay& q : l_.quays)
                    if (point_in_polygon(q.polygon, pm)) covered = true;
                if (covered) continue;
                auto g = ground_at(l_, pm.x, pm.y);
                float top = g ? g->y : kLandY;
                drop_wall(p0, p1, top, w.bed - 0.5f, n, m_quay_wall, kBuildingLayer);
            }
        }
    }

    void city_walls() {
        for (const Wall& w : l_.walls) {
            // Long runs cut into pieces, so each lands in its own tile.
            std::vector<Vec2> pts;
            for (size_t i = 0; i + 1 < w.points.size(); ++i) {
                Vec2 a = w.points[i], b = w.points[i + 1];
                int n = std::max(1, int(std::ceil(glm::length(b - a) / 25)));
                for (int k = 0; k < n; ++k) pts.push_back(a + (b - a) * (float(k) / float(n)));
            }
            // The loop adds the start of each piece, so the wall's last point is still to come. A
            // wall with fewer than two points is skipped.
            if (!w.points.empty()) pts.push_back(w.points.back());
            if (pts.size() < 2) continue;
            float th = 0.4f, top = 0.15f + w.height;
            // Averages the directions of the segments before and after a point and turns the
            // result a quarter. Both neighbours use the same normal there, so their faces meet at
            // bends without a gap. Successive points must differ and the wall must not double
            // straight back, or a zero vector would be normalized.
            auto normal_at = [&](size_t i) {
                Vec2 d(0);
                if (i > 0) d += glm::normalize(pts[i] - pts[i - 1]);
                if (i + 1 < pts.size()) d += glm::normalize(pts[i + 1] - pts[i]);
                d = glm::normalize(d);
                return Vec2(d.y, -d.x);
            };
            float along = 0;
            for (size_t i = 0; i + 1 < pts.size(); ++i) {
                Vec2 n0 = normal_at(i), n1 = normal_at(i + 1);
                Vec2 a = pts[i], b = pts[i + 1];
                float len = glm::length(b - a);
                // Distance along the wall is carried over from piece to piece, so the texture does
                // not start again at each joint.
                float u0 = along / 4, u1 = (along + len) / 4;
                along += len;
                // th is applied to both sides of the line, so the wall is 0.8 m thick. It starts
                // at the land plane, below street level, so that no gap shows at its foot.
                Vec2 al = a - n0 * th, bl = b - n1 * th, ar = a + n0 * th, br = b + n1 * th;
                b_.quad(m_city_wall, kBuildingLayer, v3(al, kLandY), v3(bl, kLandY), v3(bl, top), v3(al, top), v3(-n0, 0),
                        {u0, kLandY / 4}, {u1, kLandY / 4}, {u1, top / 4}, {u0, top / 4});
                b_.quad(m_city_wall, kBuildingLayer, v3(ar, kLandY), v3(br, kLandY), v3(br, top), v3(ar, top), v3(n0, 0),
                        {u0, kLandY / 4}, {u1, kLandY / 4}, {u1, top / 4}, {u0, top / 4});
                b_.quad(m_city_wall, kBuildingLayer, v3(al, top), v3(bl, top), v3(br, top), v3(ar, top), axis::up, {u0, 0},
                        {u1, 0}, {u1, 0.2f}, {u0, 0.2f});
            }
            // End faces.
            for (size_t e : {size_t(0), pts.size() - 1}) {
                Vec2 n = normal_at(e), p = pts[e];
                // The direction points out of the wall at either end: backwards at the first
                // point, forwards at the last.
                Vec2 d = e == 0 ? glm::normalize(pts[0] - pts[1]) : glm::normalize(pts[e] - pts[e - 1]);
                b_.quad(m_city_wall, kBuildingLayer, v3(p - n * th, kLandY), v3(p + n * th, kLandY), v3(p + n * th, top),
                        v3(p - n * th, top), v3(d, 0), {0, 0}, {0.2f, 0}, {0.2f, 1}, {0, 1});
            }
        }
    }

    // ---- objects -----------------------------------------------------------------------

    static int layer_of(int mat) {
        switch (mat) {
            case m_asphalt: case m_marking: case m_marking_yellow: case m_pavement: case m_kerb: case m_plaza:
            case m_grass: case m_courtyard: case m_quay: case m_pier_deck: case m_land: case m_roof:
                return kGroundLayer;
            default: return kBuildingLayer;
        }
    }

    // Turns the batch into objects, one for each material, tile and group to draw and one for each
    // layer to collide with. Empty entries are skipped, so no object is made without triangles.
    void finish() {
        Object& meshes = s_.create("mallas", g_.root);
        for (auto& [tile, md] : b_.visuals()) {
            if (md.idx.empty()) continue;
            std::string name = look_.city[size_t(tile.material)]->name + (tile.group ? " tunel " : " ") + std::to_string(tile.x) +
                               "," + std::to_string(tile.z);
            Object& o = s_.create(name, &meshes);
            o.layer = layer_of(tile.material);
            // Read before the data is moved into the mesh on the next line.
            g_.visual_triangles += md.triangle_count();
            o.add<MeshFilter>(std::move(md).to_mesh(name));
            auto& r = o.add<MeshRenderer>();
            r.set_shared_material(look_.city[size_t(tile.material)]);
            r.static_mesh = true;
            // Flat ground does not need to cast; walls and trees do.
            r.cast_shadows = o.layer != kGroundLayer || tile.material == m_roof;
            if (tile.material == m_tunnel_lamp) r.cast_shadows = false;
            ++g_.mesh_objects;
        }
        for (const auto& [layer, sd] : b_.solids()) {
            if (sd.idx.empty()) continue;
            Object& o = s_.create(layer == kGroundLayer ? "suelo" : "edificios", g_.root);
            o.layer = layer;
            // Weld shared corners so the collider sees neighbouring triangles.
            std::unordered_map<uint64_t, uint32_t> seen;
            std::vector<Vec3> verts;
            std::vector<uint32_t> idx;
            idx.reserve(sd.idx.size());
            auto key = [](Vec3 p) {
                // Rounds to steps of 2 mm, so corners worked out by different routes still count
                // as one point: 1.0 and 1.0004 both become 500.
                auto q = [](float f) { return uint64_t(int64_t(std::llround(double(f) * 500.0)) & 0x1fffff); };
                return q(p.x) | (q(p.y) << 21) | (q(p.z) << 42);
            };
            for (uint32_t i : sd.idx) {
                Vec3 p = sd.v[i];
                // The first vertex at a place is kept and later ones reuse its index. The index
                // list keeps its length and order, so the triangles stay as they were.
                auto [it, fresh] = seen.try_emplace(key(p), uint32_t(verts.size()));
                if (fresh) verts.push_back(p);
                idx.push_back(it->second);
            }
            auto& mc = o.add<MeshCollider>();
            mc.set_mesh(std::move(verts), std::move(idx));
            // The seam data takes a while: made on a worker while the rest of the scene is built.
            mc.build_ahead();
            g_.solid_triangles += mc.triangle_count();
            if (layer == kGroundLayer) g_.ground = &o;
            else g_.buildings = &o;
        }
    }
    Vec3 lighthouse_{0};
};

}  // namespace

// Picks the pier with the corner furthest out in z; on a tie the first one stays. The place is 6 m
// beyond its high x edge and 8 m back from its head: a pier from x 40 to 48 ending at z 120 with
// its deck at 1 gives (54, 1, 112).
std::optional<Vec3> lighthouse_position(const Layout& l) {
    const Pier* far = nullptr;
    float far_z = -1e9f;
    for (const Pier& p : l.piers)
        for (Vec2 q : p.polygon)
            if (q.y > far_z) far_z = q.y, far = &p;
    if (!far) return std::nullopt;
    Vec2 lo(1e9f), hi(-1e9f);
    for (Vec2 q : far->polygon) lo = glm::min(lo, q), hi = glm::max(hi, q);
    return Vec3(hi.x + 6, far->deck, hi.y - 8);
}

// The builder lives only for this call. The pointers in the result lead to objects created in the
// scene, not in the builder, so they remain usable after it is gone.
CityGeometry build_geometry(Scene& scene, const Layout& layout, const CityLook& look, float tile) {
    Builder b(scene, layout, look, tile);
    CityGeometry g = b.build();
    return g;
}

}  // namespace kel::content::city
