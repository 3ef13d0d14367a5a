/*
 * Accepts ENet connections, decodes their messages and keeps registered hosts in memory, grouped
 * by game type. start() must succeed before poll() handles any traffic; each poll then drains
 * waiting events, passes packets to receive() and finally expires stale hosts. A connection is
 * known by a numeric key kept in its peer's data field. That key links two maps, types_ (game type
 * to hosts) and type_of_ (key to game type), which must change together. Answers leave through a
 * callback, so receive() itself never touches an ENet peer.
 */
#include "master_server.h"

#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kel::master {

namespace {

constexpr size_t kChannels = 1;
constexpr size_t kMaxWaitingData = 64 * 1024;
constexpr double kLogEvery = 1.0;  // at most one line a second about dropped input

// A steady clock keeps changes to the system time from expiring hosts early or keeping them too
// long.
double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string address_text(const ENetAddress& a) {
    char buf[64] = {};
    if (enet_address_get_host_ip(&a, buf, sizeof buf) != 0) return "?";
    return buf;
}

// The data field holds the key itself as an integer, not a pointer, so it must never be
// dereferenced or freed.
uint64_t key_of(const ENetPeer* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p->data)); }

void send(ENetPeer* peer, const std::vector<uint8_t>& bytes) {
    ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
    // ENet owns the packet once it is queued; if queueing fails, it is still ours to destroy.
    if (p && enet_peer_send(peer, 0, p) != 0) enet_packet_destroy(p);
}

}  // namespace

MasterServer::MasterServer(Limits limits) : clock(steady_seconds), limits_(limits) {
    // Caps a larger configured limit so that a reply never holds more than kMaxEntries hosts.
    limits_.max_entries_per_reply = std::min(limits_.max_entries_per_reply, kMaxEntries);
    if (enet_initialize() != 0) std::fprintf(stderr, "master: ENet failed to initialise\n");
}

MasterServer::~MasterServer() {
    if (enet_) enet_host_destroy(enet_);
}

bool MasterServer::start(uint16_t port) {
    ENetAddress a{};
    a.host = ENET_HOST_ANY;
    a.port = port;
    enet_ = enet_host_create(&a, limits_.max_peers, kChannels, 0, 0);
    if (!enet_) {
        std::fprintf(stderr, "master: cannot listen on UDP port %u\n", port);
        return false;
    }
    enet_->maximumPacketSize = kMaxPacket;
    enet_->maximumWaitingData = kMaxWaitingData;
    enet_->duplicatePeers = enet_->peerCount;  // hosts behind one address are still separate hosts
    ENetAddress bound{};
    // With port 0 the real port is known only after binding, so it is read back from the socket.
    port_ = enet_socket_get_address(enet_->socket, &bound) == 0 ? bound.port : port;
    return true;
}

void MasterServer::poll(int wait_ms) {
    if (enet_) {
        ENetEvent e;
        int wait = std::max(wait_ms, 0);
        while (enet_host_service(enet_, &e, static_cast<uint32_t>(wait)) > 0) {
            // Only the first call may block; later ones just collect what is already waiting.
            wait = 0;
            switch (e.type) {
                case ENET_EVENT_TYPE_CONNECT:
                    if (e.data != kProtocol) {
                        malformed(address_text(e.peer->address), "not this protocol");
                        enet_peer_reset(e.peer);
                        break;
                    }
                    // A fresh key for each connection keeps a reused peer slot from being taken
                    // for the host that had it before.
                    e.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(next_key_++));
                    enet_peer_timeout(e.peer, 32, 5000, 15000);
                    break;
                case ENET_EVENT_TYPE_RECEIVE: {
                    ENetPeer* peer = e.peer;
                    if (peer->data)
                        receive(key_of(peer), address_text(peer->address),
                                std::span<const uint8_t>(e.packet->data, e.packet->dataLength),
                                [peer](const std::vector<uint8_t>& b) { send(peer, b); });
                    // The span given to receive() points into this packet, so it is freed only
                    // afterwards.
                    enet_packet_destroy(e.packet);
                    break;
                }
                case ENET_EVENT_TYPE_DISCONNECT:
                    if (e.peer->data) peer_gone(key_of(e.peer));
                    // ENet reuses peer slots, so the old key must not stay behind for the next
                    // connection.
                    e.peer->data = nullptr;
                    break;
                case ENET_EVENT_TYPE_NONE: break;
            }
        }
    }
    expire();
}

void MasterServer::receive(uint64_t peer, const std::string& address, std::span<const uint8_t> bytes,
                           const std::function<void(const std::vector<uint8_t>&)>& reply) {
    std::optional<Message> m = decode(bytes);
    if (!m) return malformed(address, "did not parse");
    if (auto* r = std::get_if<Register>(&*m)) {
        ++stats_.received;
        auto old = type_of_.find(peer);
        bool known_type = types_.count(r->game_type) > 0;
        // A refresh under the same type skips the host limit, so a host in a full list of 128 can
        // still renew its entry.
        bool here_already = old != type_of_.end() && old->second == r->game_type;
        if (!known_type && types_.size() >= limits_.max_types) {
            ++stats_.refused;
            return reply(encode(Refused{Refusal::too_many_types}));
        }
        if (!here_already && known_type && types_[r->game_type].size() >= limits_.max_hosts_per_type) {
            ++stats_.refused;
            return reply(encode(Refused{Refusal::too_many_hosts}));
        }
        // Runs after both limit checks, so a refused move leaves the host listed under its old
        // type.
        if (old != type_of_.end() && !here_already) remove(peer);  // moved to another game type
        // Registering again replaces the entry and restarts its timeout. The address comes from
        // the connection; only the port is taken from the message.
        types_[r->game_type][peer] = {{address, r->port, r->game_name, r->comment}, clock()};
        type_of_[peer] = r->game_type;
        return reply(encode(Registered{}));
    }
    if (std::holds_alternative<Unregister>(*m)) {
        ++stats_.received;
        return remove(peer);
    }
    if (auto* q = std::get_if<Request>(&*m)) {
        ++stats_.received;
        HostList list{q->game_type, {}};
        // Looks up with find, so asking for an unknown type creates no entry and gets an empty
        // list back.
        if (auto it = types_.find(q->game_type); it != types_.end())
            for (const auto& [k, e] : it->second) {
                if (list.hosts.size() >= limits_.max_entries_per_reply) break;
                list.hosts.push_back(e.host);
            }
        ++stats_.lists_sent;
        return reply(encode(list));
    }
    malformed(address, "a reply sent to the master");
}

void MasterServer::peer_gone(uint64_t peer) { remove(peer); }

void MasterServer::remove(uint64_t peer) {
    auto t = type_of_.find(peer);
    if (t == type_of_.end()) return;
    auto it = types_.find(t->second);
    if (it != types_.end()) {
        it->second.erase(peer);
        // Empty types are dropped so that they don't count towards max_types.
        if (it->second.empty()) types_.erase(it);
    }
    type_of_.erase(t);
}

void MasterServer::expire() {
    double now = clock();
    // Keys are gathered first because remove() erases from the maps being walked. A host exactly
    // at the timeout stays; only a longer silence removes it.
    std::vector<uint64_t> stale;
    for (const auto& [type, hosts] : types_)
        for (const auto& [peer, e] : hosts)
            if (now - e.refreshed > limits_.host_timeout) stale.push_back(peer);
    for (uint64_t p : stale) remove(p);
    stats_.expired += stale.size();
}

void MasterServer::malformed(const std::string& address, const char* what) {
    ++stats_.malformed;
    double now = clock();
    // Counts every drop but limits the printing. After a line at 10.0 s, drops at 10.3 and 10.6
    // only raise quiet_, and one at 11.2 prints with "2 more since the last line".
    if (now - last_log_ < kLogEvery) {
        ++quiet_;
        return;
    }
    std::fprintf(stderr, "master: dropped a message from %s (%s)", address.substr(0, 64).c_str(), what);
    if (quiet_) std::fprintf(stderr, "; %llu more since the last line", static_cast<unsigned long long>(quiet_));
    std::fprintf(stderr, "\n");
    last_log_ = now;
    quiet_ = 0;
}

size_t MasterServer::host_count(const std::string& game_type) const {
    auto it = types_.find(game_type);
    return it == types_.end() ? 0 : it->second.size();
}

// Returns copies of all hosts of the type, without the cap that applies to replies.
std::vector<HostData> MasterServer::hosts(const std::string& game_type) const {
    std::vector<HostData> out;
    if (auto it = types_.find(game_type); it != types_.end())
        for (const auto& [k, e] : it->second) out.push_back(e.host);
    return out;
}

}  // namespace kel::master
