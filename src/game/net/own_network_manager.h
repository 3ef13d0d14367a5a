#pragma once
// A second way to find a game server: the client half listens for one UDP
// datagram on the lookup port and connects to its sender's game port, retrying
// every second; the server half (started by name) hosts and sends the lookup
// datagram every second.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/core/component.h"
#include "engine/network/udp_socket.h"

namespace kel::game {

inline constexpr std::string_view kLookupDatagram = "GameServer";
// Its content is not read, but nothing longer than this is anybody's lookup datagram.
inline constexpr size_t kLookupMaxDatagram = 64;

struct UdpEnd {
    std::string address;
    uint16_t port = 0;
};

class OwnNetworkManager : public Behaviour {
    KEL_METHODS(OwnNetworkManager)

public:
    static void describe_methods(MethodTable& t);

    int server_port = 5000;
    std::string server_ip;  // written on the receive thread: read it through ServerIp()
    int startup_port = 5100;
    std::string group_address;
    std::unique_ptr<net::UdpSocket> udp_client;
    UdpEnd remote_end;

    OwnNetworkManager() = default;
    ~OwnNetworkManager() override;  // the receive thread stops before the fields it writes go
    OwnNetworkManager(const OwnNetworkManager&) = delete;
    OwnNetworkManager& operator=(const OwnNetworkManager&) = delete;

    void start() override;
    void on_destroy() override;

    void StartGameClient();
    // The receive completion, on the receive thread; its content is not examined.
    bool ServerLookup(const net::Datagram& d);
    Sequence MakeConnection();
    void StartGameServer();
    Sequence StartBroadcast();

    std::string ServerIp() const;
    // Whether the lookup socket joined the group (false: it hears only
    // datagrams sent straight to this device).
    bool joined_group() const { return joined_; }
    int connection_attempts() const { return attempts_; }
    int datagrams_sent() const { return sent_; }

private:
    void close_sockets();
    mutable std::mutex ip_mutex_;
    std::unique_ptr<net::UdpSocket> broadcast_socket_;
    bool joined_ = false;
    int attempts_ = 0;
    int sent_ = 0;
};

}  // namespace kel::game
