/*
 * Gates compare their num with a progress counter, so they count only in order: the player's
 * against currentCheq in the race controller, a computer-driven car's against its own
 * currentWaypoint. A counted player passage advances currentCheq at once, then starts a blue flash
 * whose last step reveals the gates ahead and hides this one. The controller is looked up half a
 * second after start, and until then no player passage counts. The arrow follows a chosen object
 * once arranca() has run and turns towards tr.
 */
#include "game/race/checkpoints.h"

#include "engine/audio/audio.h"
#include "engine/core/scene.h"
#include "engine/physics/collider.h"
#include "engine/render/renderer.h"
#include "game/race/principal.h"
#include "game/state/shared_state.h"
#include "game/vehicles/car_controller.h"

namespace kel::game {

namespace {
const Color kBlueFlash{0.1875f, 0.2549f, 1.0f, 0.5f};
const Color kRedFlash{1.0f, 0.2549f, 0.1875f, 0.5f};
}  // namespace

void chekpoint::describe_methods(MethodTable& t) { t.add("fin_fx", &chekpoint::fin_fx); }

void chekpoint::set_renderer(Object* o, bool on) {
    if (!o) return;
    if (auto* r = o->get<Renderer>()) r->set_enabled(on);
}

void chekpoint::set_tint(Color c) {
    if (auto* r = object().get<Renderer>()) r->material().set_color("_TintColor", c);
}

void chekpoint::start() { start_sequence("start", start_steps()); }

// The gate's own tint is read before the wait because flash() returns to col after each blink. A
// gate shows itself when num is below currentCheq + 3, so at 0 gates 0, 1 and 2 appear.
Sequence chekpoint::start_steps() {
    if (auto* r = object().get<Renderer>()) col = r->material().get_color("_TintColor");
    co_await wait_seconds(0.5);
    principal* known = principal::of(scene());
    hand = known ? &known->object() : scene().find("zzMain");
    Object* car = scene().find("PlayerCar");
    carro = car ? car->find_child("body_1") : nullptr;
    flecha_sostenedor = scene().find("flecha_sostenedor");
    auto* race = hand ? hand->get<principal>() : nullptr;
    if (race && num < race->currentCheq + 3) {
        object().set_active(true);
        set_renderer(&object(), true);
    }
}

void chekpoint::on_trigger_enter(Collider& other) {
    Object* root = other.object().root();
    auto* race = hand ? hand->get<principal>() : nullptr;
    if (root->tag == "Robot") {
        auto* car = root->get<PlayerCar_Script>();
        // Of the copies another device drives, only the players' cars race (not its police).
        const bool racer = car && (car->soyyo || !car->multiplayer || (race && race->files(*root)));
        if (racer && car->currentWaypoint == num) {
            // Two units above the gate's centre, the same offset the player's car gets below.
            car->lastpunto = object().position() + Vec3(0, 2, 0);
            car->cruzarobot();
            start_sequence("FX_Red", FX_Red());
        }
    }
    // Once the race is over (a time-out too) a gate counts nothing: a car still
    // rolling must not turn a lost race into a win.
    if (root->tag == "jugador" && race && !race->llegue && race->currentCheq == num) {
        if (home_static::sound_fx)
            if (auto* a = object().get<AudioSource>()) a->play();
        // The counter moves before the flash starts, since fin_fx() reads the new value when the
        // flash ends. It also makes a second touch of this gate fail the num test above.
        race->currentCheq += 1;
        race->siguiente();
        if (Object* first = object().child(0)) first->set_active(false);
        auto* car = root->get<PlayerCar_Script>();
        auto* arrow = race->hand ? race->hand->get<flecha>() : nullptr;
        if (car) {
            if (arrow && arrow->tr) car->punto = arrow->tr->position();
            car->lastpunto = object().position() + Vec3(0, 2, 0);
        }
        start_sequence("FX_Blue", FX_Blue());
        // The body_1 renderer stays on only while the blue flash runs; flash() switches it off at
        // the end.
        set_renderer(carro.get(), true);
    }
}

// Blinks between c and col with 0.02 s waits and none after the last blink. Ten blinks wait 0.02 +
// 10 × 0.02 + 9 × 0.02 = 0.4 s, six wait 0.24 s. With finish false the gate stays visible, as the
// player may still have to pass it.
Sequence chekpoint::flash(Color c, int times, bool finish) {
    co_await wait_seconds(0.02);
    for (int i = 0; i < times; ++i) {
        set_tint(c);
        co_await wait_seconds(0.02);
        set_tint(col);
        if (i + 1 < times) co_await wait_seconds(0.02);
    }
    if (finish) {
        fin_fx();
        set_renderer(&object(), false);
        set_renderer(carro.get(), false);
    }
}

Sequence chekpoint::FX_Blue() { return flash(kBlueFlash, 10, true); }
Sequence chekpoint::FX_Red() { return flash(kRedFlash, 6, false); }

// Searches the direct children of this gate's root, so the gates must sit there. After gate 4
// currentCheq is 5, and gates 6 and 7 are switched on; gate 5 is left as it is, having come into
// view earlier.
void chekpoint::fin_fx() {
    auto* race = hand ? hand->get<principal>() : nullptr;
    if (!race) return;
    Object* container = object().root();
    for (Object* c : container->children()) {
        auto* cp = c->get<chekpoint>();
        if (!cp) continue;
        int n = cp->num;
        if (n < race->currentCheq + 3 && n > race->currentCheq) set_renderer(c, true);
    }
}

// ---- arrow ------------------------------------------------------------------

void flecha::describe_methods(MethodTable& t) {
    t.add("arranca", &flecha::arranca);
    t.add("foo", &flecha::foo);
    t.add("foo2", &flecha::foo2);
}

// cam1 picks the object to follow, and update() and fixed_update() do nothing until comienza is
// set here.
void flecha::arranca() {
    if (cam1)
        foo2();
    else
        foo();
    minimapCamara = scene().find("minimapCamera");
    comienza = true;
}

void flecha::foo() {
    cam1 = false;
    carro = scene().find("pos_cam_flecha");
}

void flecha::foo2() {
    cam1 = true;
    carro = scene().find("PlayerCar");
}

void flecha::update() {
    if (!comienza || !carro) return;
    Vec3 p = carro->position() + Vec3(0, 4, 0);
    object().set_position(p);
    if (minimapCamara) {
        minimapCamara->set_position(p);
        Vec3 e = minimapCamara->euler_angles();
        // Only the yaw follows the car; the camera keeps its own pitch and roll.
        minimapCamara->set_euler_angles({e.x, carro->euler_angles().y, e.z});
    }
}

void flecha::fixed_update() {
    if (!comienza || !carro) return;
    // The angle is taken before look_at() below, so the colour reflects the aim of an earlier
    // step: green up to 135 degrees, red beyond.
    float a = angle_between(object().rotation(), carro->rotation());
    if (auto* r = object().get<Renderer>()) r->material().set_color("_Color", a <= 135 ? Color(0, 1, 0, 1) : Color(1, 0, 0, 1));
    if (tr) object().look_at(tr->position());
}

}  // namespace kel::game
