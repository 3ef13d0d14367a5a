#pragma once
// A rigid body moves its object. Its colliders are the colliders on its object
// and on descendants that have no body of their own.
#include <memory>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"

namespace kel {

class Collider;
class PhysicsWorld;
namespace physics_detail {
struct Proxy;
struct BodyState;
}  // namespace physics_detail

enum class ForceMode {
    force,            // N, over the next step, mass counts
    acceleration,     // m/s², over the next step, mass ignored
    impulse,          // N·s, at once
    velocity_change,  // m/s, at once, mass ignored
};

class RigidBody : public Component {
public:
    static constexpr uint8_t kKind = kRigidBodyKind;
    using KindRoot = RigidBody;
    RigidBody();
    ~RigidBody() override;

    // Each step: velocity × (1 − drag × step), angular velocity × (1 − angular_drag × step).
    float drag = 0.0f;
    float angular_drag = 0.05f;

    float mass() const { return mass_; }
    void set_mass(float kg);  // values ≤ 0 or not finite are refused (logged)
    bool is_kinematic() const { return kinematic_; }
    void set_kinematic(bool on);
    bool use_gravity() const { return use_gravity_; }
    void set_use_gravity(bool on);

    Vec3 velocity() const;
    void set_velocity(Vec3 v);
    Vec3 angular_velocity() const;  // rad/s, world axes
    void set_angular_velocity(Vec3 w);
    // Velocity of the body at a world point.
    Vec3 point_velocity(Vec3 world_point) const;

    // Centre of mass in the object's local axes (metres). Until set, it is the
    // volume-weighted centre of the colliders.
    Vec3 center_of_mass() const;
    void set_center_of_mass(Vec3 local);
    void reset_center_of_mass();
    Vec3 world_center_of_mass() const;

    // Kinematic bodies: move there during the next step, pushing dynamic bodies on the way.
    void move_position(Vec3 p);
    void move_rotation(Quat q);

    void add_force(Vec3 f, ForceMode mode = ForceMode::force);
    void add_relative_force(Vec3 local_f, ForceMode mode = ForceMode::force);
    void add_torque(Vec3 t, ForceMode mode = ForceMode::force);
    void add_relative_torque(Vec3 local_t, ForceMode mode = ForceMode::force);
    void add_force_at_position(Vec3 f, Vec3 world_point, ForceMode mode = ForceMode::force);
    // A push away from `centre` of `power` at the body's nearest point, fading
    // linearly to zero at `radius`; nothing beyond it. No upward lift.
    void add_explosion_force(float power, Vec3 centre, float radius, ForceMode mode = ForceMode::force);

    // Point of this body's colliders nearest to `p`.
    Vec3 closest_point(Vec3 p) const;
    // Middle of the box around this body's colliders (world).
    Vec3 shape_centre() const;

    bool is_sleeping() const;
    void wake_up();
    void sleep();

    // Whether the body is in the physics world now.
    bool in_world() const;
    // Velocity at the start of the last step (what contacts of that step met).
    Vec3 velocity_before_step() const;

protected:
    void on_attach() override;
    void on_detach() override;
    void on_active_changed(bool) override;
    void on_enabled_changed(bool) override;

private:
    friend class PhysicsWorld;
    friend class Collider;
    friend class WheelCollider;
    void apply_at_com(Vec3 linear, Vec3 angular, ForceMode mode);

    PhysicsWorld* world_ = nullptr;
    std::unique_ptr<physics_detail::BodyState> st_;
    float mass_ = 1.0f;
    bool kinematic_ = false;
    bool use_gravity_ = true;
    bool com_set_ = false;
    Vec3 com_{0};
    // Until the body is in the world, and between steps for forces.
    Vec3 velocity_{0};
    Vec3 angular_velocity_{0};
    Vec3 pending_force_{0};
    Vec3 pending_torque_{0};
    bool has_move_position_ = false;
    bool has_move_rotation_ = false;
    Vec3 move_position_{0};
    Quat move_rotation_{1, 0, 0, 0};
    bool dirty_ = true;  // compound or mass properties need a rebuild
};

}  // namespace kel
