// UDP sockets on the loopback interface: what a receive hands over, what it
// drops, closing without a hang, and the failures that must be a log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/log.h"
#include "engine/network/udp_socket.h"

using namespace kel;
using namespace kel::net;
using namespace std::chrono_literals;

namespace {

// Collects what a socket's receive thread hands over.
struct Inbox {
    // Guards got, which the receive thread fills while the test thread reads it.
    std::mutex m;
    std::condition_variable cv;
    std::vector<Datagram> got;
    // Returned by the handler; false tells the socket to stop receiving.
    bool keep_going = true;

    UdpSocket::Handler handler() {
        return [this](const Datagram& d) {
            std::lock_guard lock(m);
            got.push_back(d);
            cv.notify_all();
            return keep_going;
        };
    }
    bool wait_for(size_t n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(m);
        // The condition is tested before waiting, so datagrams that came earlier count too.
        // Returns false if fewer than n have arrived when the limit runs out.
        return cv.wait_for(lock, limit, [&] { return got.size() >= n; });
    }
    size_t size() {
        std::lock_guard lock(m);
        return got.size();
    }
};

struct Pair {
    UdpSocket rx, tx;
    Inbox inbox;
    // Port 0 lets the system pick free ports, so tests do not collide. The checks are EXPECT
    // because ASSERT returns from the function, which a constructor does not allow.
    Pair(size_t max_size = 16) {
        EXPECT_TRUE(rx.open(0, "127.0.0.1"));
        EXPECT_TRUE(tx.open(0, "127.0.0.1"));
        EXPECT_TRUE(rx.start_receiving(inbox.handler(), max_size));
    }
    bool send(std::string_view payload) { return tx.send_to("127.0.0.1", rx.local_port(), payload); }
};

TEST(UdpSocket, HandsOverSenderAndPayloadAndDropsWhatIsTooLong) {
    Pair p(16);
    ASSERT_NE(p.rx.local_port(), 0);
    log::clear_history();
    ASSERT_TRUE(p.send("iamaserver"));
    // An empty datagram is valid in UDP and must be handed over, not taken for an error or the end
    // of the data.
    ASSERT_TRUE(p.send(""));
    ASSERT_TRUE(p.send(std::string(17, 'x')));  // one byte over: dropped
    ASSERT_TRUE(p.send(std::string(16, 'y')));  // exactly the limit: kept
    // The explicit length keeps the zero byte and what follows; built from the literal alone, the
    // string would end after "a".
    ASSERT_TRUE(p.send(std::string("a\0b", 3)));
    ASSERT_TRUE(p.inbox.wait_for(4));
    // Five were sent and four are expected. The pause gives a wrongly accepted fifth time to show
    // up before the exact count is checked.
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(p.inbox.m);
    ASSERT_EQ(p.inbox.got.size(), 4u);
    EXPECT_EQ(p.inbox.got[0].payload, "iamaserver");
    EXPECT_EQ(p.inbox.got[0].from, "127.0.0.1");
    EXPECT_EQ(p.inbox.got[0].from_port, p.tx.local_port());
    EXPECT_EQ(p.inbox.got[1].payload, "");
    EXPECT_EQ(p.inbox.got[2].payload, std::string(16, 'y'));
    EXPECT_EQ(p.inbox.got[3].payload, std::string("a\0b", 3));
    EXPECT_EQ(p.rx.oversize_dropped(), 1u);
    EXPECT_EQ(log::count_containing("dropped a datagram of 17 bytes"), 1);
}

TEST(UdpSocket, HandlerThatSaysStopEndsReceivingButTheSocketStaysOpen) {
    Pair p;
    // Set before anything is sent, so the handler cannot be reading it at the same time.
    p.inbox.keep_going = false;
    ASSERT_TRUE(p.send("one"));
    ASSERT_TRUE(p.inbox.wait_for(1));
    // The handler wakes the test before it has returned, so the thread may still be running here.
    // Polls for up to 200 × 5 ms, one second.
    for (int i = 0; i < 200 && p.rx.receiving(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(p.rx.receiving());
    EXPECT_TRUE(p.rx.is_open());
    ASSERT_TRUE(p.send("two"));
    // Nobody is receiving, so the second datagram must stay queued in the socket and leave the
    // count at one.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(p.inbox.size(), 1u);
    // Receiving again picks up what waited in the meantime.
    p.inbox.keep_going = true;
    ASSERT_TRUE(p.rx.start_receiving(p.inbox.handler()));
    // Two in total: "one" is still in the inbox, and "two" comes from the socket's queue.
    ASSERT_TRUE(p.inbox.wait_for(2));
}

// Closing must not hang on a receive thread blocked in a wait, nor on one that
// closes its own socket from the handler; nothing is handed over afterwards.
TEST(UdpSocket, ClosesWithoutHangingFromEitherThread) {
    {
        Pair p;
        // The two-second bound turns a slow close into a failure; an idle receive thread must be
        // woken, as no datagram is coming to do it.
        auto t0 = std::chrono::steady_clock::now();
        p.rx.close();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
        EXPECT_FALSE(p.rx.is_open());
        EXPECT_FALSE(p.rx.send_to("127.0.0.1", 9, "x"));
    }
    {
        UdpSocket rx, tx;
        ASSERT_TRUE(rx.open(0, "127.0.0.1"));
        ASSERT_TRUE(tx.open(0, "127.0.0.1"));
        // Atomic because the handler writes both on the receive thread while the test polls them.
        std::atomic<int> calls{0};
        std::atomic<bool> closed{false};
        // Read while the socket is open, because the second send needs the number after rx has
        // closed.
        uint16_t port = rx.local_port();
        ASSERT_TRUE(rx.start_receiving([&](const Datagram&) {
            ++calls;
            rx.close();
            // Reached only once close() has returned, so seeing this flag proves that closing from
            // the handler did not wait for its own thread. The handler then returns true, so it is
            // the close, not the return value, that must end receiving.
            closed = true;
            return true;
        }));
        ASSERT_TRUE(tx.send_to("127.0.0.1", port, "a"));
        for (int i = 0; i < 400 && !closed; ++i) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(closed);
        EXPECT_FALSE(rx.is_open());
        // The send still succeeds with nobody listening, since UDP does not report delivery; the
        // call count shows that nothing was handed over.
        ASSERT_TRUE(tx.send_to("127.0.0.1", port, "b"));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(calls.load(), 1);
    }
}

TEST(UdpSocket, FailuresAreLogLinesNotCrashes) {
    log::clear_history();
    UdpSocket s;
    EXPECT_FALSE(s.send_to("127.0.0.1", 9, "x"));
    EXPECT_FALSE(s.enable_broadcast());
    EXPECT_FALSE(s.start_receiving([](const Datagram&) { return true; }));
    // One line for each of the three calls above, all made before the socket was opened.
    EXPECT_EQ(log::count_containing("the socket is not open"), 3);
    EXPECT_FALSE(s.open(0, "localhost"));  // addresses only, no names
    EXPECT_FALSE(s.open(0, std::string(5000, '9')));
    EXPECT_EQ(log::count_containing("not an IPv4 address"), 2);

    // The two refused opens must leave the object usable, so this one has to succeed.
    ASSERT_TRUE(s.open(0, "127.0.0.1"));
    // Shaped like an address, but 999 does not fit in an octet, whose limit is 255.
    EXPECT_FALSE(s.send_to("999.1.1.1", 9, "x"));
    EXPECT_FALSE(s.send_to("127.0.0.1", 9, std::string(70000, 'x')));  // larger than any datagram
    EXPECT_FALSE(s.start_receiving(nullptr));
    // Not a multicast group (the loopback address): refused with a reason.
    EXPECT_FALSE(s.join_multicast("127.0.0.1"));
    EXPECT_GE(log::count_containing("not a multicast group"), 1);
    // The interface is chosen by its IPv4 address, so a device name is refused.
    EXPECT_FALSE(s.set_multicast_interface("eth0"));
    EXPECT_TRUE(s.enable_broadcast());
}

// A group joined on the loopback interface, sent to through it: nothing leaves the machine.
TEST(UdpSocket, MulticastReachesAMemberOfTheGroup) {
    UdpSocket rx, tx;
    Inbox inbox;
    // Opened without an address, unlike the other receivers: on Linux, a socket bound to the
    // loopback address does not get datagrams addressed to a group.
    ASSERT_TRUE(rx.open(0));
    ASSERT_TRUE(rx.join_multicast("239.255.77.1", "127.0.0.1"));
    ASSERT_TRUE(rx.start_receiving(inbox.handler()));
    ASSERT_TRUE(tx.open(0, "127.0.0.1"));
    // Without this the system's routing would choose the outgoing interface, and the datagram
    // might miss the one where rx joined.
    ASSERT_TRUE(tx.set_multicast_interface("127.0.0.1"));
    ASSERT_TRUE(tx.send_to("239.255.77.1", rx.local_port(), "GameServer"));
    ASSERT_TRUE(inbox.wait_for(1));
    std::lock_guard lock(inbox.m);
    EXPECT_EQ(inbox.got[0].payload, "GameServer");
    EXPECT_EQ(inbox.got[0].from, "127.0.0.1");
}

TEST(UdpSocket, ResolvesHostNamesToIpv4Addresses) {
    auto local = resolve_ipv4("localhost");
    // Searches the list instead of comparing it whole, as a machine may map this name to several
    // addresses.
    EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
    EXPECT_EQ(resolve_ipv4("10.1.2.3"), std::vector<std::string>{"10.1.2.3"});
    log::clear_history();
    // The .invalid domain is reserved and never resolves. The 300-character name after it is
    // longer than DNS allows, and the empty one names nothing; each must give an empty list and
    // one log line.
    EXPECT_TRUE(resolve_ipv4("no-such-host.invalid").empty());
    EXPECT_TRUE(resolve_ipv4(std::string(300, 'a')).empty());
    EXPECT_TRUE(resolve_ipv4("").empty());
    EXPECT_EQ(log::count_containing("cannot resolve"), 3);
    EXPECT_FALSE(host_name().empty());
    // On a machine with only a loopback interface the list may be empty, and then nothing is
    // checked here.
    for (const auto& a : interface_ipv4_addresses()) {
        EXPECT_TRUE(is_ipv4_text(a)) << a;
        EXPECT_FALSE(a.starts_with("127.")) << a;
    }
}

}  // namespace
