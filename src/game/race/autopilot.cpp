#include "game/race/autopilot.h"

#include <algorithm>
#include <cmath>

#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/collider.h"
#include "engine/physics/world.h"
#include "game/race/checkpoints.h"
#include "game/race/principal.h"

namespace kel::game {

namespace {
constexpr float kMaxKeyboardSteer = 10.0f;  // degrees at full "Horizontal"
// Cars, buildings and walls, street obstacles.
constexpr uint32_t kObstacles = (1u << 10) | (1u << 13) | (1u << 14);

// The route point after the arrow's target, to see the corner coming.
Object* point_after(principal* race, Object* target) {
    if (!race) return nullptr;
    for (size_t i = 0; i + 1 < race->puntos.size(); ++i)
        if (race->puntos[i].get() == target) return race->puntos[i + 1].get();
    return nullptr;
}

// Free distance along the lane the car's width sweeps from its nose toward `to`.
float free_distance(PhysicsWorld& world, Object& car, Vec3 to, float max) {
    Vec3 nose = car.position() + car.forward() * 2.4f + Vec3(0, 0.2f, 0);
    Vec3 dir = to - nose;
    dir.y = 0;
    Vec3 side = normalized(glm::cross(axis::up, dir));
    float best = max;
    for (float across : {-0.8f, 0.0f, 0.8f})
        for (const RaycastHit& hit : world.ray_cast_all(nose + side * across, dir, max, kObstacles, false))
            if (hit.collider && !hit.collider->object().is_child_of(&car)) {
                best = std::min(best, hit.distance);
                break;
            }
    return best;
}
}  // namespace

// The pedals are the arrow keys, so releasing the brake releases it as a player's would.
void Autopilot::press(Pedal p) {
    if (p == pedal_) return;
    Input& in = input();
    if (pedal_ == Pedal::throttle) in.inject_key_up("up");
    if (pedal_ == Pedal::brake) in.inject_key_up("down");
    if (p == Pedal::throttle) in.inject_key_down("up");
    if (p == Pedal::brake) in.inject_key_down("down");
    pedal_ = p;
}

void Autopilot::begin_frame(Engine& engine) {
    Scene* scene = engine.scene();
    Input& in = input();
    // Looked up again only when gone: a restart replaces the car, a scene load everything.
    auto lookup = [&](Ref<Object>& ref, const char* name) {
        if (!ref && scene) ref = scene->find(name);
        return ref.get();
    };
    Object* car = lookup(car_, "PlayerCar");
    Object* holder = lookup(arrow_holder_, "flecha_sostenedor");
    auto* arrow = holder ? holder->get<flecha>() : nullptr;
    Object* target = arrow ? arrow->tr.get() : nullptr;
    Object* main = lookup(race_object_, "zzMain");
    auto* race = main ? main->get<principal>() : nullptr;
    if (!car || !target || !race || !race->comienza) {
        in.set_virtual_axis("Horizontal", 0);
        press(Pedal::none);
        stuck_since_ = -1;
        return;
    }
    const double now = kel::clock().game_time;
    RigidBody* rb = car->get<RigidBody>();
    float speed = rb ? magnitude(rb->velocity()) : 0;

    // Backing out of whatever stopped the car.
    if (now < reverse_until_) {
        in.set_virtual_axis("Horizontal", reverse_steer_);
        press(Pedal::brake);
        return;
    }
    if (speed < 1.0f) {
        if (stuck_since_ < 0) stuck_since_ = now;
        if (now - stuck_since_ > 1.5) {
            Vec3 local = car->inverse_transform_point(target->position());
            reverse_steer_ = local.x > 0 ? -1.0f : 1.0f;  // back away from the way we want to turn
            reverse_until_ = now + 1.4;
            stuck_since_ = -1;
            return;
        }
    } else {
        stuck_since_ = -1;
    }

    // Follow the route line from the last checkpoint (or where this leg began) to the
    // target, shifted sideways by a lane offset that moves to a free gap when
    // something blocks the way and drifts back to the line once it is clear.
    Vec3 goal = target->position();
    if (leg_target_.get() != target) {
        leg_target_ = target;
        int k = race->currentCheq;
        leg_start_ = (k > 0 && size_t(k) <= race->puntos.size() && race->puntos[size_t(k - 1)])
                         ? race->puntos[size_t(k - 1)]->position()
                         : car->position();
    }
    Vec3 ab = goal - leg_start_;
    ab.y = 0;
    float len = std::max(magnitude(ab), 1.0f);
    Vec3 dir = ab / len;
    Vec3 side = normalized(glm::cross(axis::up, dir));
    float along = glm::dot(car->position() - leg_start_, dir);
    float lead = std::clamp(speed * 1.3f, 12.0f, 40.0f);
    float at = std::min(along + lead, len);
    auto point_at = [&](float offset) {
        Vec3 p = leg_start_ + dir * at + side * offset;
        p.y = car->position().y;
        return p;
    };
    bool blocked = false;
    if (auto* world = scene->find_service<PhysicsWorld>()) {
        auto is_free = [&](float offset) {
            Vec3 p = point_at(offset);
            float d = distance(p, car->position());
            return free_distance(*world, *car, p, d) >= d - 0.5f;
        };
        if (!is_free(offset_)) {
            float best = offset_;
            bool found = false;
            for (float o : {0.0f, 2.5f, -2.5f, 5.0f, -5.0f}) {
                if (!is_free(o)) continue;
                if (!found || std::abs(o - offset_) < std::abs(best - offset_)) best = o;
                found = true;
            }
            blocked = !found;
            offset_ = best;
            offset_hold_until_ = now + 1.0;
        } else if (offset_ != 0 && now > offset_hold_until_ && is_free(0)) {
            offset_ = 0;
        }
    }
    Vec3 aim = point_at(offset_);
    // Turn in before a bend: the gate is wide enough to cut the corner a little,
    // and the keyboard's 10° of lock needs room to come round.
    if (Object* after = point_after(race, target)) {
        Vec3 out = after->position() - goal;
        out.y = 0;
        float to_corner = distance(Vec3(goal.x, 0, goal.z), Vec3(car->position().x, 0, car->position().z));
        if (magnitude(out) > 1 && angle_between(dir, out) > 25 && to_corner < 10 + speed * 0.6f) {
            aim = goal + normalized(out) * 8.0f;
            aim.y = car->position().y;
        }
    }
    Vec3 local = car->inverse_transform_point(Vec3(aim.x, car->position().y, aim.z));
    float bearing = std::atan2(local.x, local.z) * kRad2Deg;  // + is to the right
    float steer = std::clamp(bearing / kMaxKeyboardSteer, -1.0f, 1.0f);

    // How sharp the coming turn is: the bend at the target toward the point after it.
    float turn = std::abs(bearing);
    if (Object* after = point_after(race, target)) {
        Vec3 a = target->position() - car->position();
        Vec3 b = after->position() - target->position();
        a.y = b.y = 0;
        float to_target = magnitude(Vec3(a.x, 0, a.z));
        // The bend matters once it is within braking distance.
        if (to_target < 20 + speed * 1.5f) turn = std::max(turn, angle_between(a, b));
    }
    float wanted = lerp(straight_speed, corner_speed, turn / 90.0f);
    if (blocked) wanted = std::min(wanted, 8.0f);
    in.set_virtual_axis("Horizontal", steer);
    if (speed > wanted + 2 && speed > 6)
        press(Pedal::brake);  // never so slow that the brake key would reverse
    else if (speed > wanted)
        press(Pedal::none);
    else
        press(Pedal::throttle);
}

}  // namespace kel::game
