// The master server in this process on 127.0.0.1, with the game's own client:
// host lists per game type, unregistering, leaving, time-outs, and input from
// outside that must not get in.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/core/clock.h"
#include "engine/network/master_client.h"
#include "master_server.h"

namespace kel::master {
namespace {

// Drives both ends from one thread until done holds: the server first, then the clients, then the
// check, so done is tested at least once however short the limit. The limit is real time, apart
// from the clocks that tests set by hand. A client left out of the list is not polled.
template <class F>
bool pump(MasterServer& server, const std::vector<MasterClient*>& clients, F done, double seconds = 3.0) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        server.poll(0);
        for (MasterClient* c : clients) c->poll();
        if (done()) return true;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Needs a started server: after start(0), port() gives the port the system picked.
std::string at(const MasterServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

TEST(MasterServer, ListsHostsPerGameTypeAndForgetsThoseThatLeave) {
    MasterServer server;
    ASSERT_TRUE(server.start(0));
    MasterClient a, b, c, asker;
    for (MasterClient* m : {&a, &b, &c, &asker}) ASSERT_TRUE(m->set_address(at(server)));
    ASSERT_TRUE(a.register_host("Kelvora", "A's game", "first", 22079));
    ASSERT_TRUE(b.register_host("Kelvora", "B's game", "", 22080));
    ASSERT_TRUE(c.register_host("revo", "C's game", "other type", 5000));
    std::vector<MasterClient*> all{&a, &b, &c, &asker};
    // Registering only starts the exchange; registered() turns true once polling has brought back
    // the master's answer.
    ASSERT_TRUE(pump(server, all, [&] { return a.registered() && b.registered() && c.registered(); }));
    EXPECT_EQ(server.type_count(), 2u);

    auto list_of = [&](const std::string& type) {
        // The wait below compares only the type, and Kelvora is asked for more than once, so an
        // earlier list has to go first or it would pass for the new answer.
        asker.clear_host_list();
        asker.request_host_list(type);
        EXPECT_TRUE(pump(server, all, [&] { return asker.host_list_type() == type; })) << type;
        return asker.poll_host_list();
    };
    auto kel = list_of("Kelvora");
    ASSERT_EQ(kel.size(), 2u);
    std::sort(kel.begin(), kel.end(), [](const HostData& x, const HostData& y) { return x.port < y.port; });
    // The address is the one the master saw; the port the one registered.
    EXPECT_EQ(kel[0], (HostData{"127.0.0.1", 22079, "A's game", "first"}));
    EXPECT_EQ(kel[1], (HostData{"127.0.0.1", 22080, "B's game", ""}));
    EXPECT_EQ(list_of("revo"), (std::vector<HostData>{{"127.0.0.1", 5000, "C's game", "other type"}}));
    // An unknown type still gets an answer, with no hosts in it; silence would fail the wait in
    // list_of.
    EXPECT_TRUE(list_of("nobody plays this").empty());

    a.unregister_host();
    ASSERT_TRUE(pump(server, all, [&] { return server.host_count("Kelvora") == 1; }));
    EXPECT_EQ(list_of("Kelvora")[0].game_name, "B's game");

    b.close();  // leaving takes the registration with it
    ASSERT_TRUE(pump(server, all, [&] { return server.host_count("Kelvora") == 0; }));
    // Kelvora went with its last host, which leaves only revo.
    EXPECT_EQ(server.type_count(), 1u);
    EXPECT_EQ(server.stats().malformed, 0u);
}

TEST(MasterServer, AHostThatStopsRefreshingTimesOutWhileARefreshingOneStays) {
    Limits lim;
    lim.host_timeout = 3;
    MasterServer server(lim);
    double now = 0;
    // The master reads now through this lambda, while the clients' refreshes follow kel::clock(),
    // so the test has to move both.
    server.clock = [&] { return now; };
    ASSERT_TRUE(server.start(0));
    MasterClient steady, silent;
    for (MasterClient* m : {&steady, &silent}) {
        ASSERT_TRUE(m->set_address(at(server)));
        m->refresh_seconds = 1;
    }
    kel::clock().real_time = 0;
    steady.register_host("Kelvora", "steady", "", 1000);
    silent.register_host("Kelvora", "silent", "", 1001);
    ASSERT_TRUE(pump(server, {&steady, &silent}, [&] { return steady.registered() && silent.registered(); }));

    // Six seconds on the master's clock; only `steady` is still running its loop.
    for (int s = 1; s <= 6; ++s) {
        now = s;
        kel::clock().real_time = s;
        // Waiting for one more message than before makes sure this second's refresh has arrived
        // before the clocks move on. The registration of steady is then about a second old at
        // most, under the limit of 3, while silent stays at second 0 and expires.
        uint64_t seen = server.stats().received;
        ASSERT_TRUE(pump(server, {&steady}, [&] { return server.stats().received > seen; })) << "second " << s;
    }
    EXPECT_EQ(server.hosts("Kelvora"), (std::vector<HostData>{{"127.0.0.1", 1000, "steady", ""}}));
    EXPECT_EQ(server.stats().expired, 1u);
    // The clock is shared by the whole process, so later tests get it back at zero.
    kel::clock().real_time = 0;
}

// Bytes as a peer might send them, fed straight to the reader.
std::vector<uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}
// Appends a one-byte length and n copies of fill; n must stay within 255 to fit that byte.
std::vector<uint8_t> with_text(std::vector<uint8_t> head, size_t n, char fill) {
    head.push_back(static_cast<uint8_t>(n));
    head.insert(head.end(), n, static_cast<uint8_t>(fill));
    return head;
}

// The server is never started here: receive takes the bytes directly, so no socket is involved and
// a reply would come through the callback.
TEST(MasterServer, MalformedInputIsDroppedAndCountedAndTheServerGoesOn) {
    MasterServer server;
    std::vector<uint8_t> good = encode(Register{"Kelvora", "name", "comment", 22079});
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    std::vector<uint8_t> zero_port = encode(Register{"Kelvora", "name", "comment", 0});
    // The length byte of 200 matches the text that follows, so it is the cap on the text that
    // rejects this one, not a short buffer.
    std::vector<uint8_t> huge_type = with_text(bytes({1}), 200, 'k');
    huge_type.insert(huge_type.end(), {0, 0, 0x57, 0x56});
    // In the UTF-8 pair, 0xC3 needs a continuation byte from 0x80 to 0xBF, which 0x28 is not, and
    // 0xC0 0xAF spells "/" (0x2F) in two bytes where one is enough.
    const struct {
        const char* what;
        std::vector<uint8_t> b;
    } cases[] = {
        {"empty", {}},
        {"unknown type", bytes({99, 1, 2, 3})},
        {"truncated register", std::vector<uint8_t>(good.begin(), good.end() - 3)},
        {"trailing byte", trailing},
        {"text over its cap", huge_type},
        {"length past the end", bytes({3, 40, 'K', 'e'})},
        {"empty game type", bytes({3, 0})},
        {"control character", bytes({3, 3, 'a', 0x07, 'b'})},
        {"broken UTF-8", bytes({3, 2, 0xC3, 0x28})},
        {"overlong UTF-8", bytes({3, 2, 0xC0, 0xAF})},
        {"zero game port", zero_port},
        {"an answer sent to the master", encode(Registered{})},
        {"a host list sent to the master", encode(HostList{"Kelvora", {}})},
    };
    int replies = 0;
    auto reply = [&](const std::vector<uint8_t>&) { ++replies; };
    uint64_t n = 0;
    for (const auto& c : cases) {
        server.receive(7, "10.0.0.7", c.b, reply);
        // n keeps counting after a failure, so one case that slips through makes the later ones
        // fail too; the first name reported is the one to look at.
        EXPECT_EQ(server.stats().malformed, ++n) << c.what;
    }
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(server.type_count(), 0u);

    // This is the same peer id as the bad input, so thirteen malformed messages have not shut that
    // peer out.
    server.receive(7, "10.0.0.7", good, reply);  // still serving
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(server.hosts("Kelvora"), (std::vector<HostData>{{"10.0.0.7", 22079, "name", "comment"}}));
}

TEST(MasterServer, CapsOnHostsTypesAndReplyEntriesHold) {
    Limits lim;
    lim.max_types = 2;
    lim.max_hosts_per_type = 3;
    lim.max_entries_per_reply = 2;
    MasterServer server(lim);
    std::vector<std::optional<Message>> answers;
    auto reg = [&](uint64_t peer, const std::string& type) {
        // The peers share one address and port here, so hosts are told apart by peer id. The
        // answer is read right after the call, which relies on receive replying before it returns.
        server.receive(peer, "10.0.0.1", encode(Register{type, "g", "", 1}),
                       [&](const std::vector<uint8_t>& b) { answers.push_back(decode(b)); });
        return answers.back();
    };
    for (uint64_t p = 1; p <= 3; ++p) EXPECT_EQ(reg(p, "Kelvora"), Message(Registered{}));
    EXPECT_EQ(reg(4, "Kelvora"), Message(Refused{Refusal::too_many_hosts}));
    EXPECT_EQ(reg(1, "Kelvora"), Message(Registered{})) << "a refresh is not a new host";
    EXPECT_EQ(reg(5, "revo"), Message(Registered{}));
    EXPECT_EQ(reg(6, "third"), Message(Refused{Refusal::too_many_types}));
    EXPECT_EQ(server.host_count("Kelvora"), 3u);
    EXPECT_EQ(server.stats().refused, 2u);

    // Three hosts are registered, but max_entries_per_reply cuts the list to 2.
    server.receive(9, "10.0.0.9", encode(Request{"Kelvora"}),
                   [&](const std::vector<uint8_t>& b) { answers.push_back(decode(b)); });
    ASSERT_TRUE(answers.back());
    EXPECT_EQ(std::get<HostList>(*answers.back()).hosts.size(), 2u);
}

TEST(MasterServer, RawPeersWithGarbageOrAnotherProtocolDoNotStopIt) {
    MasterServer server;
    ASSERT_TRUE(server.start(0));
    ENetHost* raw = enet_host_create(nullptr, 2, 1, 0, 0);
    ASSERT_NE(raw, nullptr);
    ENetAddress a{};
    enet_address_set_host(&a, "127.0.0.1");
    a.port = server.port();
    ENetPeer* garbage = enet_host_connect(raw, &a, 1, kProtocol);
    ASSERT_TRUE(enet_host_connect(raw, &a, 1, 0x12345678));  // another program: turned away
    bool sent = false;
    auto step = [&] {
        ENetEvent e;
        while (enet_host_service(raw, &e, 0) > 0) {
            // ENet refuses to send to a peer that is not yet connected, so the junk waits for this
            // event.
            if (e.type == ENET_EVENT_TYPE_CONNECT && e.peer == garbage && !sent) {
                for (int i = 0; i < 5; ++i) {
                    uint8_t junk[3] = {static_cast<uint8_t>(0xF0 + i), 0xFF, 0x00};
                    enet_peer_send(garbage, 0, enet_packet_create(junk, sizeof junk, ENET_PACKET_FLAG_RELIABLE));
                }
                sent = true;
            }
            if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
        }
    };
    MasterClient game;
    ASSERT_TRUE(game.set_address(at(server)));
    game.register_host("Kelvora", "still works", "", 22079);
    // pump drives only the server and the game client, so the raw host is serviced from inside the
    // check. Six is the five junk packets plus the connection with the wrong protocol number.
    EXPECT_TRUE(pump(server, {&game}, [&] {
        step();
        return server.stats().malformed >= 6 && game.registered();
    }, 8.0)) << "malformed " << server.stats().malformed;
    EXPECT_EQ(server.host_count("Kelvora"), 1u);
    enet_host_destroy(raw);
}

// A master that answers with garbage: the game's client keeps only what parses.
TEST(MasterClient, AnswersThatDoNotParseAreDroppedAndCounted) {
    ENetAddress a{};
    a.host = ENET_HOST_ANY;
    a.port = 0;
    ENetHost* rogue = enet_host_create(&a, 1, 1, 0, 0);
    ASSERT_NE(rogue, nullptr);
    ENetAddress bound{};
    // Port 0 let the system choose, so the socket is asked which port it got.
    ASSERT_EQ(enet_socket_get_address(rogue->socket, &bound), 0);
    MasterClient game;
    ASSERT_TRUE(game.set_address("127.0.0.1:" + std::to_string(bound.port)));
    game.request_host_list("Kelvora");

    std::vector<uint8_t> not_an_address = encode(HostList{"Kelvora", {{"1.2.3.4", 1, "x", ""}}});
    not_an_address[13] = 'x';  // type, length, "Kelvora", count, length, "1." and then the "2"
    std::vector<uint8_t> too_many = encode(HostList{"Kelvora", {}});
    // With no hosts the count is the last byte; it now claims one entry over the limit, and none
    // follow.
    too_many.back() = static_cast<uint8_t>(kMaxEntries + 1);
    // The valid answer goes last: reliable packets on one channel arrive in order, so the three
    // bad ones have been counted by the time it is received.
    const std::vector<std::vector<uint8_t>> answers = {
        {0xEE, 1, 2}, not_an_address, too_many, encode(HostList{"Kelvora", {{"10.1.2.3", 22079, "real", "one"}}})};
    bool answered = false;
    auto start = std::chrono::steady_clock::now();
    while (game.stats().received == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        ENetEvent e;
        while (enet_host_service(rogue, &e, 0) > 0) {
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(e.packet);
                if (!answered)
                    for (const auto& b : answers)
                        enet_peer_send(e.peer, 0, enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE));
                answered = true;
            }
        }
        game.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(game.stats().malformed, 3u);
    EXPECT_EQ(game.poll_host_list(), (std::vector<HostData>{{"10.1.2.3", 22079, "real", "one"}}));
    game.close();
    enet_host_destroy(rogue);
}

}  // namespace
}  // namespace kel::master
