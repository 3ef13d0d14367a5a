/*
 * Answers network events and one remote call, looking the session and master client up afresh each
 * time because a scene may lack either. A started server registers itself; success triggers a
 * request for the host list, and its arrival fills `data` and then raises `haylista`. Joins and
 * departures only change the screen text, the count and the leaver's leftovers. The remote call
 * actualiza checks its arguments before it touches a car.
 */
#include "game/net/master.h"

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/network/master_client.h"
#include "engine/network/net_session.h"
#include "engine/network/net_view.h"
#include "engine/ui/screen_ui.h"
#include "game/vehicles/car_controller.h"

namespace kel::game {

namespace {

bool player_number_ok(int n) { return (n >= 0 && n <= 3) || n == 99; }

}  // namespace

void master::describe_methods(MethodTable& t) {
    // Every peer numbers its own car; the view named must be the sender's.
    t.remote("actualiza", &master::actualiza, RemoteFrom::anyone);
}

void master::show(const std::string& text) {
    if (auto* st = object().get<ScreenText>()) st->text = text;
}

void master::on_server_initialized() {
    NetSession* session = NetSession::of(scene());
    MasterClient* m = MasterClient::of(scene());
    if (!m) {
        log::info("master server: no client in this game; not registering");
        return;
    }
    m->register_host(kMasterGameType, kMasterGameName, kMasterComment, session ? session->port() : 0);
}

void master::on_master_server_event(MasterServerEvent e) {
    MasterClient* m = MasterClient::of(scene());
    if (!m) return;
    if (e == MasterServerEvent::registration_succeeded) {
        log::info("por aca");
        m->request_host_list(kMasterRequestType);
    } else if (e == MasterServerEvent::host_list_received) {
        NetSession* session = NetSession::of(scene());
        // A server ignores the list, so `data` and `haylista` stay as they were on it.
        if (session && session->is_server()) return;
        data = m->poll_host_list();
        haylista = true;
    }
}

void master::on_connected_to_server() { show("Connected to server"); }

void master::on_player_connected(const NetPlayer& p) {
    // Shows the count before it goes up, so the first arrival is player 0. A departure does not
    // lower it, so numbers are not handed out again.
    show("Player " + std::to_string(playerCount) + " connected from " + p.address + ":" + std::to_string(p.port));
    ++playerCount;
}

void master::on_player_disconnected(const NetPlayer& p) {
    show("Player disconnected from: " + p.address + ":" + std::to_string(p.port));
    if (NetSession* session = NetSession::of(scene())) {
        session->remove_rpcs(p.id);
        session->destroy_player_objects(p.id);
    }
}

// Any peer may call this, so the tests run from the arguments alone to the scene lookup, and the
// first failure sets `why`. Past the refusal block `car` is non-null, since each path that leaves
// it null also sets `why`.
void master::actualiza(NetViewId PlayerID, int quiensoy, const RemoteInfo& info) {
    const char* why = nullptr;
    CarController* car = nullptr;
    NetSession* session = NetSession::of(scene());
    if (!player_number_ok(quiensoy)) {
        why = "player number out of range";
    } else if (PlayerID.is_scene() || PlayerID.owner != info.sender) {
        why = "the car is not the sender's";
    } else if (NetView* v = session ? session->find_view(PlayerID) : nullptr) {
        car = v->object().get_in_children<CarController>(true);
        if (!car) why = "no car on that view";
    } else {
        why = "no such view";
    }
    if (why) {
        ++refused_;
        // Each refusal is counted but at most one a second is logged, so a flood of bad calls
        // cannot fill the log; the running total shows how many went unlogged.
        if (real_time() - last_refusal_log_ >= 1.0) {
            last_refusal_log_ = real_time();
            log::warn(std::string("actualiza from player ") + std::to_string(info.sender) + " dropped: " + why +
                      " (" + std::to_string(refused_) + " so far)");
        }
        return;
    }
    car->quiensoy = quiensoy;
}

}  // namespace kel::game
