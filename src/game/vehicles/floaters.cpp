#include "game/vehicles/floaters.h"

#include <cmath>
#include <string>

#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/world.h"

namespace kel::game {

namespace {

// Lift share at a point: 1 at the surface, 0 at `floatHeight` above it.
float depth_factor(float height, float water, float float_height) { return 1 - (height - water) / float_height; }

// The force of one lifted point, as a continuous force where the point is.
void lift(RigidBody& rb, Vec3 g, Vec3 p, float f, float damp) {
    float v = rb.velocity().y;
    rb.add_force_at_position(-g * (f - v * damp), p, ForceMode::force);
}

// A float height of zero or less would divide by zero or lift points above the
// water; such a floater lifts nothing, and says so once.
bool usable(const Behaviour& b, float float_height, bool& warned) {
    if (float_height > 0 && std::isfinite(float_height)) return true;
    if (!warned) {
        log::error("floater on '" + b.object().name + "': floatHeight " + std::to_string(float_height) +
                   " is not above zero; it lifts nothing");
        warned = true;
    }
    return false;
}

// A floater given no first point lifts at its object's own origin instead: the
// body still floats, off centre if its origin is, rather than sinking silently.
void fill_first_point(Behaviour& b, std::vector<Ref<Object>>& points) {
    if (!points.empty() && points.front()) return;
    log::warn("floater on '" + b.object().name + "' has no first lift point; it lifts at its own position");
    if (points.empty())
        points.push_back(&b.object());
    else
        points.front() = &b.object();
}

}  // namespace

void jsfloater_166::fixed_update() {
    RigidBody* rb = object().get<RigidBody>();
    if (!rb || !usable(*this, floatHeight, warned_)) return;
    Vec3 p = object().position() + object().rotation() * buoyancyCentreOffset;
    float f = depth_factor(p.y, waterLevel, floatHeight);
    if (f <= 0) return;
    lift(*rb, scene().service<PhysicsWorld>().gravity(), p, f, bounceDamp);
}

void floater_multipoint::start() { fill_first_point(*this, bPoints); }

void floater_multipoint::fixed_update() {
    RigidBody* rb = object().get<RigidBody>();
    if (!rb || bPoints.empty() || !usable(*this, floatHeight, warned_)) return;
    const Vec3 g = scene().service<PhysicsWorld>().gravity();
    const float share = rb->mass() * 0.05f / float(bPoints.size());
    for (const Ref<Object>& point : bPoints) {
        if (!point) continue;
        Vec3 p = point->position();
        float f = share * depth_factor(p.y, waterLevel, floatHeight);
        if (f <= 0) continue;
        lift(*rb, g, p, f, bounceDamp);
    }
}

void floater_raycast::start() { fill_first_point(*this, bPoints); }

void floater_raycast::fixed_update() {
    RigidBody* rb = object().get<RigidBody>();
    if (!rb || bPoints.empty() || !usable(*this, floatHeight, warned_)) return;
    PhysicsWorld& world = scene().service<PhysicsWorld>();
    const Vec3 g = world.gravity();
    const float n = float(bPoints.size());
    for (const Ref<Object>& point : bPoints) {
        if (!point) continue;
        Vec3 p = point->position();
        RaycastHit hit;
        // Off the water the last level found still holds.
        if (world.ray_cast(p + Vec3(0, raycastHeightOffset, 0), -axis::up, hit, kUnlimited, 1u << kFloaterWaterLayer))
            waterLevel = hit.point.y;
        float f = depth_factor(p.y, waterLevel, floatHeight) / n;
        if (f <= 0) continue;
        lift(*rb, g, p, f, bounceDamp);
    }
}

}  // namespace kel::game
