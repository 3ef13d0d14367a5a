// Car recovery: a car that fell into the water, stalled or asked for a reset is
// put back on the road; a car that reached the finish stops and reports its name.
#include "engine/audio/audio.h"
#include "engine/core/random.h"
#include "engine/core/scene.h"
#include "engine/platform/event_stream.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/world.h"
#include "engine/render/effects.h"
#include "engine/render/renderer.h"
#include "game/camera/cam_smooth_follow.h"
#include "game/race/principal.h"
#include "game/state/shared_state.h"
#include "game/vehicles/car_controller.h"

namespace kel::game {

namespace {
constexpr uint32_t kGroundMask = 1u << 11;

void show_arrow(CamSmoothFollow& cam, bool on) {
    if (cam.flecha2)
        if (auto* r = cam.flecha2->get<Renderer>()) r->set_enabled(on);
}

// Not at rest: a body set exactly still could be left asleep where it lands.
void restart_motion(RigidBody* rb) {
    if (!rb) return;
    rb->set_velocity({1, 0, 0});
    rb->set_angular_velocity({0, 0, 0});
}
}  // namespace

void CarController::cayo_al_agua() { start_sequence("cayo_al_agua", cayo_al_agua_steps()); }

Sequence CarController::cayo_al_agua_steps() {
    if (Es_Robot) {
        co_await wait_seconds(2);
        resetea_because("water");
        co_return;
    }
    bool vuelve = false;
    auto camera = [this]() -> CamSmoothFollow* { return micamara ? micamara->get<CamSmoothFollow>() : nullptr; };
    if (CamSmoothFollow* cam = camera()) {
        show_arrow(*cam, false);
        if (cam->num_camara == 1) {
            cam->toggle_view();  // the sinking is watched from outside
            vuelve = true;
        }
    }
    co_await next_frame();
    if (CamSmoothFollow* cam = camera()) cam->target = nullptr;  // it stays where it is
    co_await wait_seconds(1 + 1.5 * random::value());
    resetea_player_because("water");
    if (CamSmoothFollow* cam = camera()) {
        cam->target = object().ref();
        if (home_static::tipo_juego != 0) show_arrow(*cam, true);
        if (vuelve) cam->toggle_view();
    }
}

void CarController::resetea_player() { resetea_player_because("player request"); }

void CarController::resetea_player_because(const char* reason) {
    if (bcar) bcar->set_active(false);
    if (EsCarrera) {
        resetea_because(reason);
        return;
    }
    emit_reset(reason);
    // Free drive: the nearest reset point below "tr", measured flat. The limit is
    // kept in whole metres, so a later point must beat it by the truncated amount.
    Vec3 chosen{0};
    int limit = 5000;
    Vec3 me = object().position();
    if (waypointContainer)
        for (Object* p : waypointContainer->all_under()) {
            if (p == waypointContainer.get()) continue;
            Vec3 q = p->position();
            float d = distance(me, Vec3(q.x, me.y, q.z));
            if (d < float(limit)) {
                limit = int(d);
                chosen = q;
            }
        }
    restart_motion(body());
    object().set_position(chosen + Vec3(0, 1.6f, 0));
    Vec3 e = object().euler_angles();
    object().set_euler_angles({0, e.y, e.z});
    e = object().euler_angles();
    object().set_euler_angles({e.x, e.y, 0});
}

void CarController::resetea() { resetea_because("requested"); }

void CarController::resetea_because(const char* reason) {
    emit_reset(reason);
    start_sequence("resetea", resetea_steps());
}

void CarController::emit_reset(const char* reason) {
    nlohmann::json e = {{"car", object().name}, {"reason", reason}};
    if (principal* race = principal::of(scene()))
        if (int n = race->opponent_number(object())) e["opponent"] = n;
    events::emit("reset", e);
    if (Es_Policia) events::emit("police", {{"action", "reset"}, {"car", object().name}, {"reason", reason}});
}

Sequence CarController::resetea_steps() {
    if (Es_Policia) {
        if (!ladron) co_return;
        const float above = variant == Variant::original ? 10.5f : -0.5f;
        const Vec3 thief = ladron->position();
        Vec3 at = thief + Vec3(0, above, 0) - ladron->forward() * 24.0f;
        object().set_position(at);
        PhysicsWorld* world = scene().find_service<PhysicsWorld>();
        bool hit = world && world->ray_cast(at, -axis::up, rcHit, kUnlimited, kGroundMask);
        // Under a street (the tunnel below the harbour) the first ground down from
        // above is the street over the pursued car: look again from its own level.
        if (hit && rcHit.point.y > thief.y + 2)
            hit = world->ray_cast(Vec3(at.x, thief.y + 2, at.z), -axis::up, rcHit, kUnlimited, kGroundMask);
        if (hit) {
            dirForward = normalized(glm::cross(object().right(), rcHit.normal));
            if (sqr_magnitude(dirForward) > 0) {
                object().set_position(rcHit.point + Vec3(0, 1, 0));
                face(thief);
            }
        }
        co_return;
    }
    lastpos = object().local_position();
    restart_motion(body());
    object().set_position(lastpunto + Vec3(0, 0.5f, 0) + object().right() * (4 * random::value() - 2));
    face(punto);
    co_return;
}

// Turned level toward `target`; one right under the car gives no heading, so the heading is kept.
void CarController::face(Vec3 target) {
    Vec3 to = target - object().position();
    to.y = 0;
    if (sqr_magnitude(to) < 1e-4f) return;
    object().look_at(object().position() + to);
}

void CarController::termine() { start_sequence("termine", termine_steps()); }

Sequence CarController::termine_steps() {
    if (llegue) co_return;
    llegue = true;
    fooo();
    inputTorque = 0;
    set_motor(0);
    set_light(0, true);
    set_light(1, true);
    set_rear_brakes(600);
    if (AudioSource* a = engine_audio()) a->pitch = 0.2f;
    co_await wait_seconds(2);
    if (variant != Variant::original) set_rear_brakes(50);
}

void CarController::fooo() {
    if (principal* race = principal::of(scene())) race->car_finished(object(), placa ? placa->text : std::string());
}

}  // namespace kel::game
