/*
 * Poses the visible wheels from their colliders at the fixed step and turns hard braking, sideways
 * slip or the launch flag into skid marks, sound and particles. A start sequence finds the shared
 * skid marks and raises the flag arranca for a moment, which fixed_update reads as a forced skid.
 * The fields bol and lastSkidmark carry a running skid from step to step until stop_skid clears
 * them.
 */
#include "game/vehicles/visual_wheels.h"

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/scene.h"
#include "engine/physics/rigid_body.h"
#include "engine/render/effects.h"
#include "engine/render/render_world.h"
#include "game/race/principal.h"
#include "game/state/shared_state.h"
#include "game/vehicles/car_controller.h"

namespace kel::game {

namespace {
// The scene's first skid marks on an active object, as find_component finds them.
// Every wheel asks at its start, and a walk of the whole city is long: the render
// lists hold every renderer, so one candidate there is the answer without a walk.
SkidMarks* first_skid_marks(Scene& scene) {
    auto* rw = scene.find_service<RenderWorld>();
    if (!rw) return scene.find_component<SkidMarks>();
    SkidMarks* found = nullptr;
    for (Renderer* r : rw->renderers()) {
        // The exact type test is cheap and drops plain mesh renderers, which cannot be SkidMarks,
        // before the costlier dynamic_cast.
        if (typeid(*r) == typeid(MeshRenderer) || !r->object().active()) continue;
        if (auto* s = dynamic_cast<SkidMarks*>(r)) {
            if (found) return scene.find_component<SkidMarks>();  // more than one: hierarchy order decides
            found = s;
        }
    }
    return found;
}
}  // namespace

void WheelAlignment_Script::start() { start_sequence("start", start_steps()); }

Sequence WheelAlignment_Script::start_steps() {
    arranca = false;
    skidmarks = first_skid_marks(scene());
    co_await wait_seconds(1);
    principal* race = principal::of(scene());
    hayHumo = race && race->hayHumo;
    if (!hayHumo) co_return;
    co_await wait_seconds(4);
    // With smoke enabled the flag is up from about 5 s to 6 s after the start; otherwise the
    // sequence has already ended and it stays false.
    arranca = true;
    co_await wait_seconds(1);
    arranca = false;
}

void WheelAlignment_Script::fixed_update() {
    if (game_time() <= nextActionTime) return;
    nextActionTime += period;
    WheelCollider* wheel = CorrespondingCollider.get();
    if (!wheel) return;
    const float t = fixed_delta_time();

    Object& me = object();
    me.set_rotation(wheel->object().rotation() * euler(RotationValue, wheel->steer_angle * 3, 0));
    Object* car = me.parent() ? me.parent()->parent() : nullptr;
    auto* controller = car ? car->get<PlayerCar_Script>() : nullptr;
    if (controller) RotationValue += controller->velocidad * 600 * t;

    if (!SlipPrefab) return;
    if (wheel->get_ground_hit(CorrespondingGroundHit)) {
        bool skids = false;
        RigidBody* caller_body = skidCaller ? skidCaller->get<RigidBody>() : nullptr;
        bool moving = caller_body && sqr_magnitude(caller_body->velocity()) > 1;
        if ((moving && wheel->brake_torque > 500) || arranca) {
            RotationValue += t * 300;
            skids = true;
        }
        // Squaring drops the sign, so s2 > 64 means slip beyond 8 to either side. Slip 10 gives s2
        // = 100 and intensity 0.16; a braking skid at slip 1 gets the fixed 0.3.
        float s2 = CorrespondingGroundHit.sideways_slip * CorrespondingGroundHit.sideways_slip;
        if (skids || s2 > 64) {
            float intensity = 4 * s2 > 9 ? s2 * 0.0016f : 0.3f;
            if (skidmarks)
                lastSkidmark = skidmarks->add_mark(CorrespondingGroundHit.point, axis::up, intensity, lastSkidmark);
            // Marks are added on each skidding step, but sound and particles start once per skid.
            if (bol) return;
            bol = true;
            if (home_static::sound_fx)
                if (auto* a = me.get<AudioSource>()) {
                    a->volume = 1;
                    a->play();
                }
            SlipPrefab->play();
            return;
        }
    }
    stop_skid();
}

void WheelAlignment_Script::stop_skid() {
    lastSkidmark = -1;
    // Runs on each step without a skid, so the volume fades by halves (1, 0.5, 0.25) instead of
    // cutting off.
    if (auto* a = object().get<AudioSource>()) a->volume *= 0.5f;
    bol = false;
    if (SlipPrefab) SlipPrefab->stop();
}

void fakeCar::fixed_update() {
    if (auto* rb = object().get<RigidBody>()) rb->add_relative_force({0, 0, 10});
}

}  // namespace kel::game
