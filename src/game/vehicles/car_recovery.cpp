// Car recovery: a car that fell into the water, stalled or asked for a reset is
// put back on the road; a car that reached the finish stops and reports its name.
#include "engine/audio/audio.h"
#include "engine/core/random.h"
#include "engine/core/scene.h"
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
        resetea();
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
    resetea_player();
    if (CamSmoothFollow* cam = camera()) {
        cam->target = object().ref();
        if (home_static::tipo_juego != 0) show_arrow(*cam, true);
        if (vuelve) cam->toggle_view();
    }
}

void CarController::resetea_player() {
    if (bcar) bcar->set_active(false);
    if (EsCarrera) {
        resetea();
        return;
    }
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

void CarController::resetea() { start_sequence("resetea", resetea_steps()); }

Sequence CarController::resetea_steps() {
    if (Es_Policia) {
        if (!ladron) co_return;
        const float above = variant == Variant::original ? 10.5f : -0.5f;
        Vec3 at = ladron->position() + Vec3(0, above, 0) - ladron->forward() * 24.0f;
        object().set_position(at);
        PhysicsWorld* world = scene().find_service<PhysicsWorld>();
        if (world && world->ray_cast(at, -axis::up, rcHit, kUnlimited, 1u << 11)) {
            dirForward = normalized(glm::cross(object().right(), rcHit.normal));
            if (sqr_magnitude(dirForward) > 0) {
                object().set_position(rcHit.point + Vec3(0, 1, 0));
                object().look_at(ladron->position());
            }
        }
        co_return;
    }
    lastpos = object().local_position();
    restart_motion(body());
    object().set_position(lastpunto + Vec3(0, 0.5f, 0) + object().right() * (4 * random::value() - 2));
    object().look_at(punto);
    co_return;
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
    Object* main = scene().find("zzMain");
    auto* race = main ? main->get<principal>() : nullptr;
    if (race) race->lineademeta(placa ? placa->text : std::string());
}

}  // namespace kel::game
