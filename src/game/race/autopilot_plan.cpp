#include "game/race/autopilot_plan.h"

#include <algorithm>
#include <cmath>

namespace kel::game::autopilot {

namespace {
constexpr float kG = 9.81f;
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

Conflict first_conflict(const Plan& plan, const Progress& from, float speed, float lateral, float offset,
                        const std::vector<Mover>& movers, float horizon) {
    if (movers.empty() || plan.points.size() < 2) return {};
    const float dt = 0.05f;
    const float shift = std::max(12.0f, speed * 1.5f);  // metres to move over in
    speed = std::max(speed, 3.0f);
    const float moved_over = shift / speed;  // seconds until the car is on the new line
    auto touches = [&](const Mover& m, size_t r, float t, Conflict& hit) {
        float ds = speed * t;
        float o = lateral + (offset - lateral) * std::min(1.0f, ds / shift);
        Vec3 me = point_at(plan, from.s + ds, o);
        Vec3 dir = direction_at(plan, from.s + ds);
        Vec3 there = m.at(t, r);
        Vec3 rel = flat(there - me), step = flat(m.at(t + dt, r) - there);
        float lon = glm::dot(rel, dir);
        // A car going our way only matters ahead of us (one level with ours or
        // behind is passed or passing); one crossing or coming matters anywhere.
        bool same_way = glm::dot(step, dir) > 0.8f * magnitude(step) && magnitude(step) > 1e-3f;
        // A car standing or driving across our way is long across it.
        Vec3 facing = magnitude(step) > 1e-3f ? normalized(step) : m.facing;
        float cos_a = magnitude(facing) > 0.5f ? std::min(1.0f, std::abs(glm::dot(facing, dir))) : 1.0f;
        float sin_a = std::sqrt(1 - cos_a * cos_a);
        float reach_lon = kOwnHalfLength + kOtherHalfLength * cos_a + kOtherHalfWidth * sin_a;
        float reach_lat = kOwnHalfWidth + kOtherHalfLength * sin_a + kOtherHalfWidth * cos_a;
        bool along = same_way ? lon > 0.5f && lon < reach_lon : std::abs(lon) < reach_lon;
        if (!along || std::abs(glm::dot(rel, right_of(dir))) >= reach_lat) return false;
        hit.time = t;
        hit.closing = glm::dot(step, dir) / dt;
        hit.loose = m.loose;
        return true;
    };
    // A car touching ours already (one being shoved) is in the way of a line only
    // if the car would still meet it once moved over: every line touches it now.
    Conflict hit;
    std::vector<bool> touching(movers.size(), false);
    for (size_t i = 0; i < movers.size(); ++i) {
        for (size_t r = 0; r < movers[i].ways() && !touching[i]; ++r) touching[i] = touches(movers[i], r, 0, hit);
        if (!touching[i]) continue;
        for (float t = moved_over; t <= moved_over + 1; t += dt)
            for (size_t r = 0; r < movers[i].ways(); ++r)
                if (touches(movers[i], r, t, hit)) {
                    hit.time = 0;
                    return hit;
                }
    }
    for (float t = 0; t <= horizon; t += dt)
        for (size_t i = 0; i < movers.size(); ++i)
            if (!touching[i])
                for (size_t r = 0; r < movers[i].ways(); ++r)
                    if (touches(movers[i], r, t, hit)) return hit;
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
