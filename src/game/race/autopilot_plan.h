#pragma once
// The autopilot's driving plan along the race route, apart from the scene so it
// can be checked on its own: the line to follow (each bend rounded to an arc the
// car can steer and that still passes the gate) and the speed it allows.
#include <cstddef>
#include <span>
#include <vector>

#include "engine/math/math.h"

namespace kel::game::autopilot {

struct Car {
    float wheelbase = 2.6f;
    float max_steer = 10;    // degrees at full lock
    float lateral_g = 0.8f;  // grip used in a bend, in g
    float braking = 12;      // m/s² the brake is counted on for
    float top_speed = 45;
    float turn_radius() const;
    // Fastest speed round an arc of radius r.
    float bend_speed(float r) const;
};

// A dense line: points, the arc length at each, and the speed allowed there.
struct Plan {
    std::vector<Vec3> points;
    std::vector<float> s;
    std::vector<float> vmax;
};

// `route` runs from behind the car through the coming route points; each inner
// point's bend becomes an arc that passes within `gate_radius` of it, as wide as
// the legs beside it allow and never tighter than the car can turn.
Plan build_plan(const std::vector<Vec3>& route, const Car& car, float gate_radius = 5.5f);

// The nearest place on the plan to the car, searched from `from` metres along it
// over the next `window`, so a later stretch that passes close by is not taken.
struct Progress {
    float s = 0;
    Vec3 at{0};
};
Progress locate(const Plan& plan, Vec3 car, float from = 0, float window = 1e9f);

// The point at arc length `s`, shifted `offset` metres to the right.
Vec3 point_at(const Plan& plan, float s, float offset = 0);

// Fastest speed now that can still brake down to every coming limit.
float speed_limit(const Plan& plan, const Progress& from, const Car& car);

// Another car on the street, as seen now. A car on the road network holds its
// speed along each of the ways it may take (`routes`, from its position through
// the coming road nodes); any other holds its velocity.
struct Mover {
    Vec3 pos{0};
    Vec3 vel{0};
    Vec3 facing{0};  // where its nose points (flat), for a car that stands; zero: along our way
    std::vector<std::vector<Vec3>> routes;
    bool loose = false;  // standing and free to move: a car can shove it aside
    // Where it is after t seconds on route r (r ignored without routes).
    Vec3 at(float t, size_t r = 0) const;
    Vec3 on_route(float t, size_t r) const;
    size_t ways() const { return routes.empty() ? 1 : routes.size(); }
};

// Driving the plan from `from` at `speed`, moving over from `lateral` (metres right
// of the line now) to `offset` within a couple of seconds: the first time within
// `horizon` seconds the car would touch a mover, or a negative value for none.
// `closing` is then that mover's speed along the car's way.
struct Conflict {
    float time = -1;
    float closing = 0;
    bool loose = false;
    bool any() const { return time >= 0; }
};
Conflict first_conflict(const Plan& plan, const Progress& from, float speed, float lateral, float offset,
                        const std::vector<Mover>& movers, float horizon = 4);

// The same question for many lines at once: where the movers will be, and where
// the plan takes the car, depend on the time alone, so they are worked out once
// and every line is then tried against them. The plan and the movers must stay
// as they are while it is asked. Its buffers are kept from one use to the next.
class Foresight {
public:
    void predict(const Plan& plan, const Progress& from, float speed, std::span<const Mover> movers,
                 float horizon = 4);
    Conflict first_conflict(float lateral, float offset) const;

private:
    // Along the plan at one time: the point on the line and its way.
    struct Place {
        Vec3 base{0}, right{0}, dir{0};
    };
    // One way of one mover at one time, as seen from the plan's way then.
    struct Sighting {
        Vec3 there{0};
        float reach_lon = 0, reach_lat = 0, closing = 0;
        bool same_way = false, loose = false;
        // Where it stands from the plan's line (along, right), and whether that leaves
        // any line a chance to meet it: a sure miss is passed over without the exact test.
        float lon0 = 0, lat0 = 0;
        bool near = true;
    };
    // A mover's way with the lengths and directions of its legs worked out.
    struct Leg {
        Vec3 from{0}, dir{0};
        float length = 0;
    };
    struct Way {
        size_t mover = 0, first_leg = 0, end_leg = 0;
        float speed = 0;             // along the way
        Vec3 end_from{0}, end_dir{0};  // straight on past its last node
    };
    // Mover::at for way column c, from the worked-out legs.
    Vec3 way_at(size_t c, float t) const;
    Place place_at(float t) const;
    static Sighting sight(const Mover& m, Vec3 there, Vec3 next, Vec3 dir);
    // Where the car is at time t on the way from `lateral` over to `offset`.
    Vec3 me_at(const Place& p, float t, float lateral, float offset) const;
    static bool meets(const Sighting& w, Vec3 me, const Place& p, float t, Conflict& hit);

    const Plan* plan_ = nullptr;
    std::span<const Mover> movers_;
    Progress from_;
    float speed_ = 0, shift_ = 0, moved_over_ = 0;
    bool none_ = true;
    size_t steps_ = 0;                   // times within the horizon
    std::vector<float> times_;           // the steps over the horizon
    std::vector<Place> places_;          // one a step
    std::vector<size_t> first_way_;      // each mover's first column, and one past the last
    std::vector<Way> ways_;              // a column each
    std::vector<Leg> legs_;
    std::vector<Sighting> sightings_;    // a row a step, a column a mover's way
    std::vector<char> row_near_;         // a row with any sighting near
    mutable std::vector<char> touching_; // a mover that touches the car already
};

// Metres right of the plan's line at the car's place.
float lateral_offset(const Plan& plan, const Progress& at, Vec3 car);

// Steering (−1…1, + to the right) that bends the car's course through `aim`.
float pursuit_steer(Vec3 car_pos, Vec3 car_forward, Vec3 aim, const Car& car);

// True when `target` lies inside the circle the car drives at full lock toward
// it: turning alone can never reach it.
bool inside_turning_circle(Vec3 car_pos, Vec3 car_forward, Vec3 target, const Car& car);

}  // namespace kel::game::autopilot
