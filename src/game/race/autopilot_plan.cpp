#include "game/race/autopilot_plan.h"

#include <algorithm>
#include <cmath>

namespace kel::game::autopilot {

namespace {
constexpr float kG = 9.81f;
// Metres of room for rounding before a mover is taken as surely out of a line's reach.
constexpr float kSureMiss = 0.25f;
constexpr float kArcStep = 2.0f;     // metres between the points of an arc
constexpr float kWideCorner = 2.0f;  // metres outside the route line through a right angle

Vec3 flat(Vec3 v) { return Vec3(v.x, 0, v.z); }
float flat_distance(Vec3 a, Vec3 b) { return magnitude(flat(b - a)); }
Vec3 flat_dir(Vec3 a, Vec3 b) { return normalized(flat(b - a)); }
Vec3 right_of(Vec3 dir) { return Vec3(dir.z, 0, -dir.x); }

void push(Plan& p, Vec3 at, float vmax) {
    if (!p.points.empty() && flat_distance(p.points.back(), at) < 0.05f) {
        p.vmax.back() = std::min(p.vmax.back(), vmax);
        return;
    }
    p.s.push_back(p.points.empty() ? 0 : p.s.back() + flat_distance(p.points.back(), at));
    p.points.push_back(at);
    p.vmax.push_back(vmax);
}
}  // namespace

float Car::turn_radius() const { return wheelbase / std::tan(max_steer * kDeg2Rad); }
float Car::bend_speed(float r) const { return std::min(top_speed, std::sqrt(lateral_g * kG * r)); }

Plan build_plan(const std::vector<Vec3>& route, const Car& car, float gate_radius) {
    Plan plan;
    if (route.empty()) return plan;
    push(plan, route[0], car.top_speed);
    const float min_r = car.turn_radius() * 1.05f;  // a little slack to steer with
    for (size_t i = 1; i + 1 < route.size(); ++i) {
        Vec3 a = route[i - 1], b = route[i], c = route[i + 1];
        Vec3 in = flat_dir(a, b), out = flat_dir(b, c);
        float turn = angle_between(in, out) * kDeg2Rad;
        if (turn < 0.03f || turn > kPi - 0.05f) {
            push(plan, b, car.top_speed);
            continue;
        }
        float half = turn * 0.5f;
        // Widest arc that still passes inside the gate, and that fits in half of
        // each leg so a chain of small bends is driven as the curve it draws.
        float gate_r = gate_radius * 0.8f / (1 / std::cos(half) - 1);
        float legs = std::min(flat_distance(a, b), flat_distance(b, c));
        float room_r = legs * 0.5f / std::tan(half);
        float r = std::max(min_r, std::min(gate_r, room_r));
        float tangent = std::min(r * std::tan(half), legs * 0.95f);
        r = tangent / std::tan(half);
        float v = car.bend_speed(r);
        float side = glm::dot(right_of(in), out) >= 0 ? 1.0f : -1.0f;  // + turns right
        // A sharp corner is taken from the outside of both streets, or the arc
        // that passes the gate clips the inner kerb corner.
        float wide = kWideCorner * std::clamp((turn * kRad2Deg - 40) / 30, 0.0f, 1.0f);
        Vec3 outward = normalized(right_of(in) + right_of(out)) * -side;
        b += outward * (wide / std::cos(half));
        // The arc from the entry tangent point round to the exit one.
        Vec3 entry = b - in * tangent, exit = b + out * tangent;
        Vec3 centre = entry + right_of(in) * (side * r);
        int n = std::max(2, int(std::ceil(turn * r / kArcStep)));
        for (int k = 0; k <= n; ++k) {
            float t = float(k) / float(n);
            Vec3 p = lerp(entry, exit, t);  // height follows the legs
            float ang = turn * t * side;
            Vec3 radial = flat(entry - centre);
            float ca = std::cos(ang), sa = std::sin(ang);
            // Rotating about +Y by −ang turns the radius toward the right for side > 0.
            Vec3 rot(radial.x * ca + radial.z * sa, 0, -radial.x * sa + radial.z * ca);
            push(plan, Vec3(centre.x + rot.x, p.y, centre.z + rot.z), v);
        }
        (void)exit;
    }
    if (route.size() > 1) push(plan, route.back(), car.top_speed);
    return plan;
}

Progress locate(const Plan& plan, Vec3 car, float from, float window) {
    Progress best;
    if (plan.points.empty()) return best;
    best.at = plan.points[0];
    float best_d = 1e30f;
    for (size_t i = 0; i + 1 < plan.points.size() && plan.s[i] <= from + window; ++i) {
        if (plan.s[i + 1] < from - 10) continue;
        Vec3 a = plan.points[i], b = plan.points[i + 1];
        float len = plan.s[i + 1] - plan.s[i];
        float t = len > 1e-4f ? std::clamp(glm::dot(flat(car - a), flat_dir(a, b)) / len, 0.0f, 1.0f) : 0.0f;
        Vec3 p = a + (b - a) * t;
        float d = flat_distance(p, car);
        if (d < best_d) {
            best_d = d;
            best.s = plan.s[i] + len * t;
            best.at = p;
        }
    }
    return best;
}

Vec3 point_at(const Plan& plan, float s, float offset) {
    const auto& pts = plan.points;
    if (pts.empty()) return Vec3(0);
    if (pts.size() == 1) return pts[0];
    auto it = std::upper_bound(plan.s.begin(), plan.s.end(), s);
    size_t i = it == plan.s.begin() ? 0 : size_t(it - plan.s.begin()) - 1;
    i = std::min(i, pts.size() - 2);
    float len = plan.s[i + 1] - plan.s[i];
    float t = len > 1e-4f ? std::clamp((s - plan.s[i]) / len, 0.0f, 1.0f) : 1.0f;
    return pts[i] + (pts[i + 1] - pts[i]) * t + right_of(flat_dir(pts[i], pts[i + 1])) * offset;
}

float speed_limit(const Plan& plan, const Progress& from, const Car& car) {
    float limit = car.top_speed;
    for (size_t i = 0; i < plan.points.size(); ++i) {
        float d = plan.s[i] - from.s;
        if (d < -2) continue;
        float v = plan.vmax[i];
        limit = std::min(limit, std::sqrt(v * v + 2 * car.braking * std::max(0.0f, d - 2.0f)));
    }
    return limit;
}

namespace {
// The street direction at arc length s.
Vec3 direction_at(const Plan& plan, float s) {
    const auto& pts = plan.points;
    if (pts.size() < 2) return Vec3(0, 0, 1);
    auto it = std::upper_bound(plan.s.begin(), plan.s.end(), s);
    size_t i = it == plan.s.begin() ? 0 : size_t(it - plan.s.begin()) - 1;
    i = std::min(i, pts.size() - 2);
    return flat_dir(pts[i], pts[i + 1]);
}
// Half sizes, with room: ours, and the others' (the largest traffic car).
constexpr float kOwnHalfLength = 2.25f, kOwnHalfWidth = 0.95f;
constexpr float kOtherHalfLength = 2.55f, kOtherHalfWidth = 1.05f;
// No mover's reach along the car's way is longer (see Foresight::sight).
constexpr float kLongestReach = kOwnHalfLength + kOtherHalfLength + kOtherHalfWidth;
}  // namespace

Vec3 Mover::at(float t, size_t r) const {
    Vec3 straight = pos + vel * t;
    if (routes.empty()) return straight;
    // A car steers onto its node line gradually: at first it goes where it points.
    return lerp(straight, on_route(t, r), std::min(1.0f, t / 1.5f));
}

Vec3 Mover::on_route(float t, size_t r) const {
    const std::vector<Vec3>& way = routes[std::min(r, routes.size() - 1)];
    float left = magnitude(flat(vel)) * t;
    Vec3 from = pos;
    for (const Vec3& p : way) {
        float d = flat_distance(from, p);
        if (left <= d) return from + flat_dir(from, p) * left;
        left -= d;
        from = p;
    }
    // Past its last known node: straight on.
    Vec3 dir = way.size() >= 2 ? flat_dir(way[way.size() - 2], way.back()) : flat_dir(pos, from);
    return from + dir * left;
}

float lateral_offset(const Plan& plan, const Progress& at, Vec3 car) {
    return glm::dot(flat(car - at.at), right_of(direction_at(plan, at.s)));
}

namespace {
constexpr float kDt = 0.05f;  // seconds between the times looked at
}  // namespace

Conflict first_conflict(const Plan& plan, const Progress& from, float speed, float lateral, float offset,
                        const std::vector<Mover>& movers, float horizon) {
    Foresight f;
    f.predict(plan, from, speed, movers, horizon);
    return f.first_conflict(lateral, offset);
}

Vec3 Foresight::way_at(size_t c, float t) const {
    const Way& w = ways_[c];
    const Mover& m = movers_[w.mover];
    Vec3 straight = m.pos + m.vel * t;
    if (m.routes.empty()) return straight;
    Vec3 on_route;
    float left = w.speed * t;
    size_t k = w.first_leg;
    for (; k < w.end_leg; ++k) {
        const Leg& leg = legs_[k];
        if (left <= leg.length) {
            on_route = leg.from + leg.dir * left;
            break;
        }
        left -= leg.length;
    }
    if (k == w.end_leg) on_route = w.end_from + w.end_dir * left;
    return lerp(straight, on_route, std::min(1.0f, t / 1.5f));
}

Foresight::Place Foresight::place_at(float t) const {
    const Plan& plan = *plan_;
    const auto& pts = plan.points;
    const float s = from_.s + speed_ * t;
    auto it = std::upper_bound(plan.s.begin(), plan.s.end(), s);
    size_t i = it == plan.s.begin() ? 0 : size_t(it - plan.s.begin()) - 1;
    i = std::min(i, pts.size() - 2);
    float len = plan.s[i + 1] - plan.s[i];
    float u = len > 1e-4f ? std::clamp((s - plan.s[i]) / len, 0.0f, 1.0f) : 1.0f;
    Place p;
    p.base = pts[i] + (pts[i + 1] - pts[i]) * u;
    p.dir = flat_dir(pts[i], pts[i + 1]);
    p.right = right_of(p.dir);
    return p;
}

Foresight::Sighting Foresight::sight(const Mover& m, Vec3 there, Vec3 next, Vec3 dir) {
    Sighting w;
    w.there = there;
    Vec3 step = flat(next - there);
    // A car going our way only matters ahead of us (one level with ours or
    // behind is passed or passing); one crossing or coming matters anywhere.
    w.same_way = glm::dot(step, dir) > 0.8f * magnitude(step) && magnitude(step) > 1e-3f;
    // A car standing or driving across our way is long across it.
    Vec3 facing = magnitude(step) > 1e-3f ? normalized(step) : m.facing;
    float cos_a = magnitude(facing) > 0.5f ? std::min(1.0f, std::abs(glm::dot(facing, dir))) : 1.0f;
    float sin_a = std::sqrt(1 - cos_a * cos_a);
    w.reach_lon = kOwnHalfLength + kOtherHalfLength * cos_a + kOtherHalfWidth * sin_a;
    w.reach_lat = kOwnHalfWidth + kOtherHalfLength * sin_a + kOtherHalfWidth * cos_a;
    w.closing = glm::dot(step, dir) / kDt;
    w.loose = m.loose;
    return w;
}

Vec3 Foresight::me_at(const Place& p, float t, float lateral, float offset) const {
    float ds = speed_ * t;
    float o = lateral + (offset - lateral) * std::min(1.0f, ds / shift_);
    return p.base + p.right * o;
}

bool Foresight::meets(const Sighting& w, Vec3 me, const Place& p, float t, Conflict& hit) {
    Vec3 rel = flat(w.there - me);
    float lon = glm::dot(rel, p.dir);
    bool along = w.same_way ? lon > 0.5f && lon < w.reach_lon : std::abs(lon) < w.reach_lon;
    if (!along || std::abs(glm::dot(rel, p.right)) >= w.reach_lat) return false;
    hit.time = t;
    hit.closing = w.closing;
    hit.loose = w.loose;
    return true;
}

void Foresight::predict(const Plan& plan, const Progress& from, float speed, std::span<const Mover> movers,
                        float horizon) {
    plan_ = &plan;
    movers_ = movers;
    from_ = from;
    times_.clear();
    places_.clear();
    first_way_.clear();
    sightings_.clear();
    none_ = movers.empty() || plan.points.size() < 2;
    if (none_) return;
    shift_ = std::max(12.0f, speed * 1.5f);  // metres to move over in
    speed_ = std::max(speed, 3.0f);
    moved_over_ = shift_ / speed_;  // seconds until the car is on the new line
    for (float t = 0; t <= horizon; t += kDt) times_.push_back(t);
    steps_ = times_.size();
    if (times_.empty()) times_.push_back(0);  // still asked what touches the car now
    for (float t : times_) places_.push_back(place_at(t));
    ways_.clear();
    legs_.clear();
    for (size_t i = 0; i < movers.size(); ++i) {
        const Mover& m = movers[i];
        first_way_.push_back(ways_.size());
        for (size_t r = 0; r < m.ways(); ++r) {
            Way w;
            w.mover = i;
            w.first_leg = legs_.size();
            if (!m.routes.empty()) {
                const std::vector<Vec3>& way = m.routes[r];
                w.speed = magnitude(flat(m.vel));
                Vec3 from = m.pos;
                for (const Vec3& p : way) {
                    legs_.push_back({from, flat_dir(from, p), flat_distance(from, p)});
                    from = p;
                }
                w.end_from = from;
                w.end_dir = way.size() >= 2 ? flat_dir(way[way.size() - 2], way.back()) : flat_dir(m.pos, from);
            }
            w.end_leg = legs_.size();
            ways_.push_back(w);
        }
    }
    const size_t ways = ways_.size();
    first_way_.push_back(ways);
    sightings_.resize(times_.size() * ways);
    row_near_.assign(times_.size(), 0);
    for (size_t c = 0; c < ways; ++c) {
        const Mover& m = movers[ways_[c].mover];
        Vec3 there = way_at(c, times_[0]);
        for (size_t k = 0; k < times_.size(); ++k) {
            Vec3 next = way_at(c, times_[k] + kDt);
            Sighting& w = sightings_[k * ways + c];
            // A line only shifts the car across the plan's way, so how far along it
            // the mover stands is the same for every line: out of reach there, it is
            // out of reach of all of them. Far out of any reach it is not even sized
            // up (but the first row tells which movers touch the car already).
            const Place& p = places_[k];
            const Vec3 rel = flat(there - p.base);
            const float lon0 = glm::dot(rel, p.dir);
            if (k > 0 && std::abs(lon0) >= kLongestReach + kSureMiss) {
                w = Sighting{};
                w.there = there;
                w.lon0 = lon0;
                w.near = false;
            } else {
                w = sight(m, there, next, p.dir);
                w.lon0 = lon0;
                w.lat0 = glm::dot(rel, p.right);
                w.near = w.same_way ? w.lon0 > 0.5f - kSureMiss && w.lon0 < w.reach_lon + kSureMiss
                                    : std::abs(w.lon0) < w.reach_lon + kSureMiss;
            }
            row_near_[k] |= w.near;
            there = next;
        }
    }
}

Conflict Foresight::first_conflict(float lateral, float offset) const {
    if (none_) return {};
    const std::span<const Mover> movers = movers_;
    const size_t ways = first_way_.back();
    // A car touching ours already (one being shoved) is in the way of a line only
    // if the car would still meet it once moved over: every line touches it now.
    Conflict hit;
    touching_.assign(movers.size(), 0);
    const Vec3 me_now = me_at(places_[0], 0, lateral, offset);
    for (size_t i = 0; i < movers.size(); ++i) {
        for (size_t c = first_way_[i]; c < first_way_[i + 1] && !touching_[i]; ++c)
            touching_[i] = meets(sightings_[c], me_now, places_[0], 0, hit);
        if (!touching_[i]) continue;
        for (float t = moved_over_; t <= moved_over_ + 1; t += kDt) {
            const Place p = place_at(t);
            const Vec3 me = me_at(p, t, lateral, offset);
            for (size_t c = first_way_[i]; c < first_way_[i + 1]; ++c)
                if (meets(sight(movers[i], way_at(c, t), way_at(c, t + kDt), p.dir), me, p, t, hit)) {
                    hit.time = 0;
                    return hit;
                }
        }
    }
    for (size_t k = 0; k < steps_; ++k) {
        if (!row_near_[k]) continue;
        const Place& p = places_[k];
        const Vec3 me = me_at(p, times_[k], lateral, offset);
        // The car's shift across the way, as far as the sure-miss test needs it.
        const float shift = glm::dot(me - p.base, p.right);
        const Sighting* row = sightings_.data() + k * ways;
        for (size_t i = 0; i < movers.size(); ++i)
            if (!touching_[i])
                for (size_t c = first_way_[i]; c < first_way_[i + 1]; ++c) {
                    const Sighting& w = row[c];
                    if (!w.near || std::abs(w.lat0 - shift) >= w.reach_lat + kSureMiss) continue;
                    if (meets(w, me, p, times_[k], hit)) return hit;
                }
    }
    return {};
}

float pursuit_steer(Vec3 car_pos, Vec3 car_forward, Vec3 aim, const Car& car) {
    Vec3 f = normalized(flat(car_forward));
    Vec3 to = flat(aim - car_pos);
    float l = magnitude(to);
    if (l < 0.5f || magnitude(f) < 0.5f) return 0;
    to /= l;
    float sin_a = glm::dot(right_of(f), to);
    float cos_a = glm::dot(f, to);
    // Behind the car: full lock toward it.
    if (cos_a < 0) return sin_a >= 0 ? 1.0f : -1.0f;
    float delta = std::atan(2 * car.wheelbase * sin_a / l) * kRad2Deg;
    return std::clamp(delta / car.max_steer, -1.0f, 1.0f);
}

bool inside_turning_circle(Vec3 car_pos, Vec3 car_forward, Vec3 target, const Car& car) {
    Vec3 f = normalized(flat(car_forward));
    Vec3 to = flat(target - car_pos);
    float side = glm::dot(right_of(f), to) >= 0 ? 1.0f : -1.0f;
    Vec3 centre = flat(car_pos) + right_of(f) * (side * car.turn_radius());
    return flat_distance(centre, flat(target)) < car.turn_radius() * 0.9f;
}

}  // namespace kel::game::autopilot
