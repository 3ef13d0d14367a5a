#pragma once
// One peer of a network game, on ENet. The host is the hub: clients send to it
// and it relays, numbering the players (the host is 0, clients 1, 2, … in the
// free slots). Polled once per frame from the engine loop; everything runs on
// the main thread. Incoming messages are decoded by a reader that fails closed,
// checked against the receiving behaviours' declared remote calls (argument
// types and who may send them) and only then applied, whole.
//
//   // host                                   // client
//   session.start_server(4, 22079, false);    session.connect("192.168.1.5", 22079);
//   view.rpc("entre", net::Target::server, name);
//   view.rpc_to(player, "asigna_numero", view_id, 1, level);
//   Object* car = session.instantiate("car0", slot, quat_identity());  // on every peer
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/remote.h"
#include "engine/math/math.h"
#include "engine/network/wire.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

namespace kel {

class Scene;
class Object;
class NetView;

// Why an incoming message was dropped.
enum class NetDrop : uint8_t {
    malformed,     // did not parse exactly
    unknown_call,  // no behaviour on the view declares it
    wrong_args,    // declared with other argument types
    not_allowed,   // the sender may not send it (host-only from a client, not the owner, …)
    no_view,       // its view never appeared (waited too long, or too many waiting)
    bad_template,  // a network creation from a template that is not registered
    flood,         // over what one peer may send in a frame
    count
};
const char* drop_name(NetDrop d);

struct NetStats {
    uint64_t dropped[static_cast<int>(NetDrop::count)] = {};
    uint64_t delivered = 0;  // remote calls run
    uint64_t bytes_sent = 0, bytes_received = 0;
    uint64_t packets_sent = 0, packets_received = 0;
    uint64_t udp_bytes_sent = 0, udp_bytes_received = 0;  // with ENet's own headers and acknowledgements
    uint64_t dropped_total() const {
        uint64_t n = 0;
        for (uint64_t d : dropped) n += d;
        return n;
    }
    uint64_t count(NetDrop d) const { return dropped[static_cast<int>(d)]; }
};

enum class NetRole { none, server, client };

class NetSession {
public:
    static constexpr size_t kMaxPending = 128;     // calls waiting for their view
    static constexpr double kPendingSeconds = 10;  // and for how long
    static constexpr size_t kMaxBuffered = 512;
    static constexpr size_t kMaxWaitingData = 64 * 1024;
    // Messages the host takes from one client in one frame. A player sends a car's movement
    // 20 times a second and a handful of calls a race, so even after a stall of
    // a few seconds this is far off; a flood past it is dropped and counted
    // rather than decoded, relayed to every other player and kept.
    static constexpr int kMaxPerPeerFrame = 64;

    double pending_seconds = kPendingSeconds;

    NetSession();
    ~NetSession();
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;

    // The session serving a scene (set by attach_scene), or null.
    static NetSession* of(const Scene& s);

    // Host. `limit` counts players, the host included (capped at net::kMaxPlayers);
    // 0 refuses new joins and keeps those connected. Port 0 takes a free port.
    bool start_server(int limit, uint16_t port, bool nat_punch = false);
    void set_connection_limit(int limit);
    int connection_limit() const { return limit_; }
    uint16_t port() const { return port_; }

    // Client. The answer comes as a connection event.
    bool connect(const std::string& address, uint16_t port);

    // Leaves the game (host: closes every connection; the disconnected event
    // reaches this peer's behaviours too).
    void disconnect();
    // Host: drops that player (with a notice it is told why). Client: leaves.
    void close_connection(int player, bool send_notice = true);

    NetRole role() const { return role_; }
    bool is_server() const { return role_ == NetRole::server; }
    bool is_client() const { return role_ == NetRole::client; }
    bool connected() const { return my_id_ >= 0; }  // host up, or numbered by the host
    int my_id() const { return my_id_; }
    // Host: the clients; client: the host once numbered.
    std::vector<NetPlayer> connections() const;
    std::optional<NetPlayer> player(int id) const;

    // Once per frame: takes what ENet received, delivers waiting calls and events.
    void poll();

    // The scene whose views and behaviours this session serves (null while loading).
    void attach_scene(Scene* s);
    Scene* scene() const { return scene_; }
    NetView* find_view(NetViewId id) const;

    // A remote call by method name through a view. To the server: the host's
    // own calls to the server do not reach itself (its behaviours call directly).
    // "all" and "all buffered" include this peer, delivered at the next poll.
    bool call(NetViewId view, std::string_view method, net::Target target, std::vector<RemoteArg> args, int to = 0);

    // Objects created on every peer from a registered template (group 0 unless
    // told), with a NetView owned by this peer and a NetSync for its movement.
    Object* instantiate(std::string_view template_name, Vec3 position, Quat rotation, int group = 0);
    // Deletes a network-created object on every peer (this peer's own; the host any).
    bool destroy(Object& o);
    // A player's buffered calls and network-created objects, gone on every peer.
    // The host does both by itself when a player leaves.
    void remove_rpcs(int player);
    void destroy_player_objects(int player);
    size_t buffered_count() const { return buffered_.size(); }

    // A network-created object's movement (NetSync sends through this).
    void send_state(const net::State& s);

    // What arrived from a peer (host: a client's id; client: 0), as the transport hands it over.
    void receive(int from, std::span<const uint8_t> bytes);

    // Seconds a state from `owner` takes to reach this peer, from ENet's round
    // trips: half of one, or between two clients (relayed by the host) twice
    // this peer's half, the other leg unknown here. Each leg is capped at 0.2 s.
    double one_way_seconds(int owner) const;

    const NetStats& stats() const { return stats_; }
    NetError last_error() const { return last_error_; }

private:
    struct Slot {
        ENetPeer* peer = nullptr;
        NetPlayer info;
    };
    struct Buffered {
        int owner;
        net::MsgType type;
        NetViewId view;
        std::vector<uint8_t> bytes;
    };
    struct Pending {
        int from;
        net::Message msg;
        std::chrono::steady_clock::time_point since;
    };
    enum class EventKind { server_initialized, player_connected, player_disconnected, connected, failed, disconnected };
    struct Event {
        EventKind kind;
        NetPlayer player;
        NetError error = NetError::none;
    };

    void service();
    void on_connect(ENetPeer* peer, uint32_t data);
    void on_disconnect(ENetPeer* peer, uint32_t data);
    void player_left(int id);
    void teardown();

    void handle(int from, net::Message msg);
    void handle_call(int from, net::Call c);
    void handle_create(int from, const net::Create& c);
    void handle_destroy(int from, const net::Destroy& d);
    void handle_state(int from, const net::State& s);
    // Runs a call on the view's behaviours; false when the view is not there yet.
    bool deliver(const net::Call& c);
    bool deliverable(const net::Message& m) const;
    bool ready_for(const net::Call& c) const;
    void wait_for_view(int from, net::Message m);
    void retry_pending();
    Object* create_object(const net::Create& c, bool mine = false);
    void destroy_view(NetView& v);
    bool allowed_here(const net::Call& c, NetDrop& why) const;

    void send_to(int player, const std::vector<uint8_t>& bytes, bool reliable);
    void send_to_clients(const std::vector<uint8_t>& bytes, bool reliable, int except = -1);
    void send_to_host(const std::vector<uint8_t>& bytes, bool reliable);
    void store(int owner, net::MsgType type, NetViewId view, const std::vector<uint8_t>& bytes);
    void replay_to(int player);

    void post(Event e);
    void deliver_events();
    void drop(NetDrop why, int from, std::string_view detail);
    int client_count() const;
    int free_slot() const;
    int id_of(ENetPeer* peer) const;

    ENetHost* host_ = nullptr;
    ENetPeer* server_peer_ = nullptr;  // client side
    NetRole role_ = NetRole::none;
    int my_id_ = -1;
    int limit_ = 0;
    uint16_t port_ = 0;
    NetError refused_ = NetError::none;  // client: why the host said no
    NetError last_error_ = NetError::none;
    Slot slots_[net::kMaxPlayers];
    int taken_this_frame_[net::kMaxPlayers] = {};
    std::vector<Buffered> buffered_;
    std::vector<Pending> pending_;
    std::vector<net::Call> local_;  // calls this peer sent to itself
    std::vector<Event> events_;
    Scene* scene_ = nullptr;
    int next_view_ = 1;  // grows for the session's life: leftovers of an earlier game never clash
    NetStats stats_;
    log::Throttle drop_log_[static_cast<int>(NetDrop::count)];
    std::vector<uint8_t> scratch_;
};

}  // namespace kel
