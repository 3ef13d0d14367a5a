// LAN play in the menu: hosting (server, announcements, level, lobby), joining
// (listening for hosts, connecting, the waiting room), the exchange of player
// names and the start of the race for everybody.
#include <algorithm>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/network/net_session.h"
#include "engine/network/net_view.h"
#include "engine/platform/event_stream.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"
#include "game/frontend/home.h"
#include "game/frontend/scene_names.h"
#include "game/net/lan_broadcast_service.h"
#include "game/net/lobby.h"

namespace kel::game {

namespace {

constexpr float kInfoSeconds = 2;

}  // namespace

// A call delivered before the menu has set itself up (its scene has just
// loaded) would be wiped or act on a half-made lobby: it is dropped.
bool home::lobby_ready(const char* call) const {
    if (started()) return true;
    log::warn(std::string("lobby: '") + call + "' arrived before the menu was ready; dropped");
    return false;
}

NetSession* home::session() const {
    NetView* v = object().get<NetView>();
    return v ? v->session() : nullptr;
}

Object* home::start_button() const {
    if (size_t(panel::host_lobby) >= Menus.size() || !Menus[size_t(panel::host_lobby)]) return nullptr;
    auto* fx = Menus[size_t(panel::host_lobby)]->get<fx_menu>();
    return fx && fx->botones.size() > 2 ? fx->botones[2].get() : nullptr;
}

void home::show_start_button(bool on) {
    Object* b = start_button();
    if (!b || b->active() == on) return;
    auto* fx = b->get<fx_boton>();
    if (!on && fx) fx->apaga2();  // shown again on an unlit panel, it stays dark
    b->set_active(on);
    // Shown on a lit lobby it lights up by itself; otherwise the lobby lights it.
    if (on && fx && current_menu == panel::host_lobby) fx->enciende();
}

// The info line for a while; a newer message takes over its time.
void home::show_info(std::string text, float seconds) {
    stop_sequence("info");
    if (seconds <= 0) {
        if (informa) informa->text = std::move(text);
        return;
    }
    start_sequence("info", info_for(std::move(text), seconds));
}

Sequence home::info_for(std::string text, float seconds) {
    if (informa) informa->text = text;
    co_await wait_seconds(seconds);
    if (informa && informa->text == text) informa->text.clear();
}

void home::reset_name_list() {
    if (lista_multi) lista_multi->text = home_static::stringToEdit + "\n";
    listed_.clear();
}

// Stops announcing or listening and leaves any game this device is in.
void home::leave_network() {
    if (lanBroadcastService) lanBroadcastService->StopBroadCasting();
    NetSession* s = session();
    if (!s) return;
    std::vector<NetPlayer> open = s->connections();
    if (!open.empty()) s->close_connection(open.front().id, true);
    s->disconnect();
}

// ---- host ------------------------------------------------------------------------------

void home::hostgame() {
    if (block) return;
    start_sequence("hostgame", hostgame_steps());
}

Sequence home::hostgame_steps() {
    leave_network();
    if (lista_multi) lista_multi->text.clear();
    listed_.clear();
    home_static::numjugadores = 0;  // a new lobby: an earlier game's players are not in it
    co_await wait_seconds(0.1);
    NetSession* s = session();
    if (s && !s->is_server()) {
        log::info("aqui");
        if (lanBroadcastService) lanBroadcastService->StartAnnounceBroadCasting();
        if (!s->start_server(kLobbyPlayers, puerto, false))
            show_info("Could not start a server on port " + std::to_string(puerto), kInfoSeconds);
    }
    nombres_jug.assign(20, std::string());
    nombres_jug[0] = home_static::stringToEdit;
    carga_nivel();
    co_await wait_seconds(0.1);
    block = false;
}

void home::on_server_initialized() { start_sequence("server_initialized", server_initialized_steps()); }

Sequence home::server_initialized_steps() {
    NetSession* s = session();
    if (s) {
        std::vector<NetPlayer> open = s->connections();
        if (!open.empty()) s->close_connection(open.front().id, true);
    }
    co_await wait_seconds(0.1);
    show_info("Server initialized and ready", kInfoSeconds);
    if (s && s->is_server()) s->set_connection_limit(kLobbyPlayers);
}

void home::hostespera() { start_sequence("hostespera", hostespera_steps()); }

Sequence home::hostespera_steps() {
    current_menu = panel::host_lobby;
    light_panel(panel::host_lobby);
    co_await next_frame();
    show_start_button(home_static::numjugadores > 0);
}

void home::on_player_connected(const NetPlayer& p) {
    start_sequence("player_connected", player_connected_steps(p));
}

Sequence home::player_connected_steps(NetPlayer p) {
    std::string line = "Player " + std::to_string(p.id) + "connected from " + p.address + ":" + std::to_string(p.port);
    show_info(line, kInfoSeconds);
    show_start_button(true);
    reset_name_list();
    log::info(line);
    NetSession* s = session();
    if (s && s->is_server())
        if (NetView* v = object().get<NetView>()) v->rpc("pasen_nombres", net::Target::others);
    co_return;
}

void home::on_player_disconnected(const NetPlayer& p) {
    start_sequence("player_disconnected", player_disconnected_steps(p));
}

Sequence home::player_disconnected_steps(NetPlayer p) {
    std::string line =
        "Player " + std::to_string(p.id) + "disconnected from: " + p.address + ":" + std::to_string(p.port);
    show_info(line, kInfoSeconds);
    log::info(line);
    NetSession* s = session();
    if (s) {
        s->remove_rpcs(p.id);
        s->destroy_player_objects(p.id);
    }
    reset_name_list();
    if (s && s->is_server())
        if (NetView* v = object().get<NetView>()) v->rpc("pasen_nombres", net::Target::others);
    co_return;
}

void home::arranca() {
    if (block) return;
    NetSession* s = session();
    if (!s || !s->is_server()) return;
    s->set_connection_limit(0);
    if (NetView* v = object().get<NetView>()) v->rpc("StartGameNow", net::Target::all);
}

// ---- names ---------------------------------------------------------------------------------

void home::pasen_nombres() {
    if (!lobby_ready("pasen_nombres")) return;
    NetSession* s = session();
    if (!s || s->is_server()) return;
    if (NetView* v = object().get<NetView>()) v->rpc("entre", net::Target::server, home_static::stringToEdit);
}

void home::entre(const std::string& raw, const RemoteInfo& info) {
    if (!lobby_ready("entre")) return;
    NetSession* s = session();
    if (!s || !s->is_server() || !lista_multi) return;
    // One name per connected client and answer round, and no more than the grid holds.
    if (info.sender <= 0 || !s->player(info.sender) ||
        std::find(listed_.begin(), listed_.end(), info.sender) != listed_.end()) {
        log::warn("lobby: a name from player " + std::to_string(info.sender) + " that is not asked for; ignored");
        return;
    }
    if (int(split_name_list(lista_multi->text).size()) >= kLobbyPlayers) {
        log::warn("lobby: the list is full; a name from player " + std::to_string(info.sender) + " ignored");
        return;
    }
    std::string name = clean_player_name(raw);
    if (name.empty()) name = "Guest";
    listed_.push_back(info.sender);
    lista_multi->text += name + "\n";
    if (NetView* v = object().get<NetView>()) v->rpc("actualiza_lista", net::Target::others, lista_multi->text);
    home_static::numjugadores = clients_in_list(lista_multi->text);
    show_start_button(home_static::numjugadores > 0);
    events::emit_kind("net", "joined", {{"player", info.sender}, {"name", name}, {"players", home_static::numjugadores}});
}

void home::actualiza_lista(const std::string& raw) {
    if (!lobby_ready("actualiza_lista")) return;
    // The host's list, shown as it would build it: clean names, the grid's worth.
    std::string list;
    std::vector<std::string> names = split_name_list(raw);
    nlohmann::json shown = nlohmann::json::array();
    for (const std::string& n : names) {
        if (shown.size() >= size_t(kLobbyPlayers)) break;
        std::string name = clean_player_name(n);
        if (name.empty()) continue;
        list += name + "\n";
        shown.push_back(name);
    }
    if (lista_multi) lista_multi->text = "\n" + list;
    if (lista_multi_client) lista_multi_client->text = "\n" + list;
    events::emit_kind("net", "joined", {{"names", shown}});
}

// ---- start -----------------------------------------------------------------------------------

void home::StartGameNow() {
    if (!lobby_ready("StartGameNow")) return;
    if (game_starting_) return;  // the race is already on its way
    game_starting_ = true;
    refreshing = false;
    events::emit_kind("net", "started", {{"level", home_static::current_level}});
    if (loading) loading->set_active(true);
    load_scene(kRaceLoadingScene);
}

// ---- join ------------------------------------------------------------------------------------

void home::joingame() {
    carga_menu(panel::join);
    leave_network();
    if (lanBroadcastService) lanBroadcastService->StartSearchBroadCasting(nullptr, nullptr);
    refreshing = true;
}

void home::join_at(std::string ip) {
    carga_menu(panel::join);
    leave_network();
    refreshing = false;
    connect_to(ip);
}

void home::conecta(std::string) {}

void home::poll_host_list() {
    if (float(game_time()) <= nextActionTime) return;
    nextActionTime += period;
    if (refreshing) refreshHostList();
}

void home::refreshHostList() {
    if (!lanBroadcastService) return;
    // Every host heard, once: a host heard twice is not a second attempt that
    // fails with "already connected".
    std::vector<std::string> tried;
    for (const ReceivedMessage& m : lanBroadcastService->ReceivedMessages()) {
        if (!m.bIsReady || std::find(tried.begin(), tried.end(), m.strIP) != tried.end()) continue;
        tried.push_back(m.strIP);
        refreshing = false;
        connect_to(m.strIP);
    }
}

void home::connect_to(const std::string& ip) {
    if (lista_multi) lista_multi->text.clear();
    log::info("Cliente conectandose a " + ip);
    if (NetSession* s = session()) s->connect(ip, puerto);
}

void home::on_connected_to_server() { joinespera(); }

void home::joinespera() { start_sequence("joinespera", joinespera_steps()); }

Sequence home::joinespera_steps() {
    // A panel switch still under way would light its panel over the waiting room.
    while (block) co_await next_frame();
    cierra_menu_actual();
    for (Ref<Object>& h : hostings)
        if (h) h->set_active(false);
    current_menu = panel::client_room;
    light_panel(panel::client_room);
    // After the dimming, which clears the info line.
    show_info("Connected to a server, waiting for the server hit the start button", 0);
}

void home::on_failed_to_connect(NetError e) {
    std::string line = std::string("Could not connect to server: ") + net_error_name(e);
    show_info(line, kInfoSeconds);
    log::info(line);
}

void home::on_disconnected_from_server() {
    show_info("This SERVER OR CLIENT has disconnected from a server", kInfoSeconds);
}

}  // namespace kel::game
