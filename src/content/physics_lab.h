#pragma once
// The physics test scene "physics-lab": a ground, a ramp, a few boxes and one
// four-wheeled test car driven by LabCarDriver.
#include "engine/core/component.h"
#include "engine/math/math.h"

namespace kel {
class Object;
class Scene;
class WheelCollider;
}  // namespace kel

namespace kel::content {

// Drives the lab car: inputs in −1…1 (brake 0…1), set by keys once input exists.
class LabCarDriver : public Behaviour {
public:
    float throttle = 0;  // forward / reverse
    float steer = 0;     // right positive
    float brake = 0;
    float motor_torque = 700;  // per front wheel at full throttle, N·m
    float brake_torque = 1500; // per wheel at full brake, N·m
    float max_steer = 25;      // degrees

    void fixed_update() override;

    WheelCollider* wheels[4] = {};  // front left, front right, rear left, rear right
};

// The lab car: a 1200 kg body, its hull, and four wheels under "WheelColliders".
Object& make_lab_car(Scene& s, Vec3 position, Quat rotation);

void register_physics_lab_scene();

}  // namespace kel::content
