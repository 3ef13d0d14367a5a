#pragma once
// An input source that drives the player's car along its route: it steers toward
// the arrow's target, brakes before corners and otherwise holds full throttle.
// It presses the keys and moves the axis a player would; the car cannot tell.
#include "engine/core/engine.h"
#include "engine/core/object.h"

namespace kel::game {

class Autopilot : public EngineService {
public:
    void begin_frame(Engine& engine) override;

    // Speeds in m/s: flat out on a straight, this slow into a right angle.
    float straight_speed = 45;
    float corner_speed = 13;

private:
    enum class Pedal { none, throttle, brake };
    void press(Pedal p);
    Pedal pedal_ = Pedal::none;
    double stuck_since_ = -1;    // game time the car stopped, or −1
    double reverse_until_ = -1;  // backing out until then
    float reverse_steer_ = 0;
    Ref<Object> car_, arrow_holder_, race_object_;
    Ref<Object> leg_target_;  // the route point this leg leads to
    Vec3 leg_start_{0};
    float offset_ = 0;              // metres to the right of the route line
    double offset_hold_until_ = 0;
};

}  // namespace kel::game
