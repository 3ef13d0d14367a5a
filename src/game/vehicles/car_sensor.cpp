/*
 * Sorts what the car's trigger touches by the object's name or tag, or by its root's tag, and
 * passes it on to a hydrant, a traffic car, a lamp post or the car's own recovery. The tunnel flag
 * links the two trigger callbacks: entering sets it, leaving clears it, and water is ignored in
 * between.
 */
#include "game/vehicles/car_sensor.h"

#include "engine/core/scene.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/render/effects.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "game/race/lamp_posts.h"
#include "game/vehicles/car_controller.h"
#include "game/vehicles/collision_car.h"
#include "game/vehicles/traffic_car.h"

namespace kel::game {

namespace {
// The sensor sits two levels below the car: car / "sensores" / "ojos".
Object* car_of(Object& sensor) {
    Object* p = sensor.parent();
    return p ? p->parent() : nullptr;
}

void set_active(const Ref<Object>& o, bool on) {
    if (o) o->set_active(on);
}

void darken(const Ref<Object>& bulb) {
    if (!bulb) return;
    if (auto* l = bulb->get<Light>()) l->intensity = 0;
}
}  // namespace

// Only `PlayerCar_Script` is looked up: cars with the variant controllers are
// not recovered by the sensor.
PlayerCar_Script* ojos_car::car_script() {
    Object* car = car_of(object());
    return car ? car->get<PlayerCar_Script>() : nullptr;
}

void ojos_car::awake() { luces_tunel = scene().find("Luces_tunel_map"); }

void ojos_car::on_trigger_enter(Collider& other) {
    Object& hit = other.object();
    Object* root = hit.root();
    if (hit.name == "hidrante")
        if (auto* fx = hit.get<fx_postes>()) fx->start_hidra();
    // The tag is read from the root, so touching any part of a traffic car stops it.
    if (root->tag == "car_fake")
        if (auto* traffic = root->get<ai_simple>()) traffic->parate();
    if (root->tag == "Padre_postes") knock_post(hit);
    if (hit.tag == "agua" && !bol_tunel) {
        if (auto* car = car_script()) car->cayo_al_agua();
        start_sequence("apagaHumo", apagaHumo());
    }
    if (hit.tag == "tunel") {
        bol_tunel = true;
        set_active(luces_tunel, true);
    }
}

void ojos_car::knock_post(Object& hit) {
    Object* post = &hit;
    // An object without a body of its own is taken for a part two levels below the post; with too
    // few parents nothing is knocked.
    if (!hit.get<RigidBody>()) {
        Object* p = hit.parent();
        post = p ? p->parent() : nullptr;
    }
    if (!post) return;
    if (mat_postes)
        if (auto* r = post->get<Renderer>()) r->set_material(mat_postes);
    // A kinematic body ignores gravity and forces, so the post can fall only once this is cleared.
    if (auto* rb = post->get<RigidBody>()) rb->set_kinematic(false);
    if (auto* fx = post->get<fx_postes>()) {
        set_active(fx->target_fx, false);
        darken(fx->target_bulbo);
        if (fx->target_fx2) {
            set_active(fx->target_fx2, false);
            darken(fx->target_bulbo2);
        }
    }
}

// A car in the water stops smoking and burning once it has gone under.
Sequence ojos_car::apagaHumo() {
    // Shorter than the wait of at least a second in cayo_al_agua_steps, so the effects stop before
    // the car is put back. Only particles stop: the damage total stays.
    co_await wait_seconds(0.7);
    Object* car = car_of(object());
    auto* crash = car ? car->get<collision_car>() : nullptr;
    if (!crash) co_return;
    for (ParticleSystem* p : {crash->SlipPrefab.get(), crash->fuego.get()})
        if (p) p->stop();
}

void ojos_car::on_trigger_exit(Collider& other) {
    if (other.object().tag != "tunel") return;
    // Height on leaving decides: at -40 the car is put back, at -30 it just drives on.
    if (object().position().y < -37)
        if (auto* car = car_script()) car->resetea_player_because("below route");
    bol_tunel = false;
    set_active(luces_tunel, false);
}

}  // namespace kel::game
