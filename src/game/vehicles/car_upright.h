#pragma once
// Keeps a driven car on its wheels through ordinary crashes. The race cars carry
// their centre of mass far below the body, so a hit on a bumper or a door acts
// with a long lever and can stand the car on its tail or roll it. This lets the
// crash shove the car about but soaks up fast roll and pitch, and once wheels
// have left the ground leans the car back towards level. Yaw is left alone: a
// car spun round by a hit stays spun round. Meant only for a car on its wheels.
#include "engine/math/math.h"

namespace kel {
class RigidBody;
}

namespace kel::game {

struct CarUpright {
    // Roll and pitch faster than this (rad/s) are damped at `rate_damping` per second.
    // Bumps, kerbs and hard cornering stay below it.
    float free_rate = 1.2f;
    float rate_damping = 14.0f;
    // With a wheel off the ground and leaning further than this (degrees), the car
    // is pulled back at `righting` rad/s² per radian beyond it ...
    float free_tilt = 15.0f;
    float righting = 80.0f;
    // ... and past this it may lean back but no further.
    float max_tilt = 40.0f;

    // One physics step of help, before the step; `wheels_down` of the car's four.
    void step(RigidBody& body, int wheels_down, float dt) const;
};

}  // namespace kel::game
