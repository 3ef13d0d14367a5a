// A client that means harm, for testing a running host: it joins over ENet as a
// player would, then sends what no game of ours sends. In the lobby: calls
// nobody takes, host-only calls, texts past their caps, cut and random bytes,
// then a flood. Once the race has started (it hears the start call): the same
// against the race, numbers out of range, claims on other players' cars,
// arrivals after the start, a second flood, and a name of a megabyte. It prints
// what it sent and when (the machine's monotonic clock, as the game's
// "netstats" events give it) and leaves.
//
//   hostile_peer ADDRESS PORT [FLOOD_SECONDS] [PACKETS_PER_SECOND]
// Prints "lobby done" once the lobby part is over, so a script can let a real
// player join; exits 0 when it did all of it, 1 when the host could not be reached.
#include <enet/enet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/network/wire.h"
#include "game/net/lobby.h"

using namespace kel;

namespace {

using Clock = std::chrono::steady_clock;

double wall() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

struct Peer {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    int me = -1;
    bool started = false;  // the host's start call was heard
    uint64_t sent = 0;
    // A few at a time, so that each one meets the host's checks rather than its
    // cap on what one client may send in a frame.
    bool paced = false;

    void send(const std::vector<uint8_t>& bytes, bool reliable = true) {
        ENetPacket* p = enet_packet_create(bytes.empty() ? nullptr : bytes.data(), bytes.size(),
                                           reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED);
        if (enet_peer_send(peer, reliable ? 0 : 1, p) != 0) enet_packet_destroy(p);
        else ++sent;
        if (paced && sent % 8 == 0) {
            enet_host_flush(host);
            service(0.03);
        }
    }
    void call(NetViewId view, const std::string& method, std::vector<RemoteArg> args,
              net::Target target = net::Target::server, uint8_t to = 0, bool reliable = true) {
        send(net::encode(net::Call{uint8_t(me), target, to, view, method, std::move(args)}), reliable);
    }
    // Keeps the connection alive and listens for the welcome and the start.
    bool service(double seconds) {
        auto until = Clock::now() + std::chrono::duration<double>(seconds);
        do {
            ENetEvent ev;
            while (enet_host_service(host, &ev, 1) > 0) {
                if (ev.type == ENET_EVENT_TYPE_DISCONNECT) return false;
                if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
                auto m = net::decode({ev.packet->data, ev.packet->dataLength});
                if (m) {
                    if (auto* w = std::get_if<net::Welcome>(&*m)) me = w->player;
                    if (auto* c = std::get_if<net::Call>(&*m); c && c->method == "arranca_multiplayer") started = true;
                }
                enet_packet_destroy(ev.packet);
            }
        } while (Clock::now() < until);
        return true;
    }
};

std::vector<uint8_t> garbage(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// Everything that fails to parse or is refused, against one view.
void bad_messages(Peer& p, NetViewId view, std::mt19937& rng) {
    p.paced = true;
    const NetViewId mine{p.me, 1}, hosts_car{0, 1};
    p.call(view, "no_such_call", {});
    p.call(view, "no_such_call", {1, std::string("x")}, net::Target::all_buffered);
    // Host-only calls from a client.
    p.call(view, "arranca_multiplayer", {}, net::Target::all);
    p.call(view, "reinicia_multi", {}, net::Target::all);
    p.call(view, "asigna_numero", {view, 9, std::string("nivel1")}, net::Target::one, 0);
    p.call(view, "actualiza_lista", {std::string("Evil\nEvil\nEvil\n")}, net::Target::others);
    p.call(view, "StartGameNow", {}, net::Target::all);
    // Numbers out of range, other players' cars, wrong argument types.
    p.call(view, "actualiza", {mine, 7, std::string("Evil"), Vec3(1, 0, 0)}, net::Target::all_buffered);
    p.call(view, "actualiza", {hosts_car, 0, std::string("Evil"), Vec3(1, 0, 0)}, net::Target::all_buffered);
    p.call(view, "actualiza", {mine, -3, std::string("Evil"), Vec3(1, 0, 0)}, net::Target::all);
    p.call(view, "asigna_numero", {std::string("nine"), 9, 9}, net::Target::one, 0);
    p.call(view, "entre_mundo", {7});
    // To players who are not there.
    p.call(view, "entre_mundo", {}, net::Target::one, 7);
    p.call(view, "entre_mundo", {}, net::Target::one, 200);
    // Texts past their caps (a name of 4000 bytes fits a packet, not a text).
    p.call(view, "actualiza", {mine, 1, std::string(4000, 'N'), Vec3(1, 0, 0)}, net::Target::all_buffered);
    p.call(view, "entre", {std::string(300, 'N')});
    p.call(view, "entre", {std::string("bad\x01control")});
    p.call(view, "entre", {std::string("\xff\xfe not utf-8")});
    // Movement, creation and deletion of what is not this peer's.
    p.send(net::encode(net::State{uint8_t(p.me), hosts_car, 1.0, Vec3(0, 1000, 0), Quat(1, 0, 0, 0), Vec3(0), 0, 0, 0}),
           false);
    p.send(net::encode(net::Destroy{uint8_t(p.me), hosts_car}));
    p.send(net::encode(net::Create{uint8_t(p.me), mine, "rocket", 0, Vec3(0), Quat(1, 0, 0, 0)}));
    p.send(net::encode(net::Create{uint8_t(p.me), hosts_car, "car0", 0, Vec3(0), Quat(1, 0, 0, 0)}));
    // Welcomes and refusals are the host's to send.
    p.send(net::encode(net::Welcome{3}));
    p.send(net::encode(net::Refuse{NetError::server_full, "go away"}));
    // Cut short at every length, and noise.
    std::vector<uint8_t> whole = net::encode(net::Call{uint8_t(p.me), net::Target::all, 0, view, "actualiza",
                                                       {mine, 1, std::string("Someone"), Vec3(1, 0, 0)}});
    for (size_t n = 0; n < whole.size(); ++n) p.send(std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
    for (int i = 0; i < 64; ++i) p.send(garbage(rng, 1 + rng() % 200), i % 2 == 0);
    p.paced = false;
}

// `rate` packets a second for `seconds`: noise, calls nobody takes, host-only calls.
uint64_t flood(Peer& p, NetViewId view, double seconds, int rate, std::mt19937& rng) {
    uint64_t before = p.sent;
    auto begin = Clock::now();
    const auto step = std::chrono::milliseconds(1);
    auto next = begin;
    int64_t due = 0;
    while (Clock::now() - begin < std::chrono::duration<double>(seconds)) {
        due = int64_t(std::chrono::duration<double>(Clock::now() - begin).count() * rate);
        while (int64_t(p.sent - before) < due) {
            switch ((p.sent - before) % 4) {
                case 0: p.send(garbage(rng, 8 + rng() % 64), false); break;
                case 1: p.call(view, "no_such_call", {int(p.sent)}, net::Target::all, 0, false); break;
                case 2: p.call(view, "reinicia_multi", {}, net::Target::all); break;
                default:
                    p.call(view, "actualiza", {NetViewId{0, 1}, 0, std::string("Evil"), Vec3(0)}, net::Target::all);
                    break;
            }
        }
        enet_host_flush(p.host);
        next += step;
        p.service(0);
        std::this_thread::sleep_until(next);
    }
    return p.sent - before;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: hostile_peer ADDRESS PORT [FLOOD_SECONDS] [PACKETS_PER_SECOND]\n");
        return 2;
    }
    double flood_seconds = argc > 3 ? std::atof(argv[3]) : 3;
    int rate = argc > 4 ? std::atoi(argv[4]) : 10000;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (enet_initialize() != 0) return 1;
    std::mt19937 rng(7);
    Peer p;
    p.host = enet_host_create(nullptr, 1, 2, 0, 0);
    ENetAddress a{};
    enet_address_set_host(&a, argv[1]);
    a.port = uint16_t(std::atoi(argv[2]));
    p.peer = p.host ? enet_host_connect(p.host, &a, 2, net::kProtocol) : nullptr;
    if (!p.peer) return 1;
    for (int i = 0; i < 100 && p.me < 0; ++i)
        if (!p.service(0.1)) break;
    if (p.me < 0) {
        std::printf("no welcome from the host\n");
        return 1;
    }
    std::printf("joined as player %d\n", p.me);

    const NetViewId menu = NetViewId::scene(game::kMenuViewNumber), race = NetViewId::scene(game::kRaceViewNumber);
    bad_messages(p, menu, rng);
    p.service(0.5);
    double t0 = wall();
    uint64_t n = flood(p, menu, flood_seconds / 2, rate, rng);
    std::printf("lobby flood: %llu packets from %.3f to %.3f\n", (unsigned long long)n, t0, wall());
    p.service(0.5);
    std::printf("lobby done\n");

    for (int i = 0; i < 1200 && !p.started; ++i)
        if (!p.service(0.1)) break;
    if (!p.started) {
        std::printf("never heard the start\n");
        return 1;
    }
    p.service(3);  // the cars are off
    bad_messages(p, race, rng);
    p.call(race, "entre_mundo", {});  // an arrival after the start
    p.service(0.5);
    t0 = wall();
    n = flood(p, race, flood_seconds, rate, rng);
    std::printf("race flood: %llu packets from %.3f to %.3f\n", (unsigned long long)n, t0, wall());
    p.service(1);
    // Far past the largest packet the host takes; ENet refuses it whole.
    p.call(race, "actualiza", {NetViewId{p.me, 1}, 1, std::string(1 << 20, 'M'), Vec3(1, 0, 0)},
           net::Target::all_buffered);
    p.service(1);
    std::printf("sent %llu packets in all; leaving\n", (unsigned long long)p.sent);
    enet_peer_disconnect_now(p.peer, 0);
    enet_host_flush(p.host);
    enet_host_destroy(p.host);
    enet_deinitialize();
    return 0;
}
