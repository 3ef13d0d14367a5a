#pragma once
// The game's side of the master server: registers a started server under a game
// type, asks for a game type's host list and keeps the last one for polling.
// Answers reach the behaviours of the scene it serves as master-server events.
// Its address is the setting "master_server" ("host" or "host:port"); unset,
// the game runs without it and registering or asking does nothing.
//
//   MasterClient* m = MasterClient::of(scene());
//   m->register_host("Kelvora", "My Game Instance", "comment", session->port());
//   m->request_host_list("revo");     // later: on_master_server_event(host_list_received)
//   auto hosts = m->poll_host_list();
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/master_event.h"
#include "engine/core/scene.h"
#include "engine/network/master_protocol.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

namespace kel {

inline constexpr const char* kMasterServerSetting = "master_server";

struct MasterClientStats {
    uint64_t sent = 0;       // messages handed to the master
    uint64_t received = 0;   // answers read whole
    uint64_t malformed = 0;  // answers dropped
};

class MasterClient {
public:
    static constexpr double kRefreshSeconds = 30;  // well inside the master's time-out
    static constexpr size_t kMaxQueued = 16;       // messages waiting for the connection

    double refresh_seconds = kRefreshSeconds;

    MasterClient();
    ~MasterClient();
    MasterClient(const MasterClient&) = delete;
    MasterClient& operator=(const MasterClient&) = delete;

    static MasterClient* of(const Scene& s);
    void attach_scene(Scene* s);
    Scene* scene() const { return scene_; }

    // "host" or "host:port" (the port defaults to the master's own); empty turns
    // the client off. False, and off, when the text is not an address.
    bool set_address(std::string_view text);
    bool enabled() const { return !host_.empty(); }
    const std::string& address() const { return host_; }

    // Registers this device's game server; refreshed every refresh_seconds
    // until unregistered. False when there is no master address.
    bool register_host(const std::string& game_type, const std::string& game_name, const std::string& comment,
                       uint16_t game_port);
    void unregister_host();
    bool registered() const { return registered_; }
    bool has_registration() const { return registration_.has_value(); }
    bool request_host_list(const std::string& game_type);
    // The last host list received, and the game type it is for.
    const std::vector<master::HostData>& poll_host_list() const { return list_; }
    const std::string& host_list_type() const { return list_type_; }
    void clear_host_list();

    // Once per frame: sends what waits, reads answers, delivers events.
    void poll();
    // Closes the connection (a registration goes with it).
    void close();

    const MasterClientStats& stats() const { return stats_; }

private:
    // Closes the ENet host (if any) and forgets everything about the connection.
    void forget_connection();
    bool connect();
    void send(const master::Message& m);
    void flush_queue();
    void handle(std::span<const uint8_t> bytes);
    void deliver(MasterServerEvent e);
    void off_notice(const char* what);

    std::string host_;
    uint16_t port_ = master::kDefaultPort;
    ENetHost* enet_ = nullptr;
    ENetPeer* peer_ = nullptr;
    bool connected_ = false;
    std::vector<std::vector<uint8_t>> queue_;
    std::optional<master::Register> registration_;
    bool registered_ = false;
    double next_refresh_ = 0;
    std::vector<master::HostData> list_;
    std::string list_type_;
    std::vector<MasterServerEvent> events_;
    Scene* scene_ = nullptr;
    bool told_off_ = false;
    double last_drop_log_ = -1e9;
    MasterClientStats stats_;
};

// Runs the master-server client from the engine loop, serving whichever scene is
// loaded, with its address read from the settings store at each scene load. A
// registration ends when this device stops serving, so the list never names a
// server that is gone.
class MasterService : public EngineService {
public:
    MasterClient& client() { return client_; }
    void begin_frame(Engine& e) override;
    void scene_unloading(Engine&, Scene& s) override {
        if (client_.scene() == &s) client_.attach_scene(nullptr);
        seen_ = nullptr;
    }

private:
    MasterClient client_;
    Scene* seen_ = nullptr;
};

}  // namespace kel
