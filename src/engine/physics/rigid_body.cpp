/*
 * Keeps a body's settings and motion on the component and passes them to its Bullet body while
 * that is in the world. Getters read the Bullet body when it exists there and the stored copies
 * otherwise. Changes to mass, centre of mass or kinematic state set dirty_ and tell the world,
 * while velocities and impulses act at once. The force calls end in apply_at_com, which either
 * gathers into the pending sums or changes velocity directly. world_ is set between on_attach and
 * on_detach, so the methods check it for null.
 */
#include "engine/physics/rigid_body.h"

#include <cmath>
#include <string>

#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "engine/physics/bullet_glue.h"
#include "engine/physics/world.h"

namespace kel {

using namespace physics_detail;

namespace {
bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
}  // namespace

RigidBody::RigidBody() : st_(std::make_unique<BodyState>()) { mark_kind(kKind); }
// Defined here because the header only declares BodyState, and unique_ptr needs the full type to
// delete it.
RigidBody::~RigidBody() = default;

void RigidBody::on_attach() {
    world_ = &scene().service<PhysicsWorld>();
    world_->add(this);
}

void RigidBody::on_detach() {
    if (world_) world_->remove(this);
    world_ = nullptr;
}

// Switching off takes the body out at once; switching on leaves the work to the world, which is
// told in both cases.
void RigidBody::on_active_changed(bool active) {
    if (!world_) return;
    if (!active) world_->remove_body_object(*this);
    world_->note_candidate(this);
    world_->mark_dirty();
}

void RigidBody::on_enabled_changed(bool) {}

bool RigidBody::in_world() const { return st_->in_world; }
Vec3 RigidBody::velocity_before_step() const { return st_->pre_velocity; }

void RigidBody::set_mass(float kg) {
    if (!std::isfinite(kg) || kg <= 0) {
        log::error("rigid body on '" + object().name + "': mass " + std::to_string(kg) + " refused; kept " +
                   std::to_string(mass_));
        return;
    }
    // An unchanged mass returns early, so setting it every frame doesn't ask for a rebuild.
    if (kg == mass_) return;
    mass_ = kg;
    dirty_ = true;
    if (world_) world_->mark_dirty();
}

void RigidBody::set_kinematic(bool on) {
    if (on == kinematic_) return;
    kinematic_ = on;
    // Move targets belong to kinematic motion; one left from before the switch must not act later.
    has_move_position_ = has_move_rotation_ = false;
    dirty_ = true;
    if (world_) world_->mark_dirty();
}

void RigidBody::set_use_gravity(bool on) {
    if (on == use_gravity_) return;
    use_gravity_ = on;
    if (btRigidBody* rb = st_->in_world ? st_->rb() : nullptr) {
        int f = rb->getFlags();
        // Both calls are needed: the flag keeps Bullet's world from putting its own gravity on the
        // body, and setGravity changes the value the body holds now.
        rb->setFlags(on ? (f & ~BT_DISABLE_WORLD_GRAVITY) : (f | BT_DISABLE_WORLD_GRAVITY));
        rb->setGravity(on && world_ ? bt(world_->gravity()) : btVector3(0, 0, 0));
        // A sleeping body would otherwise stay where it is after gravity changes.
        rb->activate();
    }
}

Vec3 RigidBody::velocity() const {
    if (st_->in_world) return vec(st_->rb()->getLinearVelocity());
    return velocity_;
}

void RigidBody::set_velocity(Vec3 v) {
    if (!finite(v)) {
        log::error("rigid body on '" + object().name + "': velocity is not finite; ignored");
        return;
    }
    // Stored even when the body is in the world. For a kinematic body there, only this copy
    // changes, and velocity() goes on reading Bullet's value.
    velocity_ = v;
    if (st_->in_world && !kinematic_) {
        st_->rb()->setLinearVelocity(bt(v));
        st_->rb()->activate();
    }
}

Vec3 RigidBody::angular_velocity() const {
    if (st_->in_world) return vec(st_->rb()->getAngularVelocity());
    return angular_velocity_;
}

void RigidBody::set_angular_velocity(Vec3 w) {
    if (!finite(w)) {
        log::error("rigid body on '" + object().name + "': angular velocity is not finite; ignored");
        return;
    }
    angular_velocity_ = w;
    if (st_->in_world && !kinematic_) {
        st_->rb()->setAngularVelocity(bt(w));
        st_->rb()->activate();
    }
}

// Linear velocity plus spin crossed with the offset from the centre of mass: spinning at (0, 2,
// 0), a point 3 m along z gains (6, 0, 0).
Vec3 RigidBody::point_velocity(Vec3 p) const {
    if (!st_->in_world) return velocity_ + glm::cross(angular_velocity_, p - world_center_of_mass());
    btRigidBody* rb = st_->rb();
    // Despite its name, Bullet's call takes an offset in world axes, so no rotation is applied.
    return vec(rb->getVelocityInLocalPoint(bt(p) - rb->getCenterOfMassPosition()));
}

Vec3 RigidBody::center_of_mass() const { return com_set_ ? com_ : st_->com; }

void RigidBody::set_center_of_mass(Vec3 local) {
    if (!finite(local)) {
        log::error("rigid body on '" + object().name + "': centre of mass is not finite; ignored");
        return;
    }
    com_set_ = true;
    com_ = local;
    dirty_ = true;
    if (world_) world_->mark_dirty();
}

void RigidBody::reset_center_of_mass() {
    com_set_ = false;
    dirty_ = true;
    if (world_) world_->mark_dirty();
}

Vec3 RigidBody::world_center_of_mass() const {
    if (st_->in_world) return vec(st_->rb()->getCenterOfMassPosition());
    // Uses position and rotation without the object's scale, as the local centre is in metres.
    return object().position() + object().rotation() * center_of_mass();
}

void RigidBody::move_position(Vec3 p) {
    if (!finite(p)) {
        log::error("rigid body on '" + object().name + "': move target is not finite; ignored");
        return;
    }
    // A dynamic body jumps there at once through its object; a kinematic one stores the target,
    // and a later call replaces it.
    if (!kinematic_) {
        object().set_position(p);
        return;
    }
    has_move_position_ = true;
    move_position_ = p;
}

void RigidBody::move_rotation(Quat q) {
    if (!kinematic_) {
        object().set_rotation(q);
        return;
    }
    has_move_rotation_ = true;
    move_rotation_ = glm::normalize(q);
}

// The common end of the force calls, with both vectors in world axes. A kinematic body ignores
// them.
void RigidBody::apply_at_com(Vec3 lin, Vec3 ang, ForceMode mode) {
    if (!finite(lin) || !finite(ang)) {
        log::error("rigid body on '" + object().name + "': force is not finite; ignored");
        return;
    }
    if (kinematic_) return;
    switch (mode) {
        case ForceMode::force:
            pending_force_ += lin;
            pending_torque_ += ang;
            return;
        case ForceMode::acceleration:
            pending_force_ += lin * mass_;
            // Angular acceleration: through the inertia once it is known.
            if (st_->in_world) {
                btVector3 inv = st_->rb()->getInvInertiaDiagLocal();
                btMatrix3x3 basis = st_->rb()->getWorldTransform().getBasis();
                // A vector times a matrix multiplies by the transpose, which for a rotation is the
                // inverse, so this takes the world vector into the body's axes.
                btVector3 local = bt(ang) * basis;
                // Torque is acceleration divided by inverse inertia, axis by axis: 3 rad/s² with
                // an inverse inertia of 0.5 needs 6 N·m. A zero inverse means the axis can't turn,
                // so it gets no torque instead of a division by zero.
                btVector3 t(inv.x() > 0 ? local.x() / inv.x() : 0, inv.y() > 0 ? local.y() / inv.y() : 0,
                            inv.z() > 0 ? local.z() / inv.z() : 0);
                pending_torque_ += vec(basis * t);
            }
            return;
        case ForceMode::impulse:
        case ForceMode::velocity_change: {
            // Multiplying a velocity change by the mass cancels the division by mass that follows.
            // On 5 kg, 10 as an impulse gives 2 m/s, and as a velocity change 10 m/s.
            float m = mode == ForceMode::impulse ? 1.0f : mass_;
            if (st_->in_world) {
                btRigidBody* rb = st_->rb();
                rb->applyCentralImpulse(bt(lin * m));
                if (mode == ForceMode::impulse)
                    rb->applyTorqueImpulse(bt(ang));
                else
                    rb->setAngularVelocity(rb->getAngularVelocity() + bt(ang));
                rb->activate();
            } else {
                // Outside the world the inertia isn't at hand, so an angular impulse has no effect
                // here; an angular velocity change needs none and is added.
                velocity_ += lin * m / mass_;
                if (mode == ForceMode::velocity_change) angular_velocity_ += ang;
            }
            return;
        }
    }
}

void RigidBody::add_force(Vec3 f, ForceMode mode) { apply_at_com(f, Vec3(0), mode); }
void RigidBody::add_relative_force(Vec3 f, ForceMode mode) { apply_at_com(object().rotation() * f, Vec3(0), mode); }
void RigidBody::add_torque(Vec3 t, ForceMode mode) { apply_at_com(Vec3(0), t, mode); }
void RigidBody::add_relative_torque(Vec3 t, ForceMode mode) {
    apply_at_com(Vec3(0), object().rotation() * t, mode);
}

void RigidBody::add_force_at_position(Vec3 f, Vec3 p, ForceMode mode) {
    if (!finite(p)) {
        log::error("rigid body on '" + object().name + "': force position is not finite; ignored");
        return;
    }
    Vec3 torque = glm::cross(p - world_center_of_mass(), f);
    // For these two modes the torque is left out: the push goes through the centre of mass and
    // causes no spin, wherever the point is.
    if (mode == ForceMode::velocity_change || mode == ForceMode::acceleration) {
        // Mass-free modes act on the point as if the body had unit mass there.
        apply_at_com(f, Vec3(0), mode);
        return;
    }
    apply_at_com(f, torque, mode);
}

void RigidBody::add_explosion_force(float power, Vec3 centre, float radius, ForceMode mode) {
    if (!std::isfinite(power) || !std::isfinite(radius) || !finite(centre) || radius <= 0) {
        log::error("rigid body on '" + object().name + "': explosion with invalid power, centre or radius; ignored");
        return;
    }
    Vec3 at = closest_point(centre);
    Vec3 d = at - centre;
    float dist = glm::length(d);
    // Past this check the fade factor below is above zero, so the push can't turn into a pull.
    if (dist >= radius) return;
    Vec3 dir;
    if (dist > 1e-5f) {
        dir = d / dist;
    } else {
        // Centre inside the body: push the body away from it as a whole, from the
        // middle of its shapes: a centre of mass moved low for handling would
        // otherwise turn an explosion inside a car into a shove into the road.
        Vec3 c = shape_centre() - centre;
        // If the middle of the shapes is also at the centre, no direction is left, and up is
        // taken.
        dir = glm::length(c) > 1e-5f ? glm::normalize(c) : axis::up;
    }
    // With power 100, radius 10 and distance 4 the push is 60. Acting at the nearest point, it
    // also turns the body in the force and impulse modes.
    add_force_at_position(dir * (power * (1.0f - dist / radius)), at, mode);
}

Vec3 RigidBody::shape_centre() const {
    // Comes before st_ is read, because the answer is taken from the compound and must not be read
    // ahead of the sync.
    if (world_) world_->sync();
    if (!st_->in_world || !st_->compound || st_->compound->getNumChildShapes() == 0) return world_center_of_mass();
    // The box is aligned to the world axes, so its middle can shift as the body turns.
    btVector3 lo, hi;
    st_->compound->getAabb(st_->rb()->getWorldTransform(), lo, hi);
    return vec((lo + hi) * 0.5f);
}

Vec3 RigidBody::closest_point(Vec3 p) const {
    if (world_) world_->sync();
    if (!st_->in_world || !st_->compound || st_->compound->getNumChildShapes() == 0) return world_center_of_mass();
    return closest_on_shape(*st_->compound, st_->rb()->getWorldTransform(), p, nullptr);
}

bool RigidBody::is_sleeping() const {
    return st_->in_world && !kinematic_ && st_->rb()->getActivationState() == ISLAND_SLEEPING;
}

void RigidBody::wake_up() {
    // The true forces activation, which Bullet otherwise skips for static and kinematic objects.
    if (st_->in_world) st_->rb()->activate(true);
}

void RigidBody::sleep() {
    if (st_->in_world && !kinematic_) {
        // Zeroed first, so that a later wake doesn't resume the old motion.
        st_->rb()->setLinearVelocity(btVector3(0, 0, 0));
        st_->rb()->setAngularVelocity(btVector3(0, 0, 0));
        st_->rb()->setActivationState(ISLAND_SLEEPING);
    }
}

}  // namespace kel
