#include "game/race/autopilot.h"

#include <algorithm>
#include <cmath>

#include "engine/input/input.h"
#include "engine/physics/rigid_body.h"
#include "game/race/checkpoints.h"
#include "game/race/principal.h"

namespace kel::game {

namespace {
constexpr float kMaxKeyboardSteer = 10.0f;  // degrees at full "Horizontal"

// The route point after the arrow's target, to see the corner coming.
Object* point_after(principal* race, Object* target) {
    if (!race) return nullptr;
    for (size_t i = 0; i + 1 < race->puntos.size(); ++i)
        if (race->puntos[i].get() == target) return race->puntos[i + 1].get();
    return nullptr;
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
    if (!car || !target) {
        in.set_virtual_axis("Horizontal", 0);
        press(Pedal::none);
        return;
    }
    Object* main = scene->find("zzMain");
    auto* race = main ? main->get<principal>() : nullptr;

    Vec3 to = target->position();
    to.y = car->position().y;
    Vec3 local = car->inverse_transform_point(to);
    float bearing = std::atan2(local.x, local.z) * kRad2Deg;  // + is to the right
    float steer = std::clamp(bearing / kMaxKeyboardSteer, -1.0f, 1.0f);

    // How sharp the coming turn is: the bend at the target toward the point after it.
    float turn = std::abs(bearing);
    float dist = magnitude(Vec3(local.x, 0, local.z));
    if (Object* after = point_after(race, target)) {
        Vec3 a = target->position() - car->position();
        Vec3 b = after->position() - target->position();
        a.y = b.y = 0;
        float bend = angle_between(a, b);
        // The bend matters once it is within braking distance.
        if (dist < 70) turn = std::max(turn, bend);
    }
    float wanted = lerp(straight_speed, corner_speed, turn / 90.0f);
    RigidBody* rb = car->get<RigidBody>();
    float speed = rb ? magnitude(rb->velocity()) : 0;
    in.set_virtual_axis("Horizontal", steer);
    if (speed > wanted + 2 && speed > 6)
        press(Pedal::brake);  // never so slow that the brake key would reverse
    else if (speed > wanted)
        press(Pedal::none);
    else
        press(Pedal::throttle);
}

}  // namespace kel::game
