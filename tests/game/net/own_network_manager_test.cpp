// The multicast lookup on 127.0.0.1: the server half's datagram, the client half
// hearing it and connecting to its sender, retrying while the host turns it away;
// and what happens when the group cannot be joined (it never can: the group
// address is the loopback address).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "engine/core/log.h"
#include "engine/network/net_service.h"
#include "engine/network/udp_socket.h"
#include "game/net/own_network_manager.h"
#include "support/free_port.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

using test::free_udp_port;

// Only the server half: the client half would bind the lookup port the test listens on.
struct ServerOnly : OwnNetworkManager {
    void start() override { group_address = "127.0.0.1"; }
};

template <class T>
struct LookupWorld {
    explicit LookupWorld(int lookup_port, int game_port)
        : world([&](Scene& s) {
              mgr = &s.create("net").add<T>();
              mgr->startup_port = lookup_port;
              mgr->server_port = game_port;
          }) {
        session = &world.engine.add_service(std::make_unique<NetService>()).session();
        session->attach_scene(&world.scene());
    }
    // Frames with the wall clock moving too, so datagrams and ENet get through.
    template <class F>
    bool run_until(F done, double wall_seconds, NetSession* other = nullptr) {
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            world.frame();
            if (other) other->poll();
            if (done()) return true;
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > wall_seconds)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    T* mgr = nullptr;
    test::World world;
    NetSession* session = nullptr;
};

TEST(OwnNetworkManager, TheServerHalfHostsAndSendsTheLookupDatagramEverySecond) {
    uint16_t lookup = free_udp_port(), game_port = free_udp_port();
    ASSERT_TRUE(lookup && game_port);
    net::UdpSocket listener;
    ASSERT_TRUE(listener.open(lookup, "127.0.0.1"));
    std::mutex m;
    std::vector<net::Datagram> heard;
    ASSERT_TRUE(listener.start_receiving([&](const net::Datagram& d) {
        std::lock_guard lock(m);
        heard.push_back(d);
        return true;
    }));
    auto count = [&] {
        std::lock_guard lock(m);
        return heard.size();
    };

    LookupWorld<ServerOnly> w(lookup, game_port);
    w.world.frame();
    log::clear_history();
    w.mgr->StartGameServer();
    EXPECT_TRUE(w.session->is_server());
    EXPECT_EQ(w.session->port(), game_port);
    EXPECT_EQ(log::count_containing("status: server started"), 1);
    EXPECT_EQ(log::count_containing("cannot join group 127.0.0.1"), 1);

    // 2.5 s of game time: sent at 0, 1 and 2 s.
    double until = kel::clock().game_time + 2.5;
    ASSERT_TRUE(w.run_until([&] { return kel::clock().game_time >= until; }, 5));
    EXPECT_EQ(w.mgr->datagrams_sent(), 3);
    ASSERT_TRUE(w.run_until([&] { return count() >= 3; }, 2));
    std::lock_guard lock(m);
    for (const auto& d : heard) {
        EXPECT_EQ(d.payload, "GameServer");
        EXPECT_EQ(d.from, "127.0.0.1");
    }
    EXPECT_EQ(w.mgr->remote_end.address, "127.0.0.1");
    EXPECT_EQ(w.mgr->remote_end.port, lookup);
}

TEST(OwnNetworkManager, TheClientHalfConnectsToTheSenderRetryingWhileTurnedAway) {
    uint16_t lookup = free_udp_port();
    NetSession host;
    ASSERT_TRUE(host.start_server(4, 0));
    host.set_connection_limit(0);  // turns every join away until opened
    log::clear_history();
    LookupWorld<OwnNetworkManager> w(lookup, host.port());
    w.world.frame();

    // The group cannot be joined; the lookup listens for a datagram sent straight.
    EXPECT_FALSE(w.mgr->joined_group());
    EXPECT_EQ(log::count_containing("cannot join group 127.0.0.1"), 1);
    w.world.run(0.5);
    EXPECT_EQ(w.mgr->connection_attempts(), 0) << "nothing to connect to yet";
    EXPECT_EQ(w.mgr->ServerIp(), "");

    net::UdpSocket sender;
    ASSERT_TRUE(sender.open(0, "127.0.0.1"));
    ASSERT_TRUE(sender.send_to("127.0.0.1", lookup, "not the usual words"));
    double began = kel::clock().game_time;
    ASSERT_TRUE(w.run_until([&] { return w.mgr->connection_attempts() >= 2; }, 20, &host))
        << "attempts " << w.mgr->connection_attempts() << " ip '" << w.mgr->ServerIp() << "' role "
        << static_cast<int>(w.session->role()) << " last log: " << log::last_line();
    EXPECT_EQ(w.mgr->ServerIp(), "127.0.0.1");
    EXPECT_EQ(log::count_containing("Server: 127.0.0.1"), 1);
    std::string target = "connecting: 127.0.0.1:" + std::to_string(host.port());
    EXPECT_EQ(log::count_containing(target), w.mgr->connection_attempts());
    // Never more than one attempt a second.
    EXPECT_LE(w.mgr->connection_attempts(), 1 + static_cast<int>(kel::clock().game_time - began));

    host.set_connection_limit(4);
    ASSERT_TRUE(w.run_until([&] { return w.session->connected(); }, 20, &host));
    int attempts = w.mgr->connection_attempts();
    w.run_until([] { return false; }, 0.3, &host);
    EXPECT_EQ(w.mgr->connection_attempts(), attempts) << "connected: no more attempts";
    EXPECT_FALSE(w.mgr->sequence_running("MakeConnection"));
}

}  // namespace
