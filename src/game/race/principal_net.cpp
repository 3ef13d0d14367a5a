// The network race: numbering the players, the host's level for everybody, each
// player's car created over the network on its grid slot, the start, the restart
// for everyone, and players who leave. Every call here may come from another
// machine: numbers are bounded, texts cleaned, host-only calls taken only from it.
#include <algorithm>
#include <cmath>
#include <map>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "engine/network/net_session.h"
#include "engine/network/net_view.h"
#include "engine/platform/event_stream.h"
#include "engine/render/camera.h"
#include "engine/render/effects.h"
#include "engine/render/renderer.h"
#include "engine/ui/screen_ui.h"
#include "game/net/lobby.h"
#include "game/race/checkpoints.h"
#include "game/race/fx_321.h"
#include "game/race/principal.h"
#include "game/race/start_grid.h"
#include "game/vehicles/car_controller.h"

namespace kel::game {

namespace {

// Runs a network race as an exchange of remote calls. A client reports its arrival, the host
// answers with a number and the level, and once the expected count is reached the host sends the
// start to all. Every machine then finds the level, works out the grid, creates its own car and
// announces it, and actualiza files the announced cars in robotcar by number. Handlers check role,
// sender and ranges before they change anything, and the longer work runs in named sequences. A
// restart goes through the host and resets the arrival count before inicia runs again.
constexpr float kNetInfoSeconds = 2;

// NaN passes through std::clamp unchanged, so values that are not finite are caught first and
// become 1. Otherwise 1.7 gives 1 and -0.2 gives 0.
float unit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 1.0f; }

// What another machine sent that does not fit: one line a second for each kind.
void peer_warning(const char* kind, const std::string& text) {
    // Each kind has its own throttle that lasts between calls, so a flood of "arrival" lines
    // cannot hide a "slot" line.
    static std::map<std::string, log::Throttle> seen;
    seen[kind].warn([&] { return text; });
}

}  // namespace

// The names must match the strings given to rpc. The methods open to anyone take the caller's
// RemoteInfo and check it themselves; the others are accepted from the host alone.
void principal::describe_network(MethodTable& t) {
    t.remote("entre_mundo", &principal::entre_mundo, RemoteFrom::anyone);
    t.remote("asigna_numero", &principal::asigna_numero, RemoteFrom::host);
    t.remote("arranca_multiplayer", &principal::arranca_multiplayer, RemoteFrom::host);
    t.remote("actualiza", &principal::actualiza, RemoteFrom::anyone);
    t.remote("reinicia_multi", &principal::reinicia_multi, RemoteFrom::host);
    t.remote("pide_reinicio", &principal::pide_reinicio, RemoteFrom::anyone);
}

NetSession* principal::net() const {
    auto* v = object().get<NetView>();
    return v ? v->session() : nullptr;
}

bool principal::is_network_client() const {
    NetSession* s = net();
    return s && s->is_client();
}

void principal::rpc(std::string_view method, net::Target target, std::vector<RemoteArg> args, int to) {
    if (auto* v = object().get<NetView>()) v->send(method, target, to, std::move(args));
}

// ---- arrival and numbering ------------------------------------------------------------

void principal::announce_arrival() {
    // Cleared first for the new set-up: arranca_multiplayer ignores a start while net_started_ is
    // true, and entre_mundo turns arrivals away while start_sent_ is.
    net_started_ = false;
    start_sent_ = false;
    NetSession* s = net();
    if (!s) {
        log::warn("race: a network race without a network session; waiting for nobody");
        return;
    }
    if (s->is_server()) {
        // The host is player 0 and counts only the clients.
        s->set_connection_limit(0);
        events::emit_kind("net", "numbered", {{"number", 0}});
        return;
    }
    rpc("entre_mundo", net::Target::server, {});
}

void principal::entre_mundo(const RemoteInfo& info) {
    NetSession* s = net();
    if (!s || !s->is_server()) return;
    // One number per connected client and set-up, and no more than the grid's slots.
    // Once the start is on its way, the grid is settled: a peer that was not
    // counted in the lobby gets no slot.
    if (info.sender <= 0 || !s->player(info.sender) || start_sent_ ||
        std::find(arrived_.begin(), arrived_.end(), info.sender) != arrived_.end()) {
        peer_warning("arrival",
                     "race: an arrival from player " + std::to_string(info.sender) + " that is not expected; ignored");
        return;
    }
    // The host holds slot 0, so one client fewer than kLobbyPlayers fits: with 4, numbers 1 to 3
    // are given and the next client is turned away.
    if (cuantos_llegaron >= kLobbyPlayers - 1) {
        log::warn("race: the grid is full; player " + std::to_string(info.sender) + " gets no slot");
        return;
    }
    // Noted before the sequence starts, so a repeated arrival fails the check above. The sender in
    // the sequence name keeps two players' steps apart.
    arrived_.push_back(info.sender);
    start_sequence("entre_mundo" + std::to_string(info.sender), entre_mundo_steps(info));
}

// info is taken by value because the coroutine can outlive the call that received it by reference.
Sequence principal::entre_mundo_steps(RemoteInfo info) {
    cuantos_llegaron += 1;
    const int idx = home_static::current_level;
    if (idx >= 0 && size_t(idx) < niveles.size() && niveles[size_t(idx)]) level = niveles[size_t(idx)]->name;
    rpc("asigna_numero", net::Target::one, {info.view, cuantos_llegaron, level}, info.sender);
    events::emit_kind("net", "numbered", {{"player", info.sender}, {"number", cuantos_llegaron}, {"level", level}});
    co_await wait_seconds(0.1);
    // Two arrivals within 0.1 seconds can both find the count complete after the wait; start_sent_
    // lets the first one through and ends the other. It is set before the 2 second wait, so the
    // grid is already closed during it.
    if (cuantos_llegaron != home_static::numjugadores || start_sent_) co_return;
    start_sent_ = true;
    co_await wait_seconds(2);
    rpc("arranca_multiplayer", net::Target::all, {});
}

bool principal::known_level(const std::string& name) const {
    if (name.empty() || name.size() > net::kMaxName) return false;
    for (const Ref<Object>& l : niveles)
        if (l && l->name == name) return true;
    return false;
}

// Takes effect on clients. Number 0 belongs to the host, so the range is 1 to kLobbyPlayers - 1;
// arranca_multiplayer_steps later uses the number as an index into the grid.
void principal::asigna_numero(NetViewId, int i, const std::string& nivel_name) {
    NetSession* s = net();
    if (!s || s->is_server()) return;
    if (i < 1 || i >= kLobbyPlayers || !known_level(nivel_name)) {
        peer_warning("number",
                     "race: a number " + std::to_string(i) + " or level from the host that does not fit; ignored");
        return;
    }
    mi_numero = i;
    level = nivel_name;
    events::emit_kind("net", "numbered", {{"number", i}, {"level", level}});
}

// ---- the start -----------------------------------------------------------------------------

void principal::arranca_multiplayer() {
    if (net_started_) {
        peer_warning("start", "race: a second start for the same race; ignored");
        return;
    }
    net_started_ = true;
    start_sequence("arranca_multiplayer", arranca_multiplayer_steps());
}

Sequence principal::arranca_multiplayer_steps() {
    NetSession* s = net();
    // 1.–2. The host's level, on every device.
    nivel = known_level(level) ? scene().find(level) : nullptr;
    // Leaves before the old car is destroyed, so a failed lookup does not cost the player the car.
    if (!nivel) {
        log::error("race: no level object named '" + level + "' for the network race");
        co_return;
    }
    busca2();
    // 3. Four slots behind the route's first point, none swapped.
    if (!puntos.empty() && puntos[0]) {
        Object* first = puntos[0].get();
        GridSlots g = be_the_first_grid(first->position(), first->forward(), first->right(), pos_hor, 0, 0);
        sartpos = g.position;
    }
    // 4.
    if (PlayerCar) {
        if (s) s->destroy(*PlayerCar);
        else PlayerCar->destroy();
    }
    PlayerCar.reset();
    // 5.
    activate(hud_right.get(), true);
    activate(hud_left.get(), true);
    activate(velo.get(), true);
    if (minimapcamera) minimapcamera->object().set_active(true);
    activate(bcar.get(), true);
    activate(bcamera.get(), true);
    // 6.–7. This device's own car on its slot.
    const bool client = is_network_client();
    // The host is 0 and a client uses the number from asigna_numero. The range is tested again
    // below because k indexes sartpos and pos_hor.
    const int k = client ? mi_numero : 0;
    if (client) log::info("cliennnnteeee");
    int idx = home_static::current_carro;
    if (idx < 0 || size_t(idx) >= carros.size()) idx = 0;
    Object* car = nullptr;
    if (!carros.empty() && k >= 0 && k < kLobbyPlayers) {
        car = s ? s->instantiate(carros[size_t(idx)], sartpos[size_t(k)], quat_identity())
                : scene().instantiate(carros[size_t(idx)], sartpos[size_t(k)], quat_identity());
    }
    if (car) {
        PlayerCar = car;
        auto* ctl = car->get<PlayerCar_Script>();
        if (ctl) ctl->quiensoy = k;
        const Color c = home_static::current_color;
        // The announcement carries the view's id, by which the receivers find the car. The colour
        // loses its alpha here, and actualiza paints with alpha 1.
        if (auto* v = car->get<NetView>())
            rpc("actualiza", net::Target::all_buffered, {v->id(), k, home_static::stringToEdit, Vec3(c.r, c.g, c.b)});
        car->name = "PlayerCar";
        if (c.a > 0)
            if (Object* body = car->find_child("body"))
                if (auto* r = body->get<Renderer>()) r->material().set_color(c);
        ground_place(*car, pos_hor[size_t(k)]);
        // 8.
        if (ctl) ctl->nivel = scene().find(level);
    } else {
        log::error("race: no car for player " + std::to_string(k));
    }
    events::emit_kind("net", "started", {{"number", k}, {"level", level}});
    // 9.
    actualiza_HUD();
    start_sequence("arranco", arranco());
    co_await wait_seconds(0.5);
}

// Gives a car its number, name plate and paint on the receiving machine. The checks come first, so
// a refused update changes nothing. 99 is accepted as a number without a slot: the plate is set,
// then the method ends.
void principal::actualiza(NetViewId PlayerID, int quiensoy, const std::string& name, Vec3 color,
                          const RemoteInfo& info) {
    // Only about the sender's own car, and only a number the grid has.
    if (PlayerID.is_scene() || PlayerID.owner != info.sender || ((quiensoy < 0 || quiensoy >= kLobbyPlayers) && quiensoy != 99)) {
        peer_warning("update",
                     "race: a car update from player " + std::to_string(info.sender) + " that does not fit; ignored");
        return;
    }
    NetSession* s = net();
    NetView* v = s ? s->find_view(PlayerID) : nullptr;
    auto* car = v ? v->object().get<PlayerCar_Script>() : nullptr;
    if (!car) {
        peer_warning("no_car", "race: a car update for a car that is not here; ignored");
        return;
    }
    // A slot another player's car holds stays theirs.
    if (quiensoy != 99) {
        Object* held = robotcar[size_t(quiensoy)].get();
        // A car that is gone or about to be destroyed frees its slot, and an owner may replace
        // their own car. If slot 2 holds a live car of player 3, a claim to it by player 1 is
        // refused.
        auto* held_view = held && !held->destroy_pending() ? held->get<NetView>() : nullptr;
        if (held_view && held != &v->object() && held_view->id().owner != PlayerID.owner) {
            peer_warning("slot",
                         "race: player " + std::to_string(info.sender) + " claims a slot that is taken; ignored");
            return;
        }
    }
    std::string plate = clean_player_name(name);
    if (plate.empty()) plate = "Guest";
    car->quiensoy = quiensoy;
    if (car->placa) car->placa->text = plate;
    if (quiensoy == 99) return;  // no slot to file it under, and the paint stays
    if (Object* body = v->object().find_child("body"))
        if (auto* r = body->get<Renderer>()) r->material().set_color(Color(unit(color.x), unit(color.y), unit(color.z), 1));
    robotcar[size_t(quiensoy)] = v->object().ref();
    // Marks the slot as used, so that watch_departures can tell a car that has left from a slot
    // that was empty all along, and reports it once.
    filed_[size_t(quiensoy)] = true;
    events::emit_kind("net", "car", {{"number", quiensoy}, {"name", plate}, {"owner", PlayerID.owner}});
}

// Cars whose owner left are gone on every device: their slots are emptied.
void principal::watch_departures() {
    for (size_t k = 0; k < robotcar.size(); ++k) {
        if (!filed_[k]) continue;
        Object* car = robotcar[k].get();
        if (car && !car->destroy_pending()) continue;
        robotcar[k].reset();
        filed_[k] = false;
        events::emit_kind("net", "left", {{"number", int(k)}});
    }
}

// Looks for another player's car that has not set llegue. The own car sits in robotcar too and is
// passed over, as are cars about to be destroyed.
bool principal::others_still_racing() const {
    if (home_static::tipo_juego != mode::network) return false;
    for (const Ref<Object>& r : robotcar) {
        Object* o = r.get();
        if (!o || o->destroy_pending() || o == PlayerCar.get()) continue;
        auto* car = o->get<PlayerCar_Script>();
        if (car && !car->llegue) return true;
    }
    return false;
}

// ---- restart -------------------------------------------------------------------------------

void principal::send_restart() {
    // The host restarts everybody; a client asks it to.
    if (is_network_client()) rpc("pide_reinicio", net::Target::server, {});
    else rpc("reinicia_multi", net::Target::all, {});
}

// One client's request restarts the race for all. Senders of 0 or below are refused: the host is
// player 0 and sends reinicia_multi itself through send_restart.
void principal::pide_reinicio(const RemoteInfo& info) {
    NetSession* s = net();
    if (!s || !s->is_server() || info.sender <= 0) return;
    log::info("race: player " + std::to_string(info.sender) + " asks for a restart");
    rpc("reinicia_multi", net::Target::all, {});
}

void principal::reinicia_multi() { start_sequence("reinicia_multi", reinicia_multi_steps()); }

Sequence principal::reinicia_multi_steps() {
    // Unlike in restart, fadein is not in this list, because it is started again just below.
    // Stopping arranca_multiplayer keeps a half-done start from going on during the new set-up.
    for (const char* name : {"gameover", "arranca_multiplayer", "fadeout", "fadeout2", "fadeout3"}) stop_sequence(name);
    // The new set-up counts its arrivals afresh, from before any of them can come.
    cuantos_llegaron = 0;
    arrived_.clear();
    results_showing_ = false;
    // 1.–2.
    start_sequence("fadein", fadein());
    audio().set_paused(true);
    // The clock stands still from here, and this sequence does not start it again. No step below
    // waits, so the body runs through in one go up to inicia.
    set_time_scale(0);
    set_text(informacion.get(), "Restarting...");
    pop(informacion.get(), true);
    // 3.
    if (auto* digits = el321 ? el321->get<fx_321>() : nullptr; digits && digits->texto)
        digits->texto->set_active(false);
    stop_sequence("arranco");
    // 4.–5.
    if (hand) {
        if (auto* arrow = hand->get<flecha>()) arrow->comienza = false;
        hand->set_active(false);
    }
    delay_culling = true;
    currentCheq = 0;
    comienza = false;
    // 6.
    pop(informacion.get(), false);
    if (menu1) menu1->send("apaga");
    // 7.
    for (Object* c : {PlayerCar.get(), robocop.get()})
        if (auto* car = c ? c->get<PlayerCar_Script>() : nullptr) car->comienza = false;
    // 8.
    activate(luces_tunel.get(), true);
    reinicia_postes();
    // 9.
    start_sequence("inicia", inicia());
    // With no co_await in the body, this statement is what makes the function a coroutine.
    co_return;
}

// ---- connection events -------------------------------------------------------------------

void principal::show_net_text(std::string text) {
    // The earlier message's sequence is stopped first, so its timer cannot cut the new text short,
    // even when both texts are the same.
    stop_sequence("net_text");
    start_sequence("net_text", net_text_for(std::move(text)));
}

Sequence principal::net_text_for(std::string text) {
    if (net_text) net_text->text = text;
    log::info(text);
    // Counts real time, so that a time scale of 0, as in a pause or a restart, does not hold the
    // message. Afterwards the text is cleared only if it is still this one.
    co_await wait_real_seconds(kNetInfoSeconds);
    if (net_text && net_text->text == text) net_text->text.clear();
}

void principal::on_disconnected_from_server() {
    show_net_text("This SERVER OR CLIENT has disconnected from a server");
}

void principal::on_failed_to_connect(NetError e) {
    show_net_text(std::string("Could not connect to server: ") + net_error_name(e));
}

void principal::on_player_disconnected(const NetPlayer& p) {
    if (NetSession* s = net()) {
        s->remove_rpcs(p.id);
        s->destroy_player_objects(p.id);
    }
    // Destroys the leaver's cars in robotcar, also when there is no session. The slots are not
    // emptied here: watch_departures does that in a later update and sends "left".
    for (size_t k = 0; k < robotcar.size(); ++k) {
        Object* car = robotcar[k].get();
        auto* v = car ? car->get<NetView>() : nullptr;
        if (v && v->id().owner == p.id) car->destroy();
    }
    show_net_text("Player disconnected from: " + p.address + ":" + std::to_string(p.port));
    events::emit_kind("net", "disconnected", {{"player", p.id}});
}

}  // namespace kel::game
