/*
 * A launch replaces the previous police car with a new one behind the player and sets it chasing.
 * PoliceTimer requests that launch by method name a fixed delay after the race starts running. The
 * light bar keeps itself going by having each half start the other, and the siren is checked
 * against the sound setting once, at start.
 */
#include "game/race/police.h"

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "engine/network/net_session.h"
#include "engine/network/net_view.h"
#include "engine/platform/event_stream.h"
#include "game/race/principal.h"
#include "game/state/shared_state.h"
#include "game/vehicles/car_controller.h"

namespace kel::game {

namespace {
constexpr int kPoliceTemplate = 7;
constexpr float kBehind = 24;
}  // namespace

// ---- the launch ---------------------------------------------------------------

void principal::lanza_robocop() {
    if (!PlayerCar) {
        log::warn("race: no player's car for the police to chase");
        return;
    }
    if (carros.size() <= size_t(kPoliceTemplate)) {
        log::error("race: the car template list has no police car (index 7)");
        return;
    }
    // In a network race the car drops from higher up, as every peer places it.
    const bool network = home_static::tipo_juego == mode::network;
    NetSession* session = network ? net() : nullptr;
    if (robocop) {
        // A car with a network view is removed through the session; one without it, or outside a
        // network race, is destroyed locally.
        if (session && robocop->get<NetView>()) session->destroy(*robocop);
        else robocop->destroy();
    }
    robocop.reset();
    // 24 units behind the player along its heading, raised so it drops onto the road.
    Vec3 at = PlayerCar->position() + Vec3(0, network ? 10.5f : 1.0f, 0) - kBehind * PlayerCar->forward();
    // Over the network every device sees the same police car; this one drives it.
    Object* car = session ? session->instantiate(carros[size_t(kPoliceTemplate)], at, quat_identity())
                          : scene().instantiate(carros[size_t(kPoliceTemplate)], at, quat_identity());
    if (!car) return;
    robocop = car;
    car->tag = "Robot";
    auto* ctl = car->get<PlayerCar_Script>();
    if (ctl) {
        // The role and the target are set before arranca(), so the car already has them when it
        // starts.
        ctl->Es_Robot = true;
        ctl->Es_Policia = true;
        ctl->EsCarrera = false;
        ctl->ladron = PlayerCar;
        ctl->arranca();  // no countdown for the police
    }
    events::emit("police", {{"action", "launch"}, {"car", car->name}, {"at", {at.x, at.y, at.z}}});
}

// ---- light bar ------------------------------------------------------------------

void lucescop::describe_methods(MethodTable& t) { t.add("trapo", &lucescop::trapo); }

// Lamps 0 to 2 follow first_on and the rest get the opposite: with false, lamp 4 gives false ==
// false and lights up.
void lucescop::halves(bool first_on) {
    for (size_t i = 0; i < luces.size(); ++i)
        if (luces[i]) luces[i]->set_active((i < 3) == first_on);
}

void lucescop::start() { start_sequence("enciende", enciende()); }

// enciende() and apaga() hand over to each other after 0.25 s, so the full cycle takes 0.5 s and
// repeats without a loop.
Sequence lucescop::enciende() {
    halves(false);
    co_await wait_seconds(0.25);
    start_sequence("apaga", apaga());
}

Sequence lucescop::apaga() {
    halves(true);
    co_await wait_seconds(0.25);
    trapo();
}

void lucescop::trapo() { start_sequence("enciende", enciende()); }

// ---- timed launch -------------------------------------------------------------------

void PoliceTimer::begin_frame(Engine& engine) {
    if (!race_ && engine.scene()) race_ = principal::of(*engine.scene());
    principal* race = race_.get();
    const bool running = race && race->comienza;
    const double now = game_time();
    // Only the change from stopped to running sets the time, so each restart arms a new launch.
    // With a delay of 5 and a start at 12, it goes out on the first frame at or after 17.
    if (running && !was_running_) launch_at_ = now + delay_;
    was_running_ = running;
    if (!running || launch_at_ < 0 || now < launch_at_) return;
    // Cleared first, so one start gives one launch; a negative time means none is pending.
    launch_at_ = -1;
    race->object().send("lanza_robocop");
}

// ---- siren --------------------------------------------------------------------------

void sonid_sirena::start() {
    if (home_static::sound_fx) return;
    if (auto* a = object().get<AudioSource>()) a->stop();
}

}  // namespace kel::game
