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
    Object* car = scene ? scene->find("PlayerCar") : nullptr;
    Object* holder = scene ? scene->find("flecha_sostenedor") : nullptr;
    auto* arrow = holder ? holder->get<flecha>() : nullptr;
    Object* target = arrow ? arrow->tr.get() : nullptr;
    Object* main = scene ? scene->find("zzMain") : nullptr;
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

    // Follow the route line: aim a little ahead of the car's place on the segment from
    // the last checkpoint to the target, or at the free gap nearest to that point.
    Vec3 goal = target->position();
    int k = race->currentCheq;
    if (k > 0 && size_t(k) <= race->puntos.size() && race->puntos[size_t(k - 1)]) {
        Vec3 a = race->puntos[size_t(k - 1)]->position(), b = goal;
        Vec3 ab = b - a;
        ab.y = 0;
        float len = magnitude(ab);
        if (len > 1) {
            Vec3 dir = ab / len;
            float along = glm::dot(car->position() - a, dir);
            float lead = std::clamp(speed * 1.2f, 10.0f, 35.0f);
            if (along + lead < len) goal = a + dir * (along + lead);
        }
    }
    goal.y = car->position().y;
    Vec3 to_goal = goal - car->position();
    float dist = magnitude(to_goal);
    Vec3 aim = goal;
    if (auto* world = scene->find_service<PhysicsWorld>(); world && dist > 1) {
        float look = std::clamp(speed * 1.6f, 14.0f, 45.0f);
        look = std::min(look, dist);
        Vec3 ahead_dir = to_goal / dist;
        Vec3 side = normalized(glm::cross(axis::up, ahead_dir));
        Vec3 ahead = car->position() + ahead_dir * look;
        if (free_distance(*world, *car, ahead, look) < look - 0.5f) {
            float best_free = -1;
            for (float offset : {2.5f, -2.5f, 5.0f, -5.0f, 7.5f, -7.5f}) {
                Vec3 p = ahead + side * offset;
                float f = free_distance(*world, *car, p, look);
                if (f >= look - 0.5f) {
                    aim = p;
                    best_free = f;
                    break;
                }
                if (f > best_free) {
                    best_free = f;
                    aim = p;
                }
            }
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
    in.set_virtual_axis("Horizontal", steer);
    if (speed > wanted + 2 && speed > 6)
        press(Pedal::brake);  // never so slow that the brake key would reverse
    else if (speed > wanted)
        press(Pedal::none);
    else
        press(Pedal::throttle);
}

}  // namespace kel::game
