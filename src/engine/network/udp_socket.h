#pragma once
// A plain IPv4 UDP socket: bind, broadcast, send, multicast join, and receiving
// on a background thread that hands each datagram to a handler. Every failure is
// one log line and a false return; nothing throws.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kel::net {

struct Datagram {
    std::string from;        // sender address, dotted decimal
    uint16_t from_port = 0;
    std::string payload;     // may be empty
};

// The largest datagram a receive accepts unless told otherwise.
inline constexpr size_t kUdpDefaultMaxDatagram = 512;

class UdpSocket {
public:
    // Runs on the receive thread. Returning false ends receiving (the socket stays open).
    using Handler = std::function<bool(const Datagram&)>;

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds to `port` on `address` ("0.0.0.0": every local address; port 0: any
    // free one). The address may be shared with other sockets of this host, so
    // several listeners on one machine all hear a broadcast.
    bool open(uint16_t port, std::string_view address = "0.0.0.0");
    bool enable_broadcast();
    // Joins `group` on the interface with address `interface_address`.
    bool join_multicast(std::string_view group, std::string_view interface_address = "0.0.0.0");
    // Datagrams to a multicast group leave through the interface with this
    // address rather than the route's (a host without a default route has none).
    bool set_multicast_interface(std::string_view interface_address);
    bool send_to(std::string_view address, uint16_t port, std::string_view payload);

    // Starts the receive thread. Datagrams longer than `max_size` are dropped
    // (counted and logged); so is anything that arrives once closing has begun.
    bool start_receiving(Handler handler, size_t max_size = kUdpDefaultMaxDatagram);

    bool receiving() const { return state_ && state_->receiving.load(); }

    // Stops the receive thread (waiting for a handler that is running) and closes
    // the socket. Called from inside the handler (or destroyed there), it ends
    // receiving and the socket closes once the handler has returned.
    // Like any object, a socket is used from one thread at a time: the handler
    // may close it only while its owner is not using it.
    void close();
    bool is_open() const { return state_ != nullptr; }
    uint16_t local_port() const { return local_port_; }
    uint64_t oversize_dropped() const { return state_ ? state_->oversize.load() : 0; }

private:
    // Shared with the receive thread, so that the descriptors outlive a close made
    // from inside the handler.
    struct State {
        int fd = -1;
        int wake_fd = -1;  // an eventfd that wakes the receive thread to stop
        std::atomic<bool> stopping{false};
        std::atomic<bool> receiving{false};
        std::atomic<uint64_t> oversize{0};
        std::atomic<std::thread::id> loop{};  // the receive thread, once it runs
        ~State();
    };
    static void receive_loop(std::shared_ptr<State> state, Handler handler, size_t max_size);
    void stop_thread();
    bool on_receive_thread() const;

    std::shared_ptr<State> state_;
    uint16_t local_port_ = 0;
    std::thread thread_;
};

// The IPv4 addresses `host` resolves to, in the resolver's order without repeats;
// empty (and logged) when it does not resolve. Blocking.
std::vector<std::string> resolve_ipv4(std::string_view host);
// This machine's host name, empty when it cannot be read.
std::string host_name();
// IPv4 addresses of the interfaces that are up, loopback left out, in the system's order.
std::vector<std::string> interface_ipv4_addresses();
// True for dotted-decimal IPv4 text ("10.0.0.1"), false for anything else.
bool is_ipv4_text(std::string_view text);

}  // namespace kel::net
