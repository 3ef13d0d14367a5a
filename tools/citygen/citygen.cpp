// Writes the harbour city's layout data (assets/city/*.json).
//
//   citygen [DIR]          write the four files into DIR (default: the assets folder)
//   citygen --check DIR    regenerate in memory and compare with DIR byte for byte
//
// The output depends on nothing but this file: a fixed-seed generator and our own
// number-to-range mapping, so every machine writes the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "content/city/layout.h"
#include "content/city/query.h"

using namespace kel;
using namespace kel::content::city;

namespace {

// Ends the program with code 1, whatever the caller was doing. `[[noreturn]]` is what lets
// inset_for end on a call to it without returning a value.
[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "citygen: %s\n", msg.c_str());
    std::exit(1);
}

// ------------------------------------------------------------------ helpers

// Small deterministic generator (splitmix64); std distributions differ between libraries.
struct Rng {
    // The whole state is this one number, which each draw moves on. The results therefore depend
    // on the order of the draws: one draw more or less in the middle changes everything drawn
    // after it.
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The shift keeps 53 bits, as many as a double holds exactly, giving a value from 0 up to just
    // under 1. Narrowing that to float can round it up to 1, so b itself can come out.
    float uniform(float a, float b) { return a + (b - a) * float(double(next() >> 11) / double(1ull << 53)); }
    // Gives lo up to hi_excl - 1. hi_excl must be greater than lo, since equal bounds would divide
    // by zero.
    int range(int lo, int hi_excl) { return lo + int(next() % uint64_t(hi_excl - lo)); }
};

// Zero for parallel vectors, which build_junctions uses to skip them. The sign tells which side of
// a the vector b lies on, which build_network uses to tell left turns from right ones.
float cross2(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

// Distance from p to the segment a–b.
float segment_distance(Vec2 p, Vec2 a, Vec2 b) {
    Vec2 ab = b - a;
    float len2 = glm::dot(ab, ab);
    // t is how far along the segment the nearest point lies, held to the ends. From (0, 0) to (10,
    // 0), the point (13, 4) gets t = 1 and distance 5, not 4. A segment of no length counts as the
    // point a.
    float t = len2 > 0 ? std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
    return glm::length(p - (a + ab * t));
}

// A corner-to-corner polyline with every interior corner rounded by its radius.
std::vector<Vec2> filleted(const std::vector<Vec2>& corners, const std::vector<float>& radii, float step_deg = 5) {
    // radii[i - 1] belongs to corners[i], so radii needs two entries fewer than corners. The first
    // and last corner are kept as they are.
    std::vector<Vec2> out{corners.front()};
    for (size_t i = 1; i + 1 < corners.size(); ++i) {
        Vec2 p = corners[i], a = glm::normalize(corners[i - 1] - p), b = glm::normalize(corners[i + 1] - p);
        float r = radii[i - 1];
        float theta = std::acos(std::clamp(glm::dot(a, b), -1.0f, 1.0f));  // interior angle
        // The arc touches both legs at distance t from the corner, and its centre lies on the
        // bisector. At a right angle tan(45°) is 1, so a radius of 90 starts the arc 90 m before
        // the corner. A leg must be long enough for the arcs at both its ends.
        float t = r / std::tan(theta * 0.5f);
        Vec2 t0 = p + a * t, t1 = p + b * t;
        Vec2 bis = glm::normalize(a + b);
        Vec2 c = p + bis * (r / std::sin(theta * 0.5f));
        float a0 = std::atan2(t0.y - c.y, t0.x - c.x), a1 = std::atan2(t1.y - c.y, t1.x - c.x);
        // Angles from atan2 jump at ±180°, so the difference is brought into that range to go the
        // short way round. From 170° to -100° it is -270° at first, then 90°.
        float d = a1 - a0;
        while (d > kPi) d -= 2 * kPi;
        while (d < -kPi) d += 2 * kPi;
        // A right angle at the default step gives about 18 pieces. Even a very slight bend gets
        // two, so it has a point in its middle.
        int n = std::max(2, int(std::ceil(std::abs(d) * kRad2Deg / step_deg)));
        for (int k = 0; k <= n; ++k) {
            float ang = a0 + d * float(k) / float(n);
            out.push_back(c + Vec2(std::cos(ang), std::sin(ang)) * r);
        }
    }
    out.push_back(corners.back());
    return out;
}

// `vertex` is the corner before rounding and `radius` that of the street's centre line.
// clip_corners takes the road's half width and pavement off it to get the arc of the block behind.
struct Fillet {
    Vec2 vertex, centre;
    float radius;
};

// `width` is the carriageway alone: four lanes of 3.75 m make 15 m. The pavement is added on each
// side, so the building line lies 7.5 + 4 = 11.5 m from the centre. Stations are not set here, so
// nothing may ask for a position along the street until generate() has called compute_stations.
Street make_street(std::string id, std::string name, StreetKind kind, std::vector<Vec2> pts, int lanes, float lane_w,
                   bool oneway, float pavement, float kerb = 0.15f) {
    Street s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.kind = kind;
    s.points = std::move(pts);
    s.lanes = lanes;
    s.lane_width = lane_w;
    s.width = float(lanes) * lane_w;
    s.oneway = oneway;
    s.pavement = pavement;
    s.kerb = kerb;
    return s;
}

// ------------------------------------------------------------------ the city

constexpr float kRingR = 90, kQuayBendR = 20;
constexpr float kWaterEdge = 400;  // the open harbour starts here (z)
constexpr float kBasinX = 120, kBasinZ = 220;  // the basin: |x| < 120, z > 220
// Heights above the road surface for road nodes, route points and reset points.
constexpr float kNodeAbove = 1.0f, kRouteAbove = 2.5f, kResetAbove = 1.0f;
// Road nodes along a lane. Traffic starts on every fifth but never in a junction's
// mouth, so this sets how busy the streets are: a car about every 300 m of lane,
// which leaves a driver gaps to get by in the two-lane streets.
constexpr float kLaneNodeSpacing = 44.0f;

// What the build steps hand on from one to the next. Only `l` leaves generate(). The generator is
// shared by all blocks, so the buildings of one block depend on those laid before it.
struct City {
    Layout l;
    std::vector<Fillet> fillets;  // ring corners, for block clipping
    Rng rng{0x4B656C766F7261ull};
};

void build_streets(City& c) {
    // The ring must be added first: build_harbour, build_walls and clip_corners take it as
    // streets[0]. The order of a street's points matters too. It sets the direction in which
    // stations grow, and on a one-way street the driving direction.
    Layout& l = c.l;
    // The ring runs from the basin's west side round the city to its east side.
    std::vector<Vec2> ring_c{{-140, 200}, {-140, 380}, {-540, 380}, {-540, -540}, {540, -540}, {540, 380}, {140, 380}, {140, 200}};
    // One radius for each inner corner of the ring, in the same order.
    std::vector<float> ring_r{kQuayBendR, kRingR, kRingR, kRingR, kRingR, kQuayBendR};
    l.streets.push_back(make_street("ronda", "Ronda del Puerto", StreetKind::avenue, filleted(ring_c, ring_r), 4, 3.75f, false, 4));
    for (size_t i = 1; i + 1 < ring_c.size(); ++i) {
        Vec2 p = ring_c[i], a = glm::normalize(ring_c[i - 1] - p), b = glm::normalize(ring_c[i + 1] - p);
        // For the corner (-540, 380) the legs point along (1, 0) and (0, -1), so the centre is
        // (-450, 290). The sum of the legs gives the centre only while the ring's corners stay
        // right angles.
        c.fillets.push_back({p, p + (a + b) * ring_r[i - 1], ring_r[i - 1]});  // right angles: centre at r along both legs
    }
    auto add = [&](Street s) { l.streets.push_back(std::move(s)); };
    add(make_street("poniente", "Calle Poniente", StreetKind::street, {{-380, -540}, {-380, 380}}, 2, 4, false, 3));
    // One-way from z = -540 towards z = 200. Calle de la Aduana lists its points the other way
    // round, and so carries the traffic back.
    add(make_street("mercado", "Calle del Mercado", StreetKind::street, {{-220, -540}, {-220, 200}}, 2, 4, true, 3));
    add(make_street("central", "Avenida Central", StreetKind::avenue, {{0, -540}, {0, 200}}, 4, 3.75f, false, 4));
    add(make_street("aduana", "Calle de la Aduana", StreetKind::street, {{220, 200}, {220, -540}}, 2, 4, true, 3));
    add(make_street("levante", "Calle Levante", StreetKind::street, {{380, -540}, {380, 380}}, 2, 4, false, 3));
    add(make_street("sur", "Calle Sur", StreetKind::street, {{-540, -380}, {540, -380}}, 2, 4, false, 3));
    add(make_street("faro", "Calle del Faro", StreetKind::street, {{540, -220}, {-540, -220}}, 2, 3.75f, true, 3));
    add(make_street("granvia", "Gran Via", StreetKind::avenue, {{-540, -60}, {540, -60}}, 4, 4, false, 5));
    add(make_street("almacenes", "Calle de los Almacenes", StreetKind::street, {{-540, 100}, {540, 100}}, 2, 3.5f, false, 3));
    add(make_street("darsena", "Paseo de la Darsena", StreetKind::avenue, {{-540, 200}, {540, 200}}, 4, 3.5f, false, 4));
    // Under the basin: flat for 60 m at each end, ramps of about 8 %, a flat floor at -14 m.
    Street t = make_street("tunel", "Tunel del Puerto", StreetKind::tunnel, {{-380, 300}, {380, 300}}, 4, 3.5f, false, 1.5f, 0.3f);
    // Pairs of station and height. The ramp drops 14 m over the 170 m from 60 to 230, about 8 %.
    // The basin's sides at x = ±120 are stations 260 and 500, so the water lies wholly above the
    // flat floor.
    t.profile = {{0, 0}, {60, 0}, {230, -14}, {530, -14}, {700, 0}, {760, 0}};
    add(t);
    // The piers start on the ring's centre line at z = 380, so that build_junctions finds a
    // T-junction there and traffic can get onto them.
    add(make_street("muelle_oeste", "Muelle Oeste", StreetKind::pier, {{-420, 380}, {-420, 540}}, 2, 4, false, 1.5f));
    add(make_street("muelle_este", "Muelle Este", StreetKind::pier, {{300, 380}, {300, 520}}, 2, 4, false, 1.5f));
    add(make_street("espigon", "Espigon del Faro", StreetKind::pier, {{440, 380}, {440, 640}}, 2, 4, false, 1.5f));
}

// Crossings and T-junctions of streets at the same level.
void build_junctions(City& c) {
    Layout& l = c.l;
    // One meeting place, with the station on each street that meets there.
    struct Cand {
        Vec2 p;
        std::vector<JunctionArm> arms;
    };
    std::vector<Cand> cands;
    auto add_arm = [](Cand& k, int street, float s) {
        // A street may be listed once only. A crossing at a bend point is found by both segments
        // that share it, and a second arm would give build_network two stops at the same station,
        // with no room for lanes between them.
        for (auto& a : k.arms)
            if (a.street == street) return;
        k.arms.push_back({street, s});
    };
    for (size_t a = 0; a < l.streets.size(); ++a)
        for (size_t b = a + 1; b < l.streets.size(); ++b) {
            const Street &A = l.streets[a], &B = l.streets[b];
            for (size_t i = 0; i + 1 < A.points.size(); ++i)
                for (size_t k = 0; k + 1 < B.points.size(); ++k) {
                    Vec2 p = A.points[i], r = A.points[i + 1] - p, q = B.points[k], s = B.points[k + 1] - q;
                    float den = cross2(r, s);
                    // Parallel segments have no single crossing point, and the division below
                    // would fail.
                    if (std::abs(den) < 1e-6f) continue;
                    // t and u are the fractions along the two segments. For Calle Poniente and
                    // Calle Sur, t = 160/920 and u = 160/1080, so both stations are 160 and the
                    // crossing is (-380, -380).
                    float t = cross2(q - p, s) / den, u = cross2(q - p, r) / den;
                    // The slack lets a street that ends exactly on another one count as meeting
                    // it, even when rounding puts the end a hair short.
                    const float e = 1e-4f;
                    if (t < -e || t > 1 + e || u < -e || u > 1 + e) continue;
                    float sa = A.station[i] + t * glm::length(r), sb = B.station[k] + u * glm::length(s);
                    // The ring passes over the tunnel at x = ±140, where the floor is 14 m down,
                    // so no junction is made. At the tunnel's two ends both streets are at ground
                    // level and one is.
                    if (std::abs(street_height(A, sa) - street_height(B, sb)) > 1.0f) continue;  // over or under
                    Vec2 x = p + r * t;
                    Cand* hit = nullptr;
                    for (auto& cd : cands)
                        if (glm::length(cd.p - x) < 2.0f) hit = &cd;
                    // Crossings within 2 m of each other share one junction. The pointer is taken
                    // again after push_back, because growing the vector can move its elements.
                    if (!hit) {
                        cands.push_back({x, {}});
                        hit = &cands.back();
                    }
                    // The slack above can put a station just outside the street, so it is pulled
                    // back to the ends.
                    add_arm(*hit, int(a), std::clamp(sa, 0.0f, A.length()));
                    add_arm(*hit, int(b), std::clamp(sb, 0.0f, B.length()));
                }
        }
    // Ordering by position makes the numbering independent of the order in which street pairs were
    // tried. A junction added in the middle still renumbers the ones after it.
    std::sort(cands.begin(), cands.end(), [](const Cand& x, const Cand& y) {
        return x.p.y != y.p.y ? x.p.y < y.p.y : x.p.x < y.p.x;
    });
    for (size_t i = 0; i < cands.size(); ++i) {
        Junction j;
        j.id = (i < 10 ? "j0" : "j") + std::to_string(i);
        // The first arm gives the height. It exists because a candidate gets its arms as soon as
        // it is made, and the other arms are within about a metre of it in height.
        const Street& s0 = l.streets[size_t(cands[i].arms[0].street)];
        j.pos = {cands[i].p.x, street_height(s0, cands[i].arms[0].s), cands[i].p.y};
        j.arms = cands[i].arms;
        j.corner_radius = 4;
        l.junctions.push_back(j);
    }
}

// ------------------------------------------------------------------ harbour, tunnel, walls

void build_harbour(City& c) {
    Layout& l = c.l;
    l.water.level = -2;
    l.water.bed = -8;
    // One outline for the open harbour and the basin cut into the city. build_network also uses it
    // to keep reset points out of the water.
    l.water.polygon = {{-800, kWaterEdge}, {-kBasinX, kWaterEdge}, {-kBasinX, kBasinZ}, {kBasinX, kBasinZ},
                       {kBasinX, kWaterEdge}, {800, kWaterEdge}, {800, 900}, {-800, 900}};
    const Street& ring = l.streets[0];
    float back = ring.width * 0.5f + ring.pavement;                  // 11.5
    const Street& dar = l.streets[size_t(l.street_index("darsena"))];
    float dar_back = 200 + dar.width * 0.5f + dar.pavement;          // 211
    // Both quays come from one set of numbers, with x mirrored by sx. The strip starts behind the
    // pavement: at z = 391.5 along the waterfront, and at |x| = 128.5 beside the basin.
    for (int side : {-1, 1}) {
        float sx = float(side);
        Quay q;
        q.id = side < 0 ? "muelle_poniente" : "muelle_levante";
        // The waterfront strip and the basin side, joined round the quay bend.
        q.polygon = {{sx * 450, 380 + back},
                     {sx * 450, kWaterEdge},
                     {sx * kBasinX, kWaterEdge},
                     {sx * kBasinX, dar_back},
                     {sx * (140 - back), dar_back},
                     {sx * (140 - back), 360},
                     {sx * 160, 380 + back}};
        // Mirroring x turns the winding order round. Reversing one of the two makes both outlines
        // wind the same way.
        if (side > 0) std::reverse(q.polygon.begin(), q.polygon.end());
        q.deck = 0.15f;
        // Just the sides that face the water, not the ones that meet the pavement.
        q.edge = {{sx * 450, kWaterEdge}, {sx * kBasinX, kWaterEdge}, {sx * kBasinX, kBasinZ}};
        l.quays.push_back(q);
    }
    Quay south;
    south.id = "muelle_darsena";
    // The strip between the pavement of the Darsena at z = 211 and the basin at z = 220.
    south.polygon = {{-kBasinX, dar_back}, {kBasinX, dar_back}, {kBasinX, kBasinZ}, {-kBasinX, kBasinZ}};
    south.deck = 0.15f;
    south.edge = {{-kBasinX, kBasinZ}, {kBasinX, kBasinZ}};
    l.quays.push_back(south);

    for (const char* id : {"muelle_oeste", "muelle_este", "espigon"}) {
        int si = l.street_index(id);
        // This works only for piers that run straight along z, with the head as their last point.
        // The deck starts at the water's edge, z = 400, though the street itself starts 20 m
        // earlier, on the ring.
        const Street& s = l.streets[size_t(si)];
        float half = s.width * 0.5f + s.pavement;
        float x = s.points[0].x, z1 = s.points.back().y;
        Pier p;
        p.id = id;
        p.street = si;
        p.deck = 0;
        p.pile_spacing = 8;
        p.polygon = {{x - half, kWaterEdge}, {x + half, kWaterEdge}, {x + half, z1}, {x - half, z1}};
        l.piers.push_back(p);
    }
}

void build_tunnel(City& c) {
    Layout& l = c.l;
    Tunnel& t = l.tunnel;
    t.street = l.street_index("tunel");
    const Street& s = l.streets[size_t(t.street)];
    t.clearance = 6;
    // Roofed where the floor is deep enough for the ceiling and a 0.6 m slab under the ground.
    float need = -(t.clearance + 0.6f);
    // `need` is -6.6 m. On a straight ramp from 0 at station 60 to -14 at 230 that is reached near
    // station 140. The scan keeps the first and the last step that are deep enough, so the deep
    // part must be one piece: a shallow gap in it would be roofed as well.
    float from = -1, to = -1;
    for (float st = 0; st <= s.length(); st += 0.5f) {
        if (street_height(s, st) <= need) {
            if (from < 0) from = st;
            to = st;
        }
    }
    t.covered_from = std::round(from);
    t.covered_to = std::round(to);
    Vec3 a = street_point3(s, t.covered_from), b = street_point3(s, t.covered_to);
    t.portals = {{a, 90}, {b, 270}};
    float half = s.width * 0.5f + s.pavement;
    // The box reaches from y = -15 to y = -1, so it takes in the floor at -14 but not the streets
    // above. It goes 10 m past each portal and is 20 m wide, a little more than the road with its
    // pavements.
    t.trigger.center = {0.5f * (a.x + b.x), -8, 300};
    t.trigger.size = {std::abs(b.x - a.x) + 20, 14, 2 * half + 3};
    // Roof pieces lie only between the basin and the portals, since water covers the middle. On
    // the negative side the two x values are swapped, so that x0 stays the smaller and both
    // outlines wind the same way.
    for (int side : {-1, 1}) {
        float x0 = float(side) * kBasinX, x1 = float(side) * std::abs(a.x);
        if (side < 0) std::swap(x0, x1);
        t.roof.push_back({{x0, 300 - half}, {x1, 300 - half}, {x1, 300 + half}, {x0, 300 + half}});
    }
    // The first lamp hangs 10 m inside the portal, then one every 20 m, 0.3 m below the ceiling.
    for (float st = t.covered_from + 10; st < t.covered_to; st += 20) t.lights.push_back(street_point3(s, st, 0, t.clearance - 0.3f));
}

void build_walls(City& c) {
    Layout& l = c.l;
    const Street& ring = l.streets[0];
    // 12 m from the centre line: half the road, the pavement and half a metre more.
    float off = ring.width * 0.5f + ring.pavement + 0.5f;
    Wall w;
    w.id = "limite";
    w.height = 3;
    // The landward sides only: the waterfront stays open.
    for (size_t i = 0; i < ring.points.size(); ++i) {
        Vec2 p = ring.points[i];
        // Drops the ring's points along the waterfront. The next test drops those beside the basin
        // and in the quay bends, which lie nearer the middle but still south of z = -500.
        if (p.y > 380 - 0.5f && std::abs(p.x) < 450 + 0.5f) continue;
        if (std::abs(p.x) < 300) {
            if (p.y > -500) continue;
        }
        // The ring is driven with the city on its left, so its right side is the outside. Turning
        // its points round would put the wall among the buildings.
        w.points.push_back(p + street_right(ring, ring.station[i]) * off);
    }
    l.walls.push_back(w);
}

// ------------------------------------------------------------------ blocks

std::vector<Vec2> rect(float x0, float z0, float x1, float z1) { return {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}}; }

// Replaces rectangle corners that stick out past a rounded ring corner by the arc of the pavement's back edge.
std::vector<Vec2> clip_corners(const City& c, const std::vector<Vec2>& r) {
    const Street& ring = c.l.streets[0];
    float back = ring.width * 0.5f + ring.pavement;
    std::vector<Vec2> out;
    for (size_t i = 0; i < r.size(); ++i) {
        Vec2 p = r[i];
        const Fillet* f = nullptr;
        for (const Fillet& fl : c.fillets) {
            // The radius of the pavement's back edge: 90 - 11.5 = 78.5 at a large corner, 20 -
            // 11.5 = 8.5 at a quay bend.
            float rin = fl.radius - back;
            Vec2 d = p - fl.centre, v = fl.vertex - fl.centre;
            // A corner is cut when it lies towards the ring's vertex as seen from the arc's
            // centre, beyond the arc, but still inside the square round it. For the centre (-450,
            // 290) the block corner (-528.5, 368.5) is 78.5 m away on both axes and about 111 m in
            // a straight line, so it goes. The hundredth of a metre absorbs rounding.
            if (d.x * v.x > 0 && d.y * v.y > 0 && glm::length(d) > rin + 0.01f && std::abs(d.x) <= rin + 0.01f &&
                std::abs(d.y) <= rin + 0.01f)
                f = &fl;
        }
        if (!f) {
            out.push_back(p);
            continue;
        }
        float rin = f->radius - back;
        Vec2 prev = r[(i + r.size() - 1) % r.size()];
        // The arc must start on the edge that leads into the corner, or the outline would cross
        // itself. If that edge runs along z, the arc starts level with the centre at the corner's
        // x; otherwise at the centre's x.
        Vec2 start = std::abs(prev.x - p.x) < 0.01f ? Vec2(p.x, f->centre.y) : Vec2(f->centre.x, p.y);
        Vec2 end = std::abs(prev.x - p.x) < 0.01f ? Vec2(f->centre.x, p.y) : Vec2(p.x, f->centre.y);
        float a0 = std::atan2(start.y - f->centre.y, start.x - f->centre.x), a1 = std::atan2(end.y - f->centre.y, end.x - f->centre.x);
        float d = a1 - a0;
        while (d > kPi) d -= 2 * kPi;
        while (d < -kPi) d += 2 * kPi;
        // Seven points, 15° apart on a quarter circle, take the place of the one corner.
        for (int k = 0; k <= 6; ++k) {
            float ang = a0 + d * float(k) / 6.0f;
            out.push_back(f->centre + Vec2(std::cos(ang), std::sin(ang)) * rin);
        }
    }
    return out;
}

// Kerb-to-building distance on one side of a grid cell: the street running along it.
float inset_for(const Layout& l, Vec2 a, Vec2 b) {
    // The middle of the side is tried first, then other places, because near a rounded ring corner
    // the street may lie more than 1 m from the straight side. The first hit decides the inset for
    // the whole side.
    for (float t : {0.5f, 0.75f, 0.25f, 0.9f, 0.1f}) {
        if (auto h = nearest_street(l, a + (b - a) * t, 1.0f)) {
            const Street& s = l.streets[size_t(h->street)];
            return s.width * 0.5f + s.pavement;
        }
    }
    die("a block side at (" + std::to_string(a.x) + ", " + std::to_string(a.y) + ") has no street");
}

// The rectangle is the plain one, while b.footprint already has its corners cut. Plots are laid
// out in the rectangle and then tested against the footprint. Draws happen in a fixed order, so a
// change here also changes the buildings of the blocks that follow.
void fill_buildings(City& c, Block& b, float x0, float z0, float x1, float z1) {
    Rng& rng = c.rng;
    bool along_x = (x1 - x0) >= (z1 - z0);
    float len = along_x ? x1 - x0 : z1 - z0, dep = along_x ? z1 - z0 : x1 - x0;
    int rows = dep > 70 ? 2 : 1;
    // Two rows always leave at least 10 m between them: a depth of 74 gives rows of 32, and a
    // depth of 100 gives rows of 36 with 28 m in the middle.
    float row_depth = rows == 2 ? std::min(36.0f, dep * 0.5f - 5) : dep;
    for (int row = 0; row < rows; ++row) {
        float pos = 0;
        while (pos < len - 8) {
            float w = rng.uniform(18, 36);
            // With 100 m to fill, 60 used and a width of 28 drawn, only 12 m would be left, so
            // this plot takes all 40.
            if (len - (pos + w) < 14) w = len - pos;  // no slivers at the end
            float d = rows == 2 ? row_depth * rng.uniform(0.8f, 1.0f) : row_depth;
            // A metre off each end leaves 2 m between neighbours. The first row starts at the near
            // side of the block and the second is set against the far side, so both face a street.
            float a0 = pos + 1, a1 = pos + w - 1;
            float b0 = row == 0 ? 0.5f : dep - d, b1 = row == 0 ? d : dep - 0.5f;
            if (rows == 1) b0 = 0.5f, b1 = dep - 0.5f;
            std::vector<Vec2> fp = along_x ? rect(x0 + a0, z0 + b0, x0 + a1, z0 + b1) : rect(x0 + b0, z0 + a0, x0 + b1, z0 + a1);
            pos += w;
            bool inside = true;
            for (Vec2 p : fp) inside = inside && point_in_polygon(b.footprint, p);
            // A plot that sticks out past a rounded corner is left empty, but pos has already
            // moved on, so the loop goes to the next one. Its width has been drawn all the same.
            if (!inside) continue;
            Vec2 mid = (fp[0] + fp[2]) * 0.5f;
            Building bd;
            bd.footprint = fp;
            float downtown = glm::length(mid - Vec2(0, -140));
            // The harbour side is tested first and so wins over the distance from the centre at
            // (0, -140). Each of the three branches takes two draws, one for the style and one for
            // the height, so the kind of building does not shift the draws that follow.
            if (mid.y > 150) {
                bool shed = rng.uniform(0, 1) < 0.6f;
                bd.style = shed ? "warehouse" : "stucco";
                bd.height = shed ? rng.uniform(8, 14) : rng.uniform(12, 20);
            } else if (downtown < 300) {
                bool tower = rng.uniform(0, 1) < 0.5f;
                bd.style = tower ? "tower" : "glass";
                bd.height = tower ? rng.uniform(40, 72) : rng.uniform(24, 44);
            } else {
                // "brick" is listed twice so that it is picked about half the time.
                static const char* kStyles[] = {"brick", "stucco", "concrete", "brick"};
                bd.style = kStyles[rng.range(0, 4)];
                bd.height = rng.uniform(10, 28);
            }
            b.buildings.push_back(bd);
        }
    }
}

void build_blocks(City& c) {
    Layout& l = c.l;
    // Bounds are street centre lines, not kerbs. The insets below bring them in to the building
    // line.
    struct Cell {
        float x0, z0, x1, z1;
    };
    std::vector<Cell> cells;
    const float xs[] = {-540, -380, -220, 0, 220, 380, 540}, zs[] = {-540, -380, -220, -60, 100, 200};
    for (int j = 0; j + 1 < 6; ++j)
        for (int i = 0; i + 1 < 7; ++i) cells.push_back({xs[i], zs[j], xs[i + 1], zs[j + 1]});
    // The grid above gives 30 cells down to z = 200. These add three on each side of the basin,
    // split at the tunnel's line, z = 300. min and max keep x0 below x1 when the side is mirrored.
    for (int side : {-1, 1}) {
        float s = float(side);
        auto add = [&](float a, float z0, float b, float z1) { cells.push_back({std::min(s * a, s * b), z0, std::max(s * a, s * b), z1}); };
        add(540, 200, 380, 380);
        add(380, 200, 140, 300);
        add(380, 300, 140, 380);
    }
    // Matched to a cell by its centre, to within 1 m: (-110, -300) is the cell from -220 to 0 and
    // from -380 to -220. If a street line moves, the centre must follow, or the cell is quietly
    // filled with buildings instead.
    struct Special {
        Vec2 centre;
        BlockKind kind;
        const char* name;
    };
    const Special specials[] = {{{-110, -300}, BlockKind::park, "Parque del Faro"},
                                {{300, 20}, BlockKind::park, "Jardines de Levante"},
                                {{110, 150}, BlockKind::plaza, "Plaza de la Darsena"}};
    int n = 0;
    for (const Cell& cl : cells) {
        // Each side moves in by the half width and pavement of its own street. The first cell goes
        // from -540 to -528.5 on the ring's side, and from -380 to -387 at Calle Poniente.
        float x0 = cl.x0 + inset_for(l, {cl.x0, cl.z0}, {cl.x0, cl.z1});
        float x1 = cl.x1 - inset_for(l, {cl.x1, cl.z0}, {cl.x1, cl.z1});
        float z0 = cl.z0 + inset_for(l, {cl.x0, cl.z0}, {cl.x1, cl.z0});
        float z1 = cl.z1 - inset_for(l, {cl.x0, cl.z1}, {cl.x1, cl.z1});
        Block b;
        b.id = (n < 10 ? "b0" : "b") + std::to_string(n);
        ++n;
        b.footprint = clip_corners(c, rect(x0, z0, x1, z1));
        b.ground = 0.15f;
        Vec2 mid{0.5f * (cl.x0 + cl.x1), 0.5f * (cl.z0 + cl.z1)};
        for (const Special& sp : specials)
            if (glm::length(sp.centre - mid) < 1) {
                b.kind = sp.kind;
                b.name = sp.name;
            }
        if (b.kind == BlockKind::buildings) {
            fill_buildings(c, b, x0, z0, x1, z1);
        } else {
            float step = b.kind == BlockKind::park ? 14.0f : 24.0f;
            // Trees stand on a grid starting 7 m in. Both distances from the middle must be over 5
            // m, which leaves a cross of clear paths 10 m wide.
            for (float x = x0 + 7; x < x1 - 6; x += step)
                for (float z = z0 + 7; z < z1 - 6; z += step)
                    if (std::abs(x - 0.5f * (x0 + x1)) > 5 && std::abs(z - 0.5f * (z0 + z1)) > 5) b.trees.push_back({x, z});
        }
        l.blocks.push_back(std::move(b));
    }
}

// ------------------------------------------------------------------ road network

struct LinkEnd {
    // Station on the street, at the middle of the junction rather than where the lanes stop.
    float s;
    int junction;  // -1: the street ends here
};

// Lanes of one direction on one stretch of street between two stops.
struct LaneGroup {
    // `lanes` holds indices into Layout::nodes, so nodes may be added at the end but never moved
    // or removed once a group refers to them.
    int street;
    int dir;  // +1 along the street, -1 against it
    LinkEnd from, to;  // in driving order
    std::vector<std::vector<int>> lanes;  // node indices per lane, 0 = leftmost
};

float setback(const Layout& l, int street, int junction) {
    // How far lanes stop before the end of a stretch. At a crossing with a 15 m avenue it is 7.5 +
    // 3 = 10.5 m, clear of the cars that cross. At a dead end the 8 m leave room for the turning
    // node, which lies 4 m from the end.
    if (junction < 0) return 8;
    float m = 0;
    for (const JunctionArm& a : l.junctions[size_t(junction)].arms)
        if (a.street != street) m = std::max(m, l.streets[size_t(a.street)].width * 0.5f);
    return m + 3.0f;
}

struct LaneStation {
    float s;
    bool bend;  // added so the straight line between nodes keeps to the lane
};

// Stations from a to b along the lane `off` metres right of the centre line:
// evenly about `spacing` apart, and closer in bends, where traffic driving
// straight from node to node would otherwise cut across the inner lanes.
std::vector<LaneStation> lane_stations(const Street& s, float a, float b, float off, float spacing) {
    // How far, in metres, the straight line between two nodes may stray from the lane.
    const float tol = 1.0f;
    auto at = [&](float st) {
        Vec3 p = street_point3(s, st, off);
        return Vec2{p.x, p.z};
    };
    auto chord_error = [&](float u, float v) {
        Vec2 p = at(u), q = at(v);
        float e = 0;
        // Looks at the lane about once a metre between the two stations.
        int n = std::max(2, int(std::abs(v - u)));
        for (int k = 1; k < n; ++k) e = std::max(e, segment_distance(at(u + (v - u) * float(k) / float(n)), p, q));
        return e;
    };
    // Rounded to the nearest whole number of steps: 100 m at 44 m spacing gives two steps of 50 m.
    // A short stretch still gets one, so a lane has at least a start and an end node.
    int steps = std::max(1, int(std::lround(std::abs(b - a) / spacing)));
    std::vector<LaneStation> out{{a, false}};
    // Halves a piece until its straight line keeps to the lane. The middle is added between the
    // two halves, so the list stays in driving order. Pieces of 2 m or less are not split, which
    // ends the recursion.
    std::function<void(float, float)> split = [&](float u, float v) {
        if (std::abs(v - u) > 2 && chord_error(u, v) > tol) {
            float m = 0.5f * (u + v);
            split(u, m);
            out.push_back({m, true});
            split(m, v);
        }
    };
    for (int q = 1; q <= steps; ++q) {
        float v = a + (b - a) * float(q) / float(steps);
        split(out.back().s, v);
        out.push_back({v, false});
    }
    return out;
}

float lane_offset(const Street& s, int lane, int count) {
    // Lane 0 is the leftmost for the driver in both cases. Two one-way lanes of 4 m lie at -2 and
    // +2, about the centre line. On a two-way avenue of 3.75 m lanes they lie at 1.875 and 5.625,
    // right of it. Callers multiply by the direction, which puts the opposite lanes on the other
    // side.
    if (s.oneway) return (float(lane) - float(count - 1) * 0.5f) * s.lane_width;
    return (float(lane) + 0.5f) * s.lane_width;
}

Vec2 group_dir_at(const Layout& l, const LaneGroup& g, bool at_end) {
    const Street& s = l.streets[size_t(g.street)];
    float st = at_end ? g.to.s : g.from.s;
    // Look a little into the stretch so a curve's first segment does not mislead.
    st += (at_end ? -1.0f : 1.0f) * float(g.dir) * 4.0f;
    return street_dir(s, std::clamp(st, 0.0f, s.length())) * float(g.dir);
}

void build_network(City& c) {
    // The steps below depend on each other: lanes first, then links through junctions, then the
    // turns at dead ends, and names last, since until then a name is only a prefix.
    Layout& l = c.l;
    std::vector<LaneGroup> groups;
    for (size_t si = 0; si < l.streets.size(); ++si) {
        const Street& s = l.streets[si];
        std::vector<LinkEnd> stops;
        for (size_t j = 0; j < l.junctions.size(); ++j)
            for (const JunctionArm& a : l.junctions[j].arms)
                if (a.street == int(si)) stops.push_back({a.s, int(j)});
        std::sort(stops.begin(), stops.end(), [](const LinkEnd& a, const LinkEnd& b) { return a.s < b.s; });
        // A street end with no junction within half a metre becomes a stop of its own, marked -1.
        // Neighbouring stops then bound one stretch each.
        if (stops.empty() || stops.front().s > 0.5f) stops.insert(stops.begin(), {0, -1});
        if (stops.back().s < s.length() - 0.5f) stops.push_back({s.length(), -1});
        for (size_t k = 0; k + 1 < stops.size(); ++k) {
            for (int dir : {1, -1}) {
                if (dir < 0 && s.oneway) continue;
                LaneGroup g;
                g.street = int(si);
                g.dir = dir;
                g.from = dir > 0 ? stops[k] : stops[k + 1];
                g.to = dir > 0 ? stops[k + 1] : stops[k];
                int count = s.oneway ? s.lanes : s.lanes / 2;
                float a = g.from.s + float(dir) * setback(l, int(si), g.from.junction);
                float b = g.to.s - float(dir) * setback(l, int(si), g.to.junction);
                // Against the street b is less than a, so the sign is turned to get a length. A
                // stretch shorter than 10 m has no room left after the setbacks, or its lanes
                // would run backwards, so the program stops.
                float len = (b - a) * float(dir);
                if (len < 10) die("street " + s.id + ": a stretch is too short for lanes");
                g.lanes.resize(size_t(count));
                for (int lane = 0; lane < count; ++lane) {
                    float off = lane_offset(s, lane, count) * float(dir);
                    std::vector<LaneStation> stations = lane_stations(s, a, b, off, kLaneNodeSpacing);
                    for (size_t q = 0; q < stations.size(); ++q) {
                        RoadNode n;
                        // Numbered along the lane once every stretch is laid (below). No
                        // traffic starts on a "90": in a bend, or in a junction's mouth,
                        // where a car would stop at once for the cars crossing and the
                        // junction would stand jammed when the race begins.
                        bool mouth = (q == 0 && g.from.junction >= 0) || (q + 1 == stations.size() && g.to.junction >= 0);
                        // Lanes that may start traffic get a prefix here, such as "sur.f0." for
                        // the first lane along Calle Sur.
                        n.name = stations[q].bend || mouth ? "90" : s.id + "." + (dir > 0 ? "f" : "b") + std::to_string(lane) + ".";
                        n.pos = street_point3(s, stations[q].s, off, kNodeAbove);
                        n.street = int(si);
                        n.lane = lane;
                        // The node before on the same lane is the last in the list, and the new
                        // one will take the next free index. The link is therefore made before the
                        // node is pushed.
                        if (q > 0) l.nodes.back().next.push_back(int(l.nodes.size()));
                        g.lanes[size_t(lane)].push_back(int(l.nodes.size()));
                        l.nodes.push_back(n);
                    }
                }
                groups.push_back(std::move(g));
            }
        }
    }
    // Through the junctions.
    for (size_t j = 0; j < l.junctions.size(); ++j) {
        // Pointers into `groups` are good here because that list no longer grows.
        std::vector<const LaneGroup*> in, out;
        for (const LaneGroup& g : groups) {
            if (g.to.junction == int(j)) in.push_back(&g);
            if (g.from.junction == int(j)) out.push_back(&g);
        }
        for (const LaneGroup* gi : in) {
            Vec2 din = group_dir_at(l, *gi, true);
            struct Move {
                const LaneGroup* g;
                int kind;  // 0 straight, 1 left, 2 right
            };
            std::vector<Move> moves;
            for (const LaneGroup* go : out) {
                // The same street in the other direction is a U-turn. Sharper turns than 150° are
                // left out as well.
                if (go->street == gi->street && go->dir == -gi->dir) continue;  // no U-turns
                Vec2 dout = group_dir_at(l, *go, false);
                float ang = std::acos(std::clamp(glm::dot(din, dout), -1.0f, 1.0f)) * kRad2Deg;
                if (ang > 150) continue;
                // Driving along (0, -1) and leaving along (-1, 0) gives a cross product of -1, a
                // right turn. Anything under 35° counts as straight on.
                int kind = ang < 35 ? 0 : (cross2(din, dout) < 0 ? 2 : 1);  // left-handed plane: negative turns right
                moves.push_back({go, kind});
            }
            if (moves.empty()) die("junction " + l.junctions[j].id + ": a lane leads nowhere");
            int nl = int(gi->lanes.size());
            for (int lane = 0; lane < nl; ++lane) {
                auto allowed = [&](int kind) {
                    // Left turns are made from the leftmost lane and right turns from the
                    // rightmost, so that turning cars do not cut across each other. Straight on is
                    // open to all lanes.
                    if (nl == 1) return true;
                    if (kind == 0) return true;
                    return (kind == 1 && lane == 0) || (kind == 2 && lane == nl - 1);
                };
                std::vector<const Move*> pick;
                for (const Move& m : moves)
                    if (allowed(m.kind)) pick.push_back(&m);
                // At a T-junction a lane may have none of its allowed moves, for instance the left
                // lane when the only way on is to the right. It then takes every move, because a
                // lane without a next node would strand its cars.
                if (pick.empty())
                    for (const Move& m : moves) pick.push_back(&m);
                int exit = gi->lanes[size_t(lane)].back();
                for (const Move* m : pick) {
                    int no = int(m->g->lanes.size());
                    // Straight on keeps the lane number where it can: lane 1 of an avenue entering
                    // a street with one lane per direction gets min(1, 0) = 0. Turns end in the
                    // lane on the side they come from.
                    int target = m->kind == 0 ? std::min(lane, no - 1) : m->kind == 1 ? 0 : no - 1;
                    l.nodes[size_t(exit)].next.push_back(m->g->lanes[size_t(target)].front());
                }
            }
        }
    }
    // Dead ends (pier heads): turn round through one node in the middle of the deck.
    for (const LaneGroup& gi : groups) {
        if (gi.to.junction >= 0) continue;
        const Street& s = l.streets[size_t(gi.street)];
        // The lanes that start where these end. A one-way street has none, so it must not end away
        // from a junction.
        const LaneGroup* back = nullptr;
        for (const LaneGroup& go : groups)
            if (go.street == gi.street && go.from.junction < 0 && std::abs(go.from.s - gi.to.s) < 0.5f) back = &go;
        if (!back) die("street " + s.id + ": a one-way dead end");
        RoadNode u;
        u.name = "90";
        u.street = gi.street;
        u.lane = -1;
        // The node lies between the lane ends, 8 m back, and the end of the deck. All arriving
        // lanes lead to it and it leads to every lane going back. Lane -1 marks it as belonging to
        // none.
        u.pos = street_point3(s, gi.to.s - float(gi.dir) * 4.0f, 0, kNodeAbove);
        int ui = int(l.nodes.size());
        for (const auto& lane : back->lanes) u.next.push_back(lane.front());
        l.nodes.push_back(u);
        for (const auto& lane : gi.lanes) l.nodes[size_t(lane.back())].next.push_back(ui);
    }
    // Stable, readable names: street, direction, lane, running number along the lane.
    std::map<std::string, int> count;
    // The prefix "sur.f0." loses its last dot and becomes "sur.f0.000", "sur.f0.001" and so on.
    // Counting goes on across the stretches of a street, in the order they were laid, so names
    // stay unique. Nodes called "90" take no number.
    for (RoadNode& n : l.nodes) {
        if (n.name == "90") continue;
        std::string key = n.name.substr(0, n.name.rfind('.'));
        char num[16];
        std::snprintf(num, sizeof num, ".%03d", count[key]++);
        n.name = key + num;
    }

    // Reset points: on the first lane of every stretch, every 120 m, never under
    // water nor under another street (the nearest-point search ignores height).
    for (const LaneGroup& g : groups) {
        const Street& s = l.streets[size_t(g.street)];
        float a = g.from.s, b = g.to.s, len = std::abs(b - a);
        if (len < 50) continue;
        // Points sit in the middle of equal parts: a stretch of 300 m gets two, 75 m and 225 m
        // from its start. Every stretch of 50 m or more gets at least one try.
        int count_pts = std::max(1, int(len / 120.0f));
        for (int k = 0; k < count_pts; ++k) {
            float st = a + (b - a) * (float(k) + 0.5f) / float(count_pts);
            float off = lane_offset(s, 0, int(g.lanes.size())) * float(g.dir);
            Vec3 p = street_point3(s, st, off, kResetAbove);
            // The piers lie inside the harbour outline too, but their decks are above the water,
            // so they are let through.
            if (point_in_polygon(l.water.polygon, {p.x, p.z}) && s.kind != StreetKind::pier) continue;
            bool stacked = false;
            for (size_t o = 0; o < l.streets.size(); ++o) {
                if (int(o) == g.street) continue;
                StreetHit h = project_on_street(l.streets[o], {p.x, p.z});
                // p.y less kResetAbove is the road surface. A street within 45 m that is more than
                // 1 m higher than it rules the point out, which removes the deep parts of the
                // tunnel near other streets.
                if (h.distance < 45 && h.y > p.y - kResetAbove + 1) stacked = true;  // another street overhead
            }
            if (stacked) continue;
            l.reset_points.push_back({p, yaw_of(street_dir(s, st) * float(g.dir))});
        }
    }
    // 5.625 m right of the centre line is the middle of the outer lane.
    l.free_drive_start = {{street_point3(l.streets[size_t(l.street_index("central"))], 70, 3.75f * 1.5f, kResetAbove), 0}};
}

// ------------------------------------------------------------------ placements

bool junction_near(const Layout& l, Vec2 p, float extra) {
    for (const Junction& j : l.junctions) {
        // The clear circle is set by the widest street that meets here, pavement included. A 15 m
        // avenue with 4 m pavements keeps 11.5 m free, plus `extra`.
        float r = 0;
        for (const JunctionArm& a : j.arms) {
            const Street& s = l.streets[size_t(a.street)];
            r = std::max(r, s.width * 0.5f + s.pavement);
        }
        if (glm::length(Vec2(j.pos.x, j.pos.z) - p) < r + extra) return true;
    }
    return false;
}

// On this street's pavement and on nobody's carriageway.
bool on_pavement(const Layout& l, int street, Vec2 p) {
    // Looks at everything found at this spot, not just the first surface. Where one street's
    // pavement runs across another's road, the road decides and nothing is placed.
    auto all = surfaces_at(l, p.x, p.y);
    if (all.empty()) return false;
    for (const GroundHit& h : all)
        if (is_road(h.surface)) return false;
    return all.front().surface == Surface::pavement && all.front().street == street;
}

void build_placements(City& c) {
    // Lamp posts come first, because the decorations below keep their distance from those already
    // placed.
    Layout& l = c.l;
    l.lamp = {8, 1.6f};
    for (size_t si = 0; si < l.streets.size(); ++si) {
        const Street& s = l.streets[si];
        float spacing = s.kind == StreetKind::avenue ? 35 : s.kind == StreetKind::pier ? 30 : 40;
        // On an avenue the post stands at 7.5 + 0.7 = 8.2 m from the centre, just behind the kerb.
        // A pier's pavement is only 1.5 m wide, so there it goes in the middle.
        float offset = s.kind == StreetKind::pier ? s.width * 0.5f + s.pavement * 0.5f : s.width * 0.5f + 0.7f;
        for (int side : {1, -1}) {
            // Stagger the two sides so the light pools alternate.
            for (float st = 12 + (side < 0 ? spacing * 0.5f : 0); st < s.length() - 8; st += spacing) {
                if (street_height(s, st) < -0.3f) continue;  // the tunnel has its own lamps
                Vec2 p = street_point(s, st) + street_right(s, st) * (offset * float(side));
                if (junction_near(l, p, 4) || !on_pavement(l, int(si), p)) continue;
                LampPost lp;
                lp.pos = {p.x, street_height(s, st) + s.kerb, p.y};
                lp.yaw = yaw_of(-street_right(s, st) * float(side));  // the arm reaches over the road
                lp.heads = s.kind == StreetKind::avenue ? 2 : 1;
                lp.street = int(si);
                l.lamp_posts.push_back(lp);
            }
        }
    }
    // Places one thing, or drops it without a word if it would stand at a junction, off this
    // street's pavement or within 2.5 m of a lamp post. The loops below can therefore step along
    // blindly. Cones skip these tests, since they belong on the road.
    auto deco = [&](DecoKind k, int street, float st, float off, float yaw, const std::string& group = "") {
        const Street& s = l.streets[size_t(street)];
        Vec2 p = street_point(s, st) + street_right(s, st) * off;
        if (k != DecoKind::cone) {
            if (junction_near(l, p, 2) || !on_pavement(l, street, p)) return;
            for (const LampPost& lp : l.lamp_posts)
                if (glm::length(Vec2(lp.pos.x, lp.pos.z) - p) < 2.5f) return;
        }
        // Looking down from 1 m above the street finds the surface at this street's own level. If
        // there is none, the height is 0.
        auto g = surface_below(l, {p.x, street_height(s, st) + 1, p.y});
        l.decorations.push_back({k, {p.x, g ? g->y : 0.0f, p.y}, yaw, group});
    };
    for (size_t si = 0; si < l.streets.size(); ++si) {
        const Street& s = l.streets[si];
        if (s.kind == StreetKind::tunnel || s.kind == StreetKind::pier) continue;
        float kerbside = s.width * 0.5f + 0.5f, back = s.width * 0.5f + s.pavement - 0.6f;
        for (float st = 30; st < s.length() - 20; st += 140)
            deco(DecoKind::hydrant, int(si), st, kerbside, yaw_of(street_dir(s, st)));
        for (float st = 55; st < s.length() - 20; st += 110) {
            // The two sides are half a spacing apart, so bins alternate across the street. Benches
            // do the same at 30 m.
            deco(DecoKind::bin, int(si), st, -back, yaw_of(street_right(s, st)));
            deco(DecoKind::bin, int(si), st + 55, back, yaw_of(-street_right(s, st)));
        }
        if (s.kind == StreetKind::avenue)
            for (float st = 40; st < s.length() - 20; st += 60) {
                // Benches on the back of the pavement, looking at the road.
                deco(DecoKind::bench, int(si), st, back - 0.2f, yaw_of(-street_right(s, st)));
                deco(DecoKind::bench, int(si), st + 30, -(back - 0.2f), yaw_of(street_right(s, st)));
            }
    }
    // Cones across each pier head, and a patch of road works on the warehouse street.
    for (const Pier& p : l.piers) {
        const Street& s = l.streets[size_t(p.street)];
        // Five cones from -3 to +3 m across the 8 m road, 14 m before the pier's end.
        for (int k = -2; k <= 2; ++k) deco(DecoKind::cone, p.street, s.length() - 14, float(k) * 1.5f, 0);
    }
    int alm = l.street_index("almacenes");
    for (int k = 0; k < 6; ++k) deco(DecoKind::cone, alm, 200 + float(k) * 4, 3.0f, 0);
    // Kennels in the parks, grouped under "perrero" parents.
    int group = 0;
    for (const Block& b : l.blocks) {
        if (b.kind != BlockKind::park) continue;
        std::string g = "perrero_" + std::to_string(++group);
        // The middle of the outline's bounding box. Kennels and benches are added directly here: a
        // park is no street pavement, and deco would turn them all away.
        Vec2 lo = b.footprint[0], hi = b.footprint[0];
        for (Vec2 p : b.footprint) lo = glm::min(lo, p), hi = glm::max(hi, p);
        Vec2 centre = (lo + hi) * 0.5f;
        for (int k = 0; k < 3; ++k)
            l.decorations.push_back({DecoKind::kennel, {centre.x - 6 + float(k) * 6, b.ground, centre.y + 4}, 180, g});
        for (int k = 0; k < 2; ++k)
            l.decorations.push_back({DecoKind::bench, {centre.x - 4 + float(k) * 8, b.ground, centre.y - 8}, 0, ""});
    }
}

// ------------------------------------------------------------------ routes

struct Sample {
    Vec3 p;   // road surface
    Vec2 dir;
    // Counts up along the route across all its streets. It is not the station on the current one.
    float s;  // distance along the route
    int street;
};

struct RouteDef {
    const char* title;
    // Each point and the next must lie on one common street, so the points are the start, the
    // places where the route turns off, and the end. Bends within a street, such as the ring's
    // corners, need none.
    std::vector<Vec2> via;
};

// Both points on one street at road level; the street with the shorter way between them.
bool common_street(const Layout& l, Vec2 a, Vec2 b, int& street, float& sa, float& sb) {
    // Where two streets pass through both points, the shorter way wins. The outputs are set only
    // when a street is found. The 0.6 m allows for points that are not exactly on the centre line.
    float best = 1e30f;
    for (size_t i = 0; i < l.streets.size(); ++i) {
        StreetHit ha = project_on_street(l.streets[i], a), hb = project_on_street(l.streets[i], b);
        if (ha.distance > 0.6f || hb.distance > 0.6f) continue;
        float d = std::abs(hb.s - ha.s);
        if (d < best) best = d, street = int(i), sa = ha.s, sb = hb.s;
    }
    return best < 1e29f;
}

// Follows each leg along its street in steps of at most 2 m. pick_points later chooses among these
// samples, so route points always lie on a centre line.
std::vector<Sample> route_path(const Layout& l, const RouteDef& def) {
    std::vector<Sample> out;
    float run = 0;
    for (size_t i = 0; i + 1 < def.via.size(); ++i) {
        int st = -1;
        float a = 0, b = 0;
        if (!common_street(l, def.via[i], def.via[i + 1], st, a, b))
            die(std::string("route \"") + def.title + "\": no street joins via points " + std::to_string(i) + " and " +
                std::to_string(i + 1));
        const Street& s = l.streets[size_t(st)];
        float dir = b > a ? 1.0f : -1.0f;
        int n = std::max(1, int(std::ceil(std::abs(b - a) / 2.0f)));
        // Later legs start at k = 1, because the sample at k = 0 is the end of the leg before. A
        // corner therefore appears once and belongs to the street the route comes from, which the
        // search for turns in build_routes relies on.
        for (int k = (i == 0 ? 0 : 1); k <= n; ++k) {
            float ss = a + (b - a) * float(k) / float(n);
            if (k > 0) run += std::abs(b - a) / float(n);
            out.push_back({street_point3(s, ss), street_dir(s, ss) * dir, run, st});
        }
    }
    return out;
}

// Largest horizontal distance of the path between samples i and j from the straight
// line joining them (cars steer in the plane; ramps need no extra points).
float chord_error(const std::vector<Sample>& path, size_t i, size_t j) {
    Vec2 a{path[i].p.x, path[i].p.z}, b{path[j].p.x, path[j].p.z};
    float e = 0;
    for (size_t k = i + 1; k < j; ++k) e = std::max(e, segment_distance({path[k].p.x, path[k].p.z}, a, b));
    return e;
}

// Returns rising sample indices, from the first sample to the last, with every turn among them.
// Long gaps are filled first, then any leg that cuts a curve is split further, so the result can
// have more points than max_gap alone asks for.
std::vector<size_t> pick_points(const std::vector<Sample>& path, const std::vector<size_t>& turns, float max_gap) {
    std::vector<size_t> pts{0};
    std::vector<size_t> anchors = turns;
    anchors.push_back(path.size() - 1);
    for (size_t a : anchors) {
        size_t prev = pts.back();
        if (a <= prev) continue;
        float gap = path[a].s - path[prev].s;
        // A gap of 500 m with a limit of 220 needs three pieces, so two points are added, near 167
        // m and 333 m.
        int splits = int(std::ceil(gap / max_gap)) - 1;
        for (int k = 1; k <= splits; ++k) {
            float target = path[prev].s + gap * float(k) / float(splits + 1);
            size_t best = prev;
            while (best < a && path[best].s < target) ++best;
            // Samples are coarse, so a target may land on a point already taken or on the turn
            // itself. Such a hit is skipped to keep the indices rising.
            if (best > pts.back() && best < a) pts.push_back(best);
        }
        pts.push_back(a);
    }
    // Straight legs between points stay on the carriageway, with room for the ±2 m
    // grid offsets. A leg that cuts a curve is split either evenly or at its worst
    // sample, again and again, whichever needs fewer points.
    const float tol = 3.5f;
    std::function<void(size_t, size_t, std::vector<size_t>&)> worst_split = [&](size_t i, size_t j, std::vector<size_t>& cut) {
        // Only the end of a piece is added, so `cut` lists the ends in order and its size is the
        // number of pieces. Neighbouring samples have nothing between them, which ends the
        // recursion.
        if (chord_error(path, i, j) <= tol || j <= i + 1) {
            cut.push_back(j);
            return;
        }
        Vec2 a{path[i].p.x, path[i].p.z}, b{path[j].p.x, path[j].p.z};
        size_t w = i + 1;
        float e = -1;
        for (size_t k = i + 1; k < j; ++k)
            if (float d = segment_distance({path[k].p.x, path[k].p.z}, a, b); d > e) e = d, w = k;
        worst_split(i, w, cut);
        worst_split(w, j, cut);
    };
    std::vector<size_t> out{pts[0]};
    for (size_t k = 0; k + 1 < pts.size(); ++k) {
        size_t i = pts[k], j = pts[k + 1];
        std::vector<size_t> greedy;
        worst_split(i, j, greedy);
        std::vector<size_t> even;
        // Tries 2, 3 and more equal pieces, as long as that is fewer than the worst-sample split
        // needed. The first number whose pieces all keep within the tolerance is taken. One piece
        // can never fit here, since greedy would then have stopped at one too.
        for (size_t m = 1; m < greedy.size(); ++m) {
            std::vector<size_t> cut{i};
            for (size_t q = 1; q < m; ++q) {
                float target = path[i].s + (path[j].s - path[i].s) * float(q) / float(m);
                size_t b = cut.back();
                while (b < j && path[b].s < target) ++b;
                if (b > cut.back() && b < j) cut.push_back(b);
            }
            cut.push_back(j);
            bool fits = true;
            for (size_t q = 0; q + 1 < cut.size(); ++q) fits = fits && chord_error(path, cut[q], cut[q + 1]) <= tol;
            if (fits) {
                even.assign(cut.begin() + 1, cut.end());
                break;
            }
        }
        // With no even split found, `even` is empty and the other one is used.
        const auto& best = !even.empty() && even.size() < greedy.size() ? even : greedy;
        out.insert(out.end(), best.begin(), best.end());
    }
    pts = out;
    return pts;
}

void check_start(const Layout& l, const Route& r, const char* title) {
    const RoutePoint& p0 = r.points[0];
    // The first point's yaw looks back along the route, so f leads away from the driving
    // direction. The space behind the start is tested every 2 m for 36 m, in the middle and 2 m to
    // each side.
    Vec3 f = yaw_forward(p0.yaw), side{f.z, 0, -f.x};
    for (float d = 0; d <= 36; d += 2)
        for (float h : {-2.0f, 0.0f, 2.0f})
            if (!road_below(l, p0.pos + f * d + side * h, 3.5f))
                die(std::string("route \"") + title + "\": no road " + std::to_string(d) + " m behind its start");
}

void build_routes(City& c) {
    Layout& l = c.l;
    // Every route starts in the middle of a straight; the first leg sets the driving direction.
    const std::vector<RouteDef> defs = {
        {"Avenida Central", {{0, -470}, {0, -60}, {380, -60}, {380, 100}, {150, 100}}},
        {"Gran Via", {{-470, -60}, {380, -60}, {380, -380}, {0, -380}, {0, -250}}},
        {"Paseo Maritimo", {{-250, 380}, {-540, 200}, {140, 200}, {420, 380}}},
        {"Bajo la Darsena", {{-380, -140}, {-380, 300}, {380, 300}, {380, 100}, {250, 100}}},
        {"La Aduana", {{220, 150}, {220, -380}, {-220, -380}, {-220, 100}, {-460, 100}}},
        {"Muelle Este", {{-100, -60}, {540, -60}, {300, 380}, {300, 505}}},
        {"Ronda Sur", {{-300, -540}, {540, -220}, {-380, -220}, {-380, -540}, {-430, -540}}},
        {"Tunel y Darsena", {{380, -140}, {380, 300}, {-380, 300}, {-380, 380}, {-140, 200}, {0, 200}, {0, 40}}},
        {"Almacenes", {{-470, 100}, {380, 100}, {380, -380}, {-220, -380}, {-220, -60}, {-480, -60}}},
        {"Vuelta al Puerto", {{60, -540}, {300, 380}, {140, 200}, {-140, 200}, {-300, 380}}},
        {"Subida Central", {{-300, -380}, {0, -380}, {0, 200}, {140, 200}, {380, 380}, {380, -60}, {-100, -60}}},
        {"Gran Via y Tunel", {{460, -60}, {-380, -60}, {-380, 300}, {380, 300}, {380, 380}, {540, 0}}},
        {"Darsena de Punta a Punta", {{-540, -300}, {-540, 200}, {540, 200}, {540, -380}, {-380, -380}, {-380, -480}}},
        {"Muelle Oeste", {{0, -300}, {0, -60}, {-540, -60}, {-420, 380}, {-420, 530}}},
        {"Doble Tunel", {{-380, -300}, {-380, 300}, {380, 300}, {380, -220}, {-220, -220}, {-220, 200}, {-380, 200},
                         {-380, 300}, {380, 300}, {380, 360}}},
        {"La Gran Ronda", {{-540, 0}, {540, 0}, {140, 200}, {-140, 200}, {-300, 380}, {-440, 380}}},
        {"Zigzag", {{-470, -380}, {-380, -380}, {-380, -60}, {0, -60}, {0, 100}, {380, 100}, {380, -220}, {220, -220},
                    {220, -540}, {440, -540}}},
        {"Circuito del Puerto", {{240, 380}, {380, 380}, {380, 300}, {-380, 300}, {-380, 380}, {-140, 200}, {140, 200},
                                 {140, 320}}},
        {"De Norte a Sur", {{0, 150}, {0, -540}, {-540, 100}, {380, 100}, {380, 300}, {-380, 300}, {-380, -60}, {220, -60},
                            {220, -540}, {300, -540}}},
        {"De Muelle a Muelle", {{-420, 480}, {-420, 380}, {-140, 200}, {140, 200}, {300, 380}, {300, 505}}},
        {"El Espigon", {{-300, -60}, {540, -60}, {440, 380}, {440, 620}}},
        {"La Gran Travesia", {{300, -220}, {-380, -220}, {-380, 300}, {380, 300}, {380, -380}, {-540, -380}, {-540, 200},
                      {540, 200}, {0, -540}, {0, -400}}},
        {"Rumbo al Faro", {{-470, 200}, {-380, 200}, {-380, 300}, {380, 300}, {380, 100}, {-540, 100}, {380, -540},
                           {380, -60}, {540, -60}, {440, 380}, {440, 620}}},
        {"Vuelta Grande", {{0, -300}, {0, 200}, {-540, 200}, {-540, -60}, {380, -60}, {380, 300}, {-380, 300}, {-380, 380}}},
    };
    struct Built {
        Route r;
        const char* title;
    };
    std::vector<Built> built;
    int tunnel = l.street_index("tunel");
    bool bad = false;
    for (const RouteDef& def : defs) {
        std::vector<Sample> path = route_path(l, def);
        // Turns: where the route changes street and direction.
        std::vector<size_t> turns;
        // Position k is the last sample on the old street, the corner itself. A dot product under
        // 0.9 means a change of more than about 26°, so going straight on into another street is
        // no turn.
        for (size_t k = 1; k + 1 < path.size(); ++k)
            if (path[k].street != path[k + 1].street && glm::dot(path[k].dir, path[k + 1].dir) < 0.9f) turns.push_back(k);
        std::vector<size_t> idx;
        float gap = 220;
        // Looks for a spacing that gives 6 to 25 points: too many widen it by 15 %, too few shrink
        // it by a fifth. The number of tries is limited because some routes may never fit, for
        // example when the turns alone are too many.
        for (int tries = 0; tries < 40; ++tries) {
            idx = pick_points(path, turns, gap);
            if (idx.size() > 25) gap *= 1.15f;
            else if (idx.size() < 6) gap *= 0.8f;
            else break;
        }
        // Only noted here, so that one run names all the routes that need work before it stops
        // below.
        if (idx.size() < 6 || idx.size() > 25)
            std::fprintf(stderr, "citygen: route \"%s\": %zu points, outside 6…25\n", def.title, idx.size()), bad = true;
        Built b;
        b.title = def.title;
        b.r.title = def.title;
        b.r.length = path.back().s;
        for (size_t k = 0; k < idx.size(); ++k) {
            const Sample& s = path[idx[k]];
            // The first point is turned round to face back along the route, as check_start
            // expects. All others face the way the route goes.
            Vec2 d = k == 0 ? -s.dir : s.dir;
            b.r.points.push_back({s.p + Vec3(0, kRouteAbove, 0), yaw_of(d)});
        }
        bool t = false, quay = false, pier = false;
        for (const Sample& s : path) {
            const Street& st = l.streets[size_t(s.street)];
            // Deeper than 7 m counts, so a route must go well down the ramp before it is said to
            // use the tunnel.
            if (s.street == tunnel && s.p.y < -7) t = true;
            if (st.kind == StreetKind::pier) pier = true;
            if (st.id == "ronda" && s.p.z > 200) quay = true;
            if (st.id == "darsena" && std::abs(s.p.x) < kBasinX) quay = true;
        }
        if (t) b.r.features.push_back("tunnel");
        if (quay) b.r.features.push_back("quay");
        if (pier) b.r.features.push_back("pier");
        check_start(l, b.r, def.title);
        built.push_back(std::move(b));
    }
    if (bad) die("fix the routes above");
    // Level order: shortest first.
    std::stable_sort(built.begin(), built.end(), [](const Built& a, const Built& b) { return a.r.length < b.r.length; });
    // The number in the name comes from the place by length, so a new or longer route can rename
    // others. Routes of equal length keep the order of the list above.
    for (size_t i = 0; i < built.size(); ++i) {
        built[i].r.name = "nivel" + std::to_string(i + 1);
        l.routes.push_back(std::move(built[i].r));
    }
    // The random route starts on the central avenue, northbound.
    float best = 1e30f;
    // Built at the nodes' own height, so the nearest one is not judged by a height difference. The
    // index stored below is only good while the node list keeps its order.
    Vec3 want = street_point3(l.streets[size_t(l.street_index("central"))], 120, 3.75f * 0.5f, kNodeAbove);
    for (size_t i = 0; i < l.nodes.size(); ++i)
        if (float d = glm::length(l.nodes[i].pos - want); d < best) best = d, l.random_route.first_node = int(i);
    l.random_route.name = "zniveles";
    l.random_route.cuantos = 12;
}

// ------------------------------------------------------------------ report

void report(const Layout& l) {
    size_t buildings = 0, turns = 0;
    for (const Block& b : l.blocks) buildings += b.buildings.size();
    // Adds 1 for each node whose name is "90", since the comparison counts as a number.
    for (const RoadNode& n : l.nodes) turns += n.name == "90";
    float street_len = 0;
    for (const Street& s : l.streets) street_len += s.length();
    std::fprintf(stderr, "citygen: %zu streets (%.0f m), %zu junctions, %zu blocks, %zu buildings\n", l.streets.size(),
                 double(street_len), l.junctions.size(), l.blocks.size(), buildings);
    std::fprintf(stderr, "citygen: %zu road nodes (%zu named 90), %zu reset points, %zu lamp posts, %zu decorations\n",
                 l.nodes.size(), turns, l.reset_points.size(), l.lamp_posts.size(), l.decorations.size());
    for (const Route& r : l.routes) {
        std::string f;
        for (const auto& x : r.features) f += " " + x;
        std::fprintf(stderr, "citygen:   %-8s %-26s %5.0f m %2zu points%s\n", r.name.c_str(), r.title.c_str(), double(r.length),
                     r.points.size(), f.c_str());
    }
}

// The order is fixed by what each step reads. Junctions need stations, blocks need streets, and
// the network needs the junctions and the water. Placements need the piers and blocks, and routes
// need the road nodes for the random route's start. Only the blocks draw random numbers, so the
// other steps do not disturb them.
Layout generate() {
    City c;
    c.l.name = "Kelvora harbour";
    c.l.bounds_min = {-620, -620};
    c.l.bounds_max = {620, 660};
    build_streets(c);
    // The files keep centimetres: round now, so stations computed here are the ones a reader finds.
    for (Street& s : c.l.streets) {
        // 12.3456 becomes 12.35. Rounding after the stations were computed would leave them
        // slightly off from the points.
        for (Vec2& p : s.points) p = glm::round(p * 100.0f) / 100.0f;
        compute_stations(s);
    }
    build_junctions(c);
    build_harbour(c);
    build_tunnel(c);
    build_walls(c);
    build_blocks(c);
    build_network(c);
    build_placements(c);
    build_routes(c);
    finish_layout(c.l);
    // A member of a local object is not moved on return by itself, so without std::move the whole
    // layout would be copied.
    return std::move(c.l);
}

std::string read_file(const std::filesystem::path& p) {
    // Binary mode keeps line ends as they are, which a byte for byte comparison needs. A file that
    // cannot be opened reads as empty and so shows up as different.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return in ? ss.str() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    bool check = false;
    std::filesystem::path dir = default_layout_dir();
    // Any other word is taken as the folder, and a later one replaces an earlier one.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--check") check = true;
        else if (a == "--help" || a == "-h") {
            std::printf("usage: citygen [--check] [DIR]\n");
            return 0;
        } else dir = a;
    }
    Layout l;
    try {
        l = generate();
    } catch (const LayoutError& e) {
        die(e.what());
    }
    if (check) {
        auto texts = layout_texts(l);
        int bad = 0;
        // Text i belongs to kLayoutFiles[i]. All files are compared before the program returns 1,
        // so one run lists each that differs. Nothing is written in this mode.
        for (size_t i = 0; i < texts.size(); ++i)
            if (read_file(dir / kLayoutFiles[i]) != texts[i]) {
                std::fprintf(stderr, "citygen: %s differs from the generator's output\n", (dir / kLayoutFiles[i]).c_str());
                ++bad;
            }
        if (bad) return 1;
        std::fprintf(stderr, "citygen: %s is up to date\n", dir.c_str());
        return 0;
    }
    report(l);
    try {
        save_layout(l, dir);
    } catch (const LayoutError& e) {
        die(e.what());
    }
    std::fprintf(stderr, "citygen: wrote %s\n", dir.c_str());
    return 0;
}
