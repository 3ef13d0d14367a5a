/*
 * Answers where a point lies relative to the streets and which surfaces are found at it, computing
 * everything from the Layout without touching a scene. Street queries turn a distance along the
 * centre line, the station, into position, direction and height, or project a point back to a
 * station. The surface queries gather the candidates at one (x, z), hide those a carriageway
 * replaces and order the rest from the top down. The simpler lookups below, on and above the
 * ground then depend on that order. Vec2 holds x and z, so its y member is a z coordinate.
 */
#include "content/city/query.h"

#include <algorithm>
#include <cmath>

namespace kel::content::city {

const char* to_string(Surface s) {
    switch (s) {
        case Surface::road: return "road";
        case Surface::pavement: return "pavement";
        case Surface::pier: return "pier";
        case Surface::quay: return "quay";
        case Surface::block: return "block";
        case Surface::building: return "building";
        case Surface::tunnel_roof: return "tunnel_roof";
        case Surface::water: return "water";
    }
    return "?";
}

namespace {

float cross2(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

// Segment index holding station s.
size_t segment_at(const Street& st, float s) {
    if (st.points.size() < 2) return 0;
    // Stations must ascend, one per point. With stations 0, 10 and 25, s = 10 picks segment 1, the
    // one starting there; s = 25 or more is held at the last segment and negative values at the
    // first.
    auto it = std::upper_bound(st.station.begin(), st.station.end(), s);
    size_t i = size_t(std::max<std::ptrdiff_t>(0, (it - st.station.begin()) - 1));
    return std::min(i, st.points.size() - 2);
}

}  // namespace

// Counts the edges crossed by a ray towards +x; an odd number means inside, for either winding.
// Comparing with > at both ends makes a vertex level with the ray count once where the outline
// passes through it, and skips horizontal edges, which would divide by zero.
bool point_in_polygon(const std::vector<Vec2>& poly, Vec2 p) {
    if (poly.size() < 3) return false;
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Vec2 a = poly[i], b = poly[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

// The sign carries the winding: (0,0), (2,0), (2,3), (0,3) gives +6 and the reverse order -6.
// Callers that need a plain size must take the absolute value.
float polygon_area(const std::vector<Vec2>& poly) {
    if (poly.size() < 3) return 0;
    float a = 0;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) a += cross2(poly[j], poly[i]);
    return a * 0.5f;
}

Vec2 street_point(const Street& st, float s) {
    if (st.points.size() < 2) return st.points.empty() ? Vec2(0) : st.points[0];
    size_t i = segment_at(st, s);
    float len = st.station[i + 1] - st.station[i];
    // Stations before the start or past the end yield the end points, and a segment of zero length
    // yields its first point.
    float t = len > 0 ? std::clamp((s - st.station[i]) / len, 0.0f, 1.0f) : 0.0f;
    return st.points[i] + (st.points[i + 1] - st.points[i]) * t;
}

Vec2 street_dir(const Street& st, float s) {
    if (st.points.size() < 2) return {0, 1};
    size_t i = segment_at(st, s);
    // At a joint, average the two segments so offsets on curves stay smooth.
    Vec2 d = st.points[i + 1] - st.points[i];
    // A joint belongs to the segment that starts there, so only the preceding one has to be added.
    // Both are normalised first, so the longer segment does not dominate the average.
    if (i > 0 && std::abs(s - st.station[i]) < 1e-3f) d = glm::normalize(d) + glm::normalize(st.points[i] - st.points[i - 1]);
    float m = glm::length(d);
    return m > 0 ? d / m : Vec2(0, 1);
}

Vec2 street_right(const Street& st, float s) {
    Vec2 d = street_dir(st, s);
    // A street heading towards +z, direction (0, 1), has its right side at +x, (1, 0).
    return {d.y, -d.x};
}

// Interpolates linearly between profile samples, which must ascend in s, and holds the end heights
// beyond them. Samples (0, 0) and (20, 4) give 1 at s = 5. A street without a profile lies at
// height 0.
float street_height(const Street& st, float s) {
    const auto& p = st.profile;
    if (p.empty()) return 0;
    if (s <= p.front().s) return p.front().y;
    if (s >= p.back().s) return p.back().y;
    for (size_t i = 1; i < p.size(); ++i)
        if (s <= p[i].s) {
            float t = (s - p[i - 1].s) / std::max(1e-6f, p[i].s - p[i - 1].s);
            return p[i - 1].y + (p[i].y - p[i - 1].y) * t;
        }
    return p.back().y;
}

Vec3 street_point3(const Street& st, float s, float right_offset, float above) {
    Vec2 c = street_point(st, s) + street_right(st, s) * right_offset;
    return {c.x, street_height(st, s) + above, c.y};
}

// Takes the closest point over the segments, keeping the earlier one on a tie. Past a street's end
// the nearest point is the end itself, so the distance and offset then include the overshoot along
// the street. With fewer than two points the distance stays at 1e30.
StreetHit project_on_street(const Street& st, Vec2 xz) {
    StreetHit best;
    best.distance = 1e30f;
    for (size_t i = 0; i + 1 < st.points.size(); ++i) {
        Vec2 a = st.points[i], b = st.points[i + 1], ab = b - a;
        float len2 = glm::dot(ab, ab);
        float t = len2 > 0 ? std::clamp(glm::dot(xz - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
        Vec2 c = a + ab * t;
        float d = glm::length(xz - c);
        if (d < best.distance) {
            best.distance = d;
            best.s = st.station[i] + t * std::sqrt(len2);
            float side = cross2(ab, xz - a);  // left-handed plane: negative is to the right
            best.offset = side < 0 ? d : -d;
        }
    }
    best.y = street_height(st, best.s);
    return best;
}

std::optional<StreetHit> nearest_street(const Layout& l, Vec2 xz, float max_distance, std::optional<float> near_y) {
    std::optional<StreetHit> best;
    for (size_t i = 0; i < l.streets.size(); ++i) {
        StreetHit h = project_on_street(l.streets[i], xz);
        if (h.distance > max_distance) continue;
        // Where streets pass above one another, this lets the caller's height choose the level: a
        // street more than 3 m higher or lower is ignored even if it is nearer in plan.
        if (near_y && std::abs(h.y - *near_y) > 3.0f) continue;
        if (!best || h.distance < best->distance) {
            h.street = int(i);
            best = h;
        }
    }
    return best;
}

namespace {

// Carriageway and pavement of one street at a point: flat ends, so a street
// that stops at a junction does not bulge past it.
void street_surfaces(const Layout& l, int si, Vec2 p, std::vector<GroundHit>& out) {
    const Street& st = l.streets[size_t(si)];
    float half = st.width * 0.5f, outer = half + st.pavement;
    float best_d = 1e30f, best_s = 0;
    for (size_t i = 0; i + 1 < st.points.size(); ++i) {
        Vec2 a = st.points[i], b = st.points[i + 1], ab = b - a;
        float len2 = glm::dot(ab, ab);
        if (len2 <= 0) continue;
        float t = glm::dot(p - a, ab) / len2;
        bool first = i == 0, last = i + 2 == st.points.size();
        // t is tested before clamping, so points beyond either end of the street are rejected. At
        // inner joints it is clamped instead, which fills the wedge on the outside of a bend.
        if ((first && t < 0) || (last && t > 1)) continue;
        t = std::clamp(t, 0.0f, 1.0f);
        float d = glm::length(p - (a + ab * t));
        if (d < best_d) {
            best_d = d;
            best_s = st.station[i] + t * std::sqrt(len2);
        }
    }
    // Also leaves when no segment accepted the point, since best_d is then still 1e30.
    if (best_d > outer) return;
    GroundHit h;
    h.street = si;
    float y = street_height(st, best_s);
    // With a width of 8 and a pavement of 2, a point 3 m from the centre line is on the
    // carriageway, one at 5 m is on the pavement, raised by the kerb, and one at 7 m gets no hit.
    if (best_d <= half) {
        h.surface = st.kind == StreetKind::pier ? Surface::pier : Surface::road;
        h.y = y;
    } else {
        h.surface = Surface::pavement;
        h.y = y + st.kerb;
    }
    out.push_back(h);
}

}  // namespace

std::vector<GroundHit> surfaces_at(const Layout& l, float x, float z) {
    Vec2 p{x, z};
    std::vector<GroundHit> hits;
    for (size_t i = 0; i < l.streets.size(); ++i) street_surfaces(l, int(i), p, hits);
    for (size_t i = 0; i < l.piers.size(); ++i)
        if (point_in_polygon(l.piers[i].polygon, p)) {
            GroundHit h;
            h.surface = Surface::pier;
            h.y = l.piers[i].deck;
            h.street = l.piers[i].street;
            h.index = int(i);
            hits.push_back(h);
        }
    for (size_t i = 0; i < l.quays.size(); ++i)
        if (point_in_polygon(l.quays[i].polygon, p)) hits.push_back({l.quays[i].deck, Surface::quay, -1, int(i)});
    for (size_t i = 0; i < l.blocks.size(); ++i) {
        const Block& b = l.blocks[i];
        if (!point_in_polygon(b.footprint, p)) continue;
        bool roof = false;
        for (size_t k = 0; k < b.buildings.size(); ++k)
            if (point_in_polygon(b.buildings[k].footprint, p)) {
                // For a building, index counts within its block's list, whereas a block hit stores
                // the block's own index. The first building containing the point wins and replaces
                // the block's ground.
                hits.push_back({b.ground + b.buildings[k].height, Surface::building, -1, int(k)});
                roof = true;
                break;
            }
        if (!roof) hits.push_back({b.ground, Surface::block, -1, int(i)});
    }
    for (const auto& r : l.tunnel.roof)
        if (point_in_polygon(r, p)) hits.push_back({0.15f, Surface::tunnel_roof, -1, -1});
    if (point_in_polygon(l.water.polygon, p)) hits.push_back({l.water.level, Surface::water, -1, -1});

    // A carriageway wins over the kerbed ground it crosses at its own level.
    std::vector<GroundHit> out;
    // Compares with the full list of hits, so a road hides ground whichever was gathered first.
    // Ground at 0.15 under a road at 0 is dropped, but ground 6 m below a raised road stays, and
    // buildings are exempt.
    for (const GroundHit& h : hits) {
        bool hidden = false;
        if (!is_road(h.surface) && h.surface != Surface::building)
            for (const GroundHit& r : hits)
                if (is_road(r.surface) && std::abs(r.y - h.y) < 1.0f) hidden = true;
        // Pier decks reported twice (street and deck polygon) collapse into one.
        if (!hidden && h.surface == Surface::pier)
            for (const GroundHit& o : out)
                if (o.surface == Surface::pier && std::abs(o.y - h.y) < 0.01f) hidden = true;
        if (!hidden) out.push_back(h);
    }
    // Highest first is what the lookups below rely on. The stable sort leaves surfaces of equal
    // height in the order they were gathered, streets before piers, quays and blocks.
    std::stable_sort(out.begin(), out.end(), [](const GroundHit& a, const GroundHit& b) { return a.y > b.y; });
    return out;
}

std::optional<GroundHit> surface_below(const Layout& l, Vec3 p) {
    for (const GroundHit& h : surfaces_at(l, p.x, p.z))
        if (h.y <= p.y + 0.05f) return h;
    return std::nullopt;
}

std::optional<GroundHit> ground_at(const Layout& l, float x, float z) {
    auto all = surfaces_at(l, x, z);
    // Only the topmost surface counts, so open water gives no ground, while a pier above water
    // does.
    if (all.empty() || all.front().surface == Surface::water) return std::nullopt;
    return all.front();
}

std::optional<GroundHit> road_below(const Layout& l, Vec3 p, float max_drop) {
    auto h = surface_below(l, p);
    // The nearest surface below must itself be a road: a roof or pavement in between gives no
    // result, even with a road further down.
    if (!h || !is_road(h->surface) || p.y - h->y > max_drop) return std::nullopt;
    return h;
}

}  // namespace kel::content::city
