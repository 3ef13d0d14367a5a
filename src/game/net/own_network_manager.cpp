/*
 * Finds a game server by UDP and joins it, or hosts one and announces it. On the client side
 * start() opens the lookup socket, ServerLookup stores the sender's address from the receive
 * thread, and the MakeConnection sequence picks it up and connects. On the server side
 * StartGameServer hosts and starts StartBroadcast, which sends the datagram in a loop. The address
 * is the one value handed between threads, so ip_mutex_ guards it; an empty address means nobody
 * has been heard yet.
 */
#include "game/net/own_network_manager.h"

#include "engine/core/log.h"
#include "engine/network/net_session.h"

namespace kel::game {

namespace {

constexpr const char* kGroup = "127.0.0.1";

// The port fields are plain ints, so they are tested before narrowing to 16 bits: 70000 would
// otherwise wrap to 4464.
bool port_ok(int p) { return p > 0 && p <= 65535; }

}  // namespace

void OwnNetworkManager::describe_methods(MethodTable& t) { t.add("StartGameServer", &OwnNetworkManager::StartGameServer); }

OwnNetworkManager::~OwnNetworkManager() { close_sockets(); }

void OwnNetworkManager::on_destroy() { close_sockets(); }

// Called from on_destroy and again from the destructor. Either socket may never have been made,
// hence the null tests; the objects are closed but not reset, so the pointers stay valid.
void OwnNetworkManager::close_sockets() {
    if (udp_client) udp_client->close();
    if (broadcast_socket_) broadcast_socket_->close();
}

std::string OwnNetworkManager::ServerIp() const {
    // The copy is made under the lock, so a caller never holds a reference to a string the receive
    // thread may be writing.
    std::lock_guard lock(ip_mutex_);
    return server_ip;
}

void OwnNetworkManager::start() {
    group_address = kGroup;
    StartGameClient();
}

void OwnNetworkManager::StartGameClient() {
    if (!port_ok(startup_port)) {
        log::warn("multicast lookup: bad lookup port " + std::to_string(startup_port) + "; no lookup");
        return;
    }
    udp_client = std::make_unique<net::UdpSocket>();
    if (!udp_client->open(static_cast<uint16_t>(startup_port))) {
        log::warn("multicast lookup: cannot listen on UDP port " + std::to_string(startup_port) + "; no lookup");
        udp_client.reset();
        return;
    }
    remote_end = {"0.0.0.0", static_cast<uint16_t>(startup_port)};
    joined_ = udp_client->join_multicast(group_address);
    // The group address is the loopback address, which no system lets a socket
    // join; the datagram sent to it still reaches this socket straight, so the
    // lookup goes on without the group rather than not at all.
    if (!joined_)
        log::warn("multicast lookup: cannot join group " + group_address + "; listening on UDP port " +
                  std::to_string(startup_port) + " for a lookup datagram sent straight to this device");
    if (!udp_client->start_receiving([this](const net::Datagram& d) { return ServerLookup(d); },
                                     kLookupMaxDatagram)) {
        udp_client.reset();
        return;
    }
    // Reached only once the socket is receiving; without that no address would arrive and the
    // sequence would wait on its first line for good.
    start_sequence("MakeConnection", MakeConnection());
}

bool OwnNetworkManager::ServerLookup(const net::Datagram& d) {
    // The return value tells the socket whether to go on: true waits for another datagram, false
    // ends the lookup.
    if (!net::is_ipv4_text(d.from)) return true;  // not an address to connect to; keep listening
    {
        std::lock_guard lock(ip_mutex_);
        server_ip = d.from;
    }
    log::info("Server: " + d.from);
    return false;  // one lookup is enough
}

Sequence OwnNetworkManager::MakeConnection() {
    while (ServerIp().empty()) co_await next_frame();
    if (!port_ok(server_port)) {
        log::warn("multicast lookup: bad game port " + std::to_string(server_port) + "; not connecting");
        co_return;
    }
    for (;;) {
        NetSession* s = NetSession::of(scene());
        if (!s) {
            log::warn("multicast lookup: no game networking in this scene; not connecting");
            co_return;
        }
        // Ends the retries for good: a connection lost after this point is not made again by this
        // sequence.
        if (s->connected() || s->is_server()) co_return;
        // A connection still being made is left to finish; one that failed is tried again.
        if (s->role() == NetRole::none) {
            std::string ip = ServerIp();
            log::info("connecting: " + ip + ":" + std::to_string(server_port));
            bool ok = s->connect(ip, static_cast<uint16_t>(server_port));
            ++attempts_;
            log::info(std::string("status: ") + (ok ? "connecting" : "failed"));
        }
        co_await wait_seconds(1);
    }
}

void OwnNetworkManager::StartGameServer() {
    // This method can be called by name before start() has filled in the address.
    if (group_address.empty()) group_address = kGroup;
    NetSession* s = NetSession::of(scene());
    // Tested left to right, so without a session or with a bad port no server start is tried.
    bool ok = s && port_ok(server_port) && s->start_server(10, static_cast<uint16_t>(server_port), false);
    log::info(std::string("status: ") + (ok ? "server started" : "cannot start the server"));
    start_sequence("StartBroadcast", StartBroadcast());
}

Sequence OwnNetworkManager::StartBroadcast() {
    broadcast_socket_ = std::make_unique<net::UdpSocket>();
    if (!broadcast_socket_->open(0)) {
        log::warn("multicast lookup: cannot open a UDP socket; not announcing");
        broadcast_socket_.reset();
        co_return;
    }
    if (!broadcast_socket_->join_multicast(group_address))
        log::warn("multicast lookup: cannot join group " + group_address + "; sending the lookup datagram to " +
                  group_address + ":" + std::to_string(startup_port) + " straight");
    // An out-of-range lookup port falls back to 5100, the field's default.
    remote_end = {group_address, static_cast<uint16_t>(port_ok(startup_port) ? startup_port : 5100)};
    for (;;) {
        // Only sends that report success are counted; a failed one is simply followed by the next
        // a second later.
        if (broadcast_socket_->send_to(remote_end.address, remote_end.port, kLookupDatagram)) ++sent_;
        log::info(std::string(kLookupDatagram));
        co_await wait_seconds(1);
    }
}

}  // namespace kel::game
