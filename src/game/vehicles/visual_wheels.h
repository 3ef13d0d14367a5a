#pragma once
// The visible wheels: they follow their physics wheel, spin with the car's speed,
// show the steering three times larger, and lay skid marks with sound and smoke.
#include "engine/core/component.h"
#include "engine/physics/wheel_collider.h"

namespace kel {
class ParticleSystem;
class SkidMarks;
}  // namespace kel

namespace kel::game {

class WheelAlignment_Script : public Behaviour {
public:
    Ref<WheelCollider> CorrespondingCollider;
    Ref<ParticleSystem> SlipPrefab;
    float RotationValue = 0;
    WheelHit CorrespondingGroundHit;
    Ref<SkidMarks> skidmarks;
    int lastSkidmark = -1;
    bool bol = false;
    bool hayHumo = true;
    Ref<Object> skidCaller;
    double nextActionTime = 0;
    double period = 0.02;
    bool arranca = false;

    void start() override;
    void fixed_update() override;

private:
    Sequence start_steps();
    void stop_skid();
};

// A body pushed along its own forward axis by a constant force.
class fakeCar : public Behaviour {
public:
    void fixed_update() override;
};

// Markers on the driver figure and on route objects; no behaviour of their own.
class avatar_carro : public Behaviour {};
class DrawWaypointGizmos_Script : public Behaviour {};

}  // namespace kel::game
