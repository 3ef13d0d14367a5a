#include "game/race/autopilot.h"

#include <algorithm>
#include <cmath>

#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/collider.h"
#include "engine/physics/world.h"
#include "game/race/checkpoints.h"
#include "game/race/autopilot_plan.h"
#include "game/race/principal.h"

namespace kel::game {

namespace {
constexpr float kMaxKeyboardSteer = 10.0f;  // degrees at full "Horizontal"
// Cars, buildings and walls, street obstacles.
constexpr uint32_t kObstacles = (1u << 10) | (1u << 13) | (1u << 14);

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

    // The plan runs from two route points back (or where the car started) through
    // the coming ones, so the bend just passed is still on it; rebuilt per leg.
    if (leg_target_.get() != target) {
        leg_target_ = target;
        if (race->currentCheq == 0) start_ = car->position();
        std::vector<Vec3> route;
        int k = race->currentCheq;
        for (int i = k - 2; i < int(race->puntos.size()) && i < k + 8; ++i) {
            if (i < 0) {
                if (i == -1) route.push_back(start_);
                continue;
            }
            if (Object* p = race->puntos[size_t(i)].get()) route.push_back(p->position());
        }
        if (route.size() < 2) route = {car->position(), target->position()};
        plan_ = autopilot::build_plan(route, model_);
        progress_ = autopilot::locate(plan_, car->position(), 0, 600);
    }
    progress_ = autopilot::locate(plan_, car->position(), progress_.s, 150);
    const autopilot::Progress& at = progress_;

    // Aim ahead along the path, shifted sideways by a lane offset that moves to
    // a free gap when something blocks the way and drifts back once it is clear.
    float lead = std::clamp(speed * 0.8f, 7.0f, 30.0f);
    bool blocked = false;
    if (auto* world = scene->find_service<PhysicsWorld>()) {
        auto is_free = [&](float offset) {
            Vec3 p = autopilot::point_at(plan_, at.s + lead + 8, offset);
            p.y = car->position().y;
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
    Vec3 aim = autopilot::point_at(plan_, at.s + lead, offset_);
    float steer = autopilot::pursuit_steer(car->position(), car->forward(), aim, model_);

    // A gate inside the full-lock circle cannot be reached by turning: back up.
    if (speed < 8 && distance(car->position(), target->position()) < 2 * model_.turn_radius() &&
        autopilot::inside_turning_circle(car->position(), car->forward(), target->position(), model_)) {
        Vec3 local = car->inverse_transform_point(target->position());
        reverse_steer_ = local.x > 0 ? -1.0f : 1.0f;
        reverse_until_ = now + 1.6;
        stuck_since_ = -1;
    }
    float wanted = autopilot::speed_limit(plan_, at, model_);
    // Still coming round (the bend at the leg's start is behind the plan): no
    // faster than full lock holds until the car points where it is going.
    Vec3 to_aim = aim - car->position(), ahead = car->forward();
    to_aim.y = ahead.y = 0;
    float heading_error = angle_between(ahead, to_aim);
    float turning = std::sqrt(model_.lateral_g * 9.81f * model_.turn_radius());
    wanted = std::min(wanted, lerp(model_.top_speed, turning, (heading_error - 10) / 25));
    if (blocked) wanted = std::min(wanted, 8.0f);
    in.set_virtual_axis("Horizontal", steer);
    if (speed > wanted + 1 && speed > 6)
        press(Pedal::brake);  // never so slow that the brake key would reverse
    else if (speed > wanted - 0.5f)
        press(Pedal::none);
    else
        press(Pedal::throttle);
}

}  // namespace kel::game
