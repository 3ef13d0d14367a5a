#pragma once
// The master server: a host list per game type. Hosts register (and refresh by
// registering again), are listed to whoever asks for their game type, and go
// when they unregister, disconnect or stop refreshing. A host's address is the
// one its messages come from. Everything a peer sends is outside input: read by
// a reader that fails closed, under caps on peers, types, hosts and replies.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/network/master_protocol.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

namespace kel::master {

struct Limits {
    size_t max_peers = 256;
    size_t max_types = 64;
    size_t max_hosts_per_type = 128;
    size_t max_entries_per_reply = kMaxEntries;  // at most kMaxEntries
    double host_timeout = 90;                    // seconds without a refresh
};

struct ServerStats {
    uint64_t received = 0;   // messages read whole
    uint64_t malformed = 0;  // dropped: did not parse, or not a message a client sends
    uint64_t refused = 0;    // registrations turned down by a cap
    uint64_t expired = 0;    // hosts that stopped refreshing
    uint64_t lists_sent = 0;
};

class MasterServer {
public:
    explicit MasterServer(Limits limits = {});
    ~MasterServer();
    MasterServer(const MasterServer&) = delete;
    MasterServer& operator=(const MasterServer&) = delete;

    // Port 0 takes a free one.
    bool start(uint16_t port);
    uint16_t port() const { return port_; }

    // Services ENet (waiting up to `wait_ms` for the first event) and drops hosts
    // that stopped refreshing.
    void poll(int wait_ms = 0);

    // A message from a peer, as the transport hands it over; the reply, if any,
    // goes back through `reply`. Public so a test can feed bytes straight in.
    void receive(uint64_t peer, const std::string& address, std::span<const uint8_t> bytes,
                 const std::function<void(const std::vector<uint8_t>&)>& reply);
    void peer_gone(uint64_t peer);

    size_t type_count() const { return types_.size(); }
    size_t host_count(const std::string& game_type) const;
    std::vector<HostData> hosts(const std::string& game_type) const;
    const ServerStats& stats() const { return stats_; }

    // Seconds, for the time-outs; a steady clock unless a test steps its own.
    std::function<double()> clock;

private:
    struct Entry {
        HostData host;
        double refreshed = 0;
    };
    void expire();
    void remove(uint64_t peer);
    void malformed(const std::string& address, const char* what);

    Limits limits_;
    ENetHost* enet_ = nullptr;
    uint16_t port_ = 0;
    std::map<std::string, std::map<uint64_t, Entry>> types_;  // game type → peer → host
    std::map<uint64_t, std::string> type_of_;                 // peer → the type it registered under
    ServerStats stats_;
    double last_log_ = -1e9;
    uint64_t quiet_ = 0;
    uint64_t next_key_ = 1;  // names a connected peer; 0 is none  // drops not logged since the last line
};

}  // namespace kel::master
