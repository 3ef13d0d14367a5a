#pragma once
#include <array>
// A wheel: a suspension ray from the wheel object down its −Y axis, a spring and
// damper, and a tyre that turns motor and brake torque and the steer angle into
// forces on the body the wheel belongs to (the nearest rigid body above it).
//
// Tyre model: each step the tyres of a body are solved together as velocity
// constraints (rolling without slip, no sideways slide), each limited by its
// friction curve times the wheel's load. Below the curve's extremum slip the
// tyre grips up to extremum_value × load; past it the limit falls towards
// asymptote_value, which is what makes slides hold once started. Slips are in
// m/s: forward slip = wheel surface speed − ground speed along the wheel,
// sideways slip = the contact's sideways speed.
#include <cstdint>

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/physics/world.h"

namespace kel {

class Collider;
class RigidBody;

struct WheelFrictionCurve {
    float extremum_slip = 1.0f;
    float extremum_value = 1.0f;
    float asymptote_slip = 4.0f;
    float asymptote_value = 0.75f;
    float stiffness = 1.0f;
    // Friction coefficient available at a given slip (m/s, sign ignored).
    float evaluate(float slip) const;
};

struct WheelHit {
    Vec3 point{0};
    Vec3 normal{0};
    Vec3 forward_dir{0};   // along the ground, where the wheel rolls
    Vec3 sideways_dir{0};  // along the ground, to the wheel's right
    float force = 0;       // suspension load, N
    float forward_slip = 0;
    float sideways_slip = 0;
    Collider* collider = nullptr;
};

struct SuspensionSpring {
    float spring = 35000.0f;      // N/m
    float damper = 4500.0f;       // N·s/m
    float target_position = 0.5f; // rest point along the travel: 0 fully extended, 1 fully compressed
};

class WheelCollider : public Component {
public:
    ~WheelCollider() override;

    float radius = 0.5f;
    float mass = 20.0f;
    float suspension_distance = 0.3f;
    // Suspension forces act this far above the wheel centre (lower = less body roll).
    float force_app_point_distance = 0.0f;
    float wheel_damping_rate = 0.25f;  // N·m per rad/s of spin
    float rolling_resistance = 0.015f; // times the load, as a torque at the rim
    Vec3 center{0};  // suspension top in the object's local space
    SuspensionSpring suspension_spring;
    WheelFrictionCurve forward_friction{1.0f, 1.0f, 4.0f, 0.75f, 1.0f};
    WheelFrictionCurve sideways_friction{0.3f, 1.0f, 1.5f, 0.75f, 1.0f};
    uint32_t layer_mask = kDefaultRaycastLayers;

    // Inputs, read every physics step.
    float motor_torque = 0.0f;  // N·m, positive drives forward
    float brake_torque = 0.0f;  // N·m, ≥ 0
    float steer_angle = 0.0f;   // degrees about the wheel's up axis, positive to the right

    // Read back (as of the last physics step).
    float rpm() const { return rpm_; }
    bool is_grounded() const { return grounded_; }
    bool get_ground_hit(WheelHit& out) const;
    const WheelHit& ground_hit() const { return hit_; }
    float compression() const { return compression_; }  // 0…suspension_distance
    float sprung_mass() const { return sprung_mass_; }
    // Wheel centre and rotation (steer and spin included), for the visual wheel.
    void get_world_pose(Vec3& position, Quat& rotation) const;
    RigidBody* attached_body() const;

protected:
    void on_attach() override;
    void on_detach() override;
    void on_active_changed(bool) override;

private:
    friend class PhysicsWorld;
    PhysicsWorld* world_ = nullptr;
    RigidBody* body_ = nullptr;  // resolved by the world each step
    // The body found last time, kept while no body came or went and the objects
    // from the wheel up to it (to the root when none) are the same.
    static constexpr size_t kChain = 6;
    RigidBody* found_body_ = nullptr;
    uint64_t found_gen_ = 0;  // 0: nothing kept
    std::array<const Object*, kChain> found_chain_{};
    size_t found_len_ = 0;
    float omega_ = 0;            // spin, rad/s
    float rpm_ = 0;
    float spin_angle_ = 0;       // degrees
    float compression_ = 0;
    float sprung_mass_ = 0;
    float last_forward_slip_ = 0;
    float last_sideways_slip_ = 0;
    float last_brake_ = 0;
    float last_steer_ = 0;
    bool grounded_ = false;
    WheelHit hit_;
};

}  // namespace kel
