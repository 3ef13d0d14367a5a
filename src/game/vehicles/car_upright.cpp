#include "game/vehicles/car_upright.h"

#include <algorithm>
#include <cmath>

#include "engine/core/object.h"
#include "engine/physics/rigid_body.h"

namespace kel::game {

void CarUpright::step(RigidBody& body, int wheels_down, float dt) const {
    if (!(dt > 0) || body.is_kinematic() || !body.in_world()) return;
    const Object& car = body.object();
    const Vec3 up = car.up();
    const Vec3 spin = body.angular_velocity();
    // Turning about the car's own up axis is steering and spinning: not ours.
    const Vec3 tumble = spin - up * glm::dot(spin, up);

    Vec3 push(0);  // angular acceleration, rad/s²
    const float rate = glm::length(tumble);
    if (rate > free_rate) push -= tumble * ((rate - free_rate) / rate * std::min(rate_damping, 1.0f / dt));

    const float tilt = angle_between(up, axis::up);
    const Vec3 level = normalized(glm::cross(up, axis::up));  // turning about it levels the car
    if (wheels_down < 4 && tilt > free_tilt && sqr_magnitude(level) > 0) {
        push += level * (righting * (tilt - free_tilt) * kDeg2Rad);
        const float away = -glm::dot(spin, level);
        if (tilt > max_tilt && away > 0) body.add_torque(level * away, ForceMode::velocity_change);
    }
    if (sqr_magnitude(push) > 0) body.add_torque(push, ForceMode::acceleration);
}

}  // namespace kel::game
