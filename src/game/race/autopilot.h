#pragma once
// An input source that drives the player's car along its route: it follows a
// plan through the coming checkpoints (bends rounded to arcs the car can steer),
// brakes in time for each bend and otherwise holds full throttle, moves over for
// what blocks the way and backs out when stuck. It presses the keys and moves the
// axis a player would; the car cannot tell.
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/object.h"
#include "game/race/autopilot_plan.h"

namespace kel::game {

class Autopilot : public EngineService {
public:
    void begin_frame(Engine& engine) override;

private:
    autopilot::Car model_;  // what it counts on from the car
    enum class Pedal { none, throttle, brake };
    void press(Pedal p);
    // Reverse with the wheels at `steer` until game time `until`.
    void back_off(float steer, double until);
    Pedal pedal_ = Pedal::none;
    bool reset_held_ = false;        // the reset key is down: let go next frame
    double relocate_until_ = -1;     // after a reset, find the car on the whole plan
    float best_s_ = 0;               // furthest along this leg's plan so far
    double best_since_ = -1;         // game time it got there, or −1
    double stuck_since_ = -1;    // game time the car stopped, or −1
    double reverse_until_ = -1;  // backing out until then
    float reverse_steer_ = 0;
    Ref<Object> car_, arrow_holder_, race_object_;
    Ref<Object> leg_target_;  // the route point this leg leads to
    Vec3 start_{0};           // where the car stood when the race began
    Vec3 last_pos_{0};
    autopilot::Plan plan_;
    autopilot::Progress progress_;
    autopilot::Progress gate_;         // where the plan passes the target checkpoint
    std::vector<Ref<Object>> others_;  // the other cars, looked up now and then
    std::vector<Object*> robots_;      // scratch for the look-up
    // The other cars in sight at the last choice: the first mover_count_ of movers_,
    // whose buffers are kept for the next choice.
    std::vector<autopilot::Mover> movers_;
    size_t mover_count_ = 0;
    std::vector<std::vector<Vec3>> spare_ways_;  // route buffers not in use just now
    autopilot::Foresight foresight_;
    double movers_refresh_ = 0;
    float offset_ = 0;  // metres to the right of the route line
    // The last choice of line and what it foresaw.
    double next_choice_ = 0, conflict_at_ = 0;
    bool blocked_ = false;
    bool pushing_ = false;  // a loose car against the nose
    autopilot::Conflict conflict_;
};

}  // namespace kel::game
