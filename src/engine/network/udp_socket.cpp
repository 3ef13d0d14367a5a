/*
 * Wraps an IPv4 datagram socket and a thread that waits on it. open creates the shared State
 * holding the descriptors, the options and send_to work on that State, and start_receiving hands a
 * second reference to receive_loop, which passes each accepted datagram to the handler. Stopping
 * sets a flag and writes to an eventfd, because the loop otherwise sleeps in poll without limit. A
 * close from outside joins the thread; one from inside the handler only marks it to stop, and the
 * last reference closes the descriptors.
 */
#include "engine/network/udp_socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/core/log.h"

namespace kel::net {

namespace {

std::string errno_text() { return std::strerror(errno); }

// Only plain dotted-decimal text: inet_pton also takes nothing else for AF_INET,
// but the caller's text is outside input and is capped before it reaches a log line.
bool to_sockaddr(std::string_view address, uint16_t port, sockaddr_in& out) {
    if (address.size() > 15) return false;
    std::string text(address);
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    return inet_pton(AF_INET, text.c_str(), &out.sin_addr) == 1;
}

std::string to_text(const in_addr& a) {
    char buf[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &a, buf, sizeof buf)) return {};
    return buf;
}

std::string shown(std::string_view text) { return log::one_line(text.substr(0, 64)); }

}  // namespace

UdpSocket::State::~State() {
    if (wake_fd >= 0) ::close(wake_fd);
    if (fd >= 0) ::close(fd);
}

UdpSocket::~UdpSocket() {
    // The handler's thread cannot join itself, and destroying a std::thread that is still joinable
    // ends the program, so it is let go here.
    if (on_receive_thread() && thread_.joinable()) thread_.detach();  // destroyed by its own handler
    close();
}

bool UdpSocket::open(uint16_t port, std::string_view address) {
    // The old socket goes first, so a failed open leaves none open.
    close();
    sockaddr_in local{};
    if (!to_sockaddr(address, port, local)) {
        log::error("udp: cannot bind to '" + shown(address) + "': not an IPv4 address");
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log::error("udp: cannot create a socket: " + errno_text());
        return false;
    }
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        log::warn("udp: cannot share port " + std::to_string(port) + ": " + errno_text());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // Logged before the close, which could change errno.
        log::error("udp: cannot bind to " + std::string(address) + ":" + std::to_string(port) + ": " + errno_text());
        ::close(fd);
        return false;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    // For port 0 this is how the number the system picked becomes known; if the query fails, the
    // requested number stands in.
    local_port_ = ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0 ? ntohs(bound.sin_port) : port;
    state_ = std::make_shared<State>();
    state_->fd = fd;
    return true;
}

bool UdpSocket::enable_broadcast() {
    if (!state_) {
        log::error("udp: cannot enable broadcast: the socket is not open");
        return false;
    }
    int on = 1;
    if (::setsockopt(state_->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        log::error("udp: cannot enable broadcast: " + errno_text());
        return false;
    }
    return true;
}

bool UdpSocket::join_multicast(std::string_view group, std::string_view interface_address) {
    if (!state_) {
        log::error("udp: cannot join a multicast group: the socket is not open");
        return false;
    }
    sockaddr_in g{}, itf{};
    if (!to_sockaddr(group, 0, g) || !to_sockaddr(interface_address, 0, itf)) {
        log::error("udp: cannot join multicast group '" + shown(group) + "' on '" + shown(interface_address) +
                   "': not an IPv4 address");
        return false;
    }
    if (!IN_MULTICAST(ntohl(g.sin_addr.s_addr))) {
        log::error("udp: cannot join " + std::string(group) + ": not a multicast group address");
        return false;
    }
    ip_mreq req{};
    req.imr_multiaddr = g.sin_addr;
    req.imr_interface = itf.sin_addr;
    if (::setsockopt(state_->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) != 0) {
        log::error("udp: cannot join multicast group " + std::string(group) + ": " + errno_text());
        return false;
    }
    return true;
}

bool UdpSocket::set_multicast_interface(std::string_view interface_address) {
    if (!state_) {
        log::error("udp: cannot choose a multicast interface: the socket is not open");
        return false;
    }
    sockaddr_in itf{};
    if (!to_sockaddr(interface_address, 0, itf)) {
        log::error("udp: cannot send multicast through '" + shown(interface_address) + "': not an IPv4 address");
        return false;
    }
    if (::setsockopt(state_->fd, IPPROTO_IP, IP_MULTICAST_IF, &itf.sin_addr, sizeof itf.sin_addr) != 0) {
        log::error("udp: cannot send multicast through " + std::string(interface_address) + ": " + errno_text());
        return false;
    }
    return true;
}

bool UdpSocket::send_to(std::string_view address, uint16_t port, std::string_view payload) {
    if (!state_) {
        log::error("udp: cannot send: the socket is not open");
        return false;
    }
    sockaddr_in to{};
    if (!to_sockaddr(address, port, to)) {
        log::error("udp: cannot send to '" + shown(address) + "': not an IPv4 address");
        return false;
    }
    ssize_t n = ::sendto(state_->fd, payload.data(), payload.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                         sizeof to);
    if (n < 0) {
        log::error("udp: cannot send to " + std::string(address) + ":" + std::to_string(port) + ": " + errno_text());
        return false;
    }
    return size_t(n) == payload.size();
}

bool UdpSocket::start_receiving(Handler handler, size_t max_size) {
    if (!state_) {
        log::error("udp: cannot receive: the socket is not open");
        return false;
    }
    if (!handler) {
        log::error("udp: cannot receive without a handler");
        return false;
    }
    if (on_receive_thread()) {
        log::error("udp: cannot restart receiving from inside the receive handler");
        return false;
    }
    // Also needed when the handler ended receiving itself: the finished thread is still joinable,
    // and assigning over it would end the program.
    stop_thread();
    state_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wake_fd < 0) {
        log::error("udp: cannot start receiving: " + errno_text());
        return false;
    }
    // Both flags are set before the thread exists: a stop left over from the last run would end
    // the new loop at once, and receiving() would be false until the thread got going.
    state_->stopping = false;
    state_->receiving = true;
    thread_ = std::thread(&UdpSocket::receive_loop, state_, std::move(handler), max_size);
    return true;
}

void UdpSocket::receive_loop(std::shared_ptr<State> state, Handler handler, size_t max_size) {
    // One byte more than accepted, so that a longer datagram shows as one.
    state->loop = std::this_thread::get_id();
    std::vector<char> buf(max_size + 1);
    auto last_oversize_log = std::chrono::steady_clock::time_point{};
    pollfd fds[2] = {{state->fd, POLLIN, 0}, {state->wake_fd, POLLIN, 0}};
    while (!state->stopping) {
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            log::error("udp: receiving stopped: " + errno_text());
            break;
        }
        // Checked before the socket, so datagrams still queued when stopping begins are left
        // unread.
        if (state->stopping || (fds[1].revents & POLLIN)) break;
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            log::error("udp: receiving stopped: the socket failed");
            break;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // MSG_TRUNC returns the datagram's full length even when the buffer cut it: with the limit
        // at 512, one of 1400 bytes fills 513 and still reports 1400. MSG_DONTWAIT keeps a
        // datagram that vanished after poll from blocking the thread here, where the wake
        // descriptor could not reach it.
        ssize_t n = ::recvfrom(state->fd, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) continue;
            log::error("udp: receiving stopped: " + errno_text());
            break;
        }
        if (size_t(n) > max_size) {
            ++state->oversize;
            auto now = std::chrono::steady_clock::now();
            // Each oversize datagram is counted, but this thread logs at most one line a second
            // about them.
            if (now - last_oversize_log >= std::chrono::seconds(1)) {
                last_oversize_log = now;
                log::warn("udp: dropped a datagram of " + std::to_string(n) + " bytes from " + to_text(from.sin_addr) +
                          " (longer than " + std::to_string(max_size) + ")");
            }
            continue;
        }
        // Stopping may have begun since the check above; a datagram already read is then dropped
        // rather than handed over.
        if (state->stopping || from.sin_family != AF_INET) continue;
        Datagram d;
        d.from = to_text(from.sin_addr);
        d.from_port = ntohs(from.sin_port);
        d.payload.assign(buf.data(), size_t(n));
        if (!handler(d)) break;
    }
    // A later thread may get the same id, and on_receive_thread must not mistake it for this one.
    state->loop = std::thread::id{};
    state->receiving = false;
}

bool UdpSocket::on_receive_thread() const {
    // Before the loop starts and after it ends the stored id is the empty one, which equals no
    // running thread's.
    return state_ && state_->loop.load() == std::this_thread::get_id();
}

void UdpSocket::stop_thread() {
    if (on_receive_thread()) {
        // Inside the handler: the loop ends when it returns; the owner joins it later.
        state_->stopping = true;
        return;
    }
    if (!thread_.joinable()) return;
    // After a close from the handler the State is gone but the thread still needs joining, so only
    // the signal is skipped.
    if (state_) {
        // The flag goes up before the wake-up, so the loop finds it set when poll returns.
        state_->stopping = true;
        uint64_t one = 1;
        // EAGAIN means the eventfd counter is full, so a wake-up is already pending and nothing is
        // lost.
        if (state_->wake_fd >= 0 && ::write(state_->wake_fd, &one, sizeof one) < 0 && errno != EAGAIN)
            log::warn("udp: cannot wake the receive thread: " + errno_text());
    }
    thread_.join();
    // Closed only after the join, since the thread polls this descriptor to the end.
    if (state_ && state_->wake_fd >= 0) {
        ::close(state_->wake_fd);
        state_->wake_fd = -1;
    }
}

void UdpSocket::close() {
    // Asked before the State is dropped, because the answer is read from it.
    bool inside = on_receive_thread();
    stop_thread();
    // The receive thread holds its own reference: the descriptors close when it ends.
    state_.reset();
    if (!inside) local_port_ = 0;
}

std::vector<std::string> resolve_ipv4(std::string_view host) {
    std::vector<std::string> out;
    if (host.empty() || host.size() > 253) {
        log::error("udp: cannot resolve '" + shown(host) + "': not a host name");
        return out;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    std::string name(host);
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
        log::error("udp: cannot resolve " + shown(host) + ": " + gai_strerror(rc));
        return out;
    }
    for (addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        std::string text = to_text(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
        if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    }
    ::freeaddrinfo(res);
    return out;
}

std::string host_name() {
    char buf[256] = {};
    // The last byte stays zero, since gethostname need not terminate a name it had to cut.
    if (::gethostname(buf, sizeof buf - 1) != 0) {
        log::error("udp: cannot read the host name: " + errno_text());
        return {};
    }
    return buf;
}

std::vector<std::string> interface_ipv4_addresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        log::error("udp: cannot list the network interfaces: " + errno_text());
        return out;
    }
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs also lists interfaces without an address, and one interface can appear
        // several times, once per address.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        std::string text = to_text(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
        if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

bool is_ipv4_text(std::string_view text) {
    // The same test as in open and send_to, so text accepted here is accepted there as an address;
    // the port plays no part.
    sockaddr_in a{};
    return to_sockaddr(text, 0, a);
}

}  // namespace kel::net
