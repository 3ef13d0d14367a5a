// Computer driving: opponents steer for their route targets, the police for the
// car it pursues. Both only set `inputSteer` and `inputTorque`; the per-frame
// loop turns them into wheel commands. On top: a forward probe that forces a
// short swerve, a stall check that reverses out and then resets, a brake pulse
// before bends, and the police's pause once it has caught up.
#include <cmath>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/scene.h"
#include "engine/physics/collider.h"
#include "engine/platform/event_stream.h"
#include "game/state/shared_state.h"
#include "game/vehicles/car_controller.h"

namespace kel::game {

namespace {
constexpr uint32_t kProbeMask = (1u << 10) | (1u << 14);  // vehicles and street obstacles
constexpr float kProbeReach = 25.0f;
constexpr float kPoliceProbeReach = 5.0f;
// Closer than this the target is where the car stands: there is no direction to
// steer for, and the ratios below would divide by zero.
constexpr float kOnTarget = 1e-3f;
constexpr float kStrayed = 150.0f;  // metres beyond its leg an opponent is lost at

// Squared-speed thresholds (m²/s²).
constexpr float kBrakePulseSpeed = 100;  // 10 m/s
constexpr float kRearmSpeed = 256;       // 16 m/s
constexpr float kBendBrakeSpeed = 400;   // 20 m/s

// `q` at the car's own height in the car's frame: x right, z forward.
Vec3 seen_from(const Object& car, Vec3 q) {
    q.y = car.position().y;
    return car.inverse_transform_point(q);
}

// Fallen below what it heads for: close on the map, far underneath (the tunnel under the route).
bool fallen_below(const Object& car, Vec3 q, float d) {
    Vec3 me = car.position();
    return d < 20 && q.y - me.y > 10 && std::abs(q.x - me.x) < 5;
}
}  // namespace

void CarController::NavigateTowardsWaypoint() {
    if (bol_girando || retrocede) return;
    Vec3 l1 = seen_from(object(), punto), l2 = seen_from(object(), punto2);
    float d = magnitude(l1);
    if (fallen_below(object(), punto, d)) resetea_because("below route");
    if (d > kOnTarget) steer_for(l1, d, &l2);
    if (velocidad > kRearmSpeed) bol_reset = false;
}

void CarController::chase() {
    if (bol_girando || retrocede || esperachase) return;
    if (!ladron) return;
    Vec3 target = ladron->position();
    Vec3 l = seen_from(object(), target);
    float d = magnitude(l);
    if (d > 150) resetea_because("too far");
    if (fallen_below(object(), target, d)) resetea_because("below route");
    if (d < 7) goesperachase();
    if (d > kOnTarget) steer_for(l, d, nullptr);
    if (velocidad > kRearmSpeed) bol_reset = false;
}

// Steering and throttle for a target `local` (d away); `next`, the target after
// it, lets an opponent brake at speed for the bend to come.
void CarController::steer_for(Vec3 local, float d, const Vec3* next) {
    inputSteer = local.x / d;
    if (inputSteer * inputSteer >= 0.1f) {  // more than about 18.4° off the nose
        if (velocidad > kBrakePulseSpeed)
            frena();
        else
            inputTorque = 2.4f;
        return;
    }
    if (next && next->x * next->x > 0.1f * sqr_magnitude(*next) && velocidad > kBendBrakeSpeed) {
        set_rear_brakes(800);
        set_light(0, true);
        set_light(1, true);
    } else {
        set_rear_brakes(0);
        inputTorque = local.z / d - std::abs(inputSteer);
        set_light(0, false);
        set_light(1, false);
    }
    if (inputTorque < 0) {  // the target is behind: come round to the right
        inputSteer = 0.6f;
        inputTorque = 2;
    }
}

void CarController::obstacle_probe() {
    PhysicsWorld* world = scene().find_service<PhysicsWorld>();
    if (!world) return;
    // Swerving already (or too early to) there is nothing to decide: the world is
    // still brought up to date here, as the ray would have.
    if (bol_girando || nextActionTime <= 1) {
        world->before_query();
        return;
    }
    float reach = Es_Policia ? kPoliceProbeReach : kProbeReach;
    // The ray starts inside the car's own body, which is on the vehicles layer too.
    if (world->ray_hits_other(object().position(), object().forward(), reach, kProbeMask, body())) gira2();
}

void CarController::stall_check(bool swerving) {
    if (swerving || game_time() <= lastInterval + 1) return;
    lastInterval = game_time();
    if (strayed()) {
        // Far off its leg (a wall on the side it turns to can carry it away at
        // speed, out of the city even) and moving, so never stalled: put it back.
        resetea_because("too far");
    } else if (sqr_magnitude(lastpos - object().position()) < 0.2f) {
        if (bol_reset) {
            resetea_because("stall");
        } else {
            // Back out with the wheels the other way, once; a second stall before the
            // car is going properly again puts it back on the route instead.
            bol_reset = true;
            retrocede = true;
            CurrentGear = 0;
            set_light(2, true);
            set_light(3, true);
            play_exp_sound();
            inputTorque = -3;
            inputSteer = -inputSteer;
            blocked(1);
        }
    }
    lastpos = object().local_position();
}

// An opponent much farther from its target than the leg it is on is long.
bool CarController::strayed() const {
    if (Es_Policia || !EsCarrera) return false;
    auto flat = [](Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.z - b.z); };
    return flat(object().position(), punto) > flat(lastpunto, punto) + kStrayed;
}

void CarController::play_exp_sound() {
    if (home_static::sound_fx && expSound) audio().play_clip_at_point(expSound, object().position());
}

void CarController::blocked(float waitTime) { start_sequence("blocked", blocked_steps(waitTime)); }

Sequence CarController::blocked_steps(float waitTime) {
    co_await wait_seconds(waitTime);
    retrocede = false;
    set_light(2, false);
    set_light(3, false);
    play_exp_sound();
}

void CarController::gira2() {
    if (bol_girando) return;
    start_sequence("gira2", gira_steps(0.5f, 0.3));
}

void CarController::gira() {
    if (bol_girando) return;
    start_sequence("gira", gira_steps(0.7f, 0.6));
}

Sequence CarController::gira_steps(float steer, double seconds) {
    bol_girando = true;
    inputSteer = inputSteer >= 0 ? steer : -steer;
    co_await wait_seconds(seconds);
    bol_girando = false;
}

void CarController::frena() {
    if (retrocede) return;
    start_sequence("frena", frena_steps());
}

Sequence CarController::frena_steps() {
    set_light(0, true);
    set_light(1, true);
    set_rear_brakes(600);
    co_await wait_seconds(0.01);
    set_rear_brakes(0);
    inputTorque = 0.4f;
}

void CarController::goesperachase() { start_sequence("goesperachase", goesperachase_steps()); }

Sequence CarController::goesperachase_steps() {
    esperachase = true;
    events::emit("police", {{"action", "pause"}, {"car", object().name}});
    co_await wait_seconds(5);
    esperachase = false;
}

}  // namespace kel::game
