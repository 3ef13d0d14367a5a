// Network cost of a four-player race: encoding and decoding the messages a car
// sends 20 times a second and a catalogue call, and the bytes per second each
// peer puts on the wire for four cars over 127.0.0.1 (ENet headers and
// acknowledgements included).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/core/scene.h"
#include "engine/network/net_session.h"
#include "engine/network/net_sync.h"
#include "engine/network/net_view.h"
#include "engine/network/wire.h"

using namespace kel;

namespace {

net::State a_state() {
    // The four rotation components have a squared length of about 0.97, so they are normalised to
    // give a proper rotation.
    return {1, NetViewId{1, 3}, 42.125, Vec3(120.5f, 3.2f, -88), glm::normalize(Quat(0.9f, 0.05f, 0.4f, 0.01f)),
            Vec3(22, 0.1f, -14), 12.5f, 1400, 3};
}
// The arguments mix a view id, an integer, a string and a vector, so encoding and decoding go
// through four kinds of value.
net::Call a_call() {
    return {2, net::Target::all_buffered, 0, NetViewId::scene(2), "actualiza",
            {NetViewId{2, 1}, 2, std::string("Player name"), Vec3(0.8f, 0.1f, 0.1f)}};
}

void BM_EncodeState(benchmark::State& st) {
    net::State s = a_state();
    // Kept outside the loop, so its storage can carry over between passes and the size can be read
    // afterwards.
    std::vector<uint8_t> out;
    for (auto _ : st) {
        net::encode(s, out);
        benchmark::DoNotOptimize(out.data());
    }
    st.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_EncodeState);

void BM_DecodeState(benchmark::State& st) {
    // Encoded once before the loop, so that only decoding is timed.
    std::vector<uint8_t> bytes = net::encode(a_state());
    for (auto _ : st) benchmark::DoNotOptimize(net::decode(bytes));
}
BENCHMARK(BM_DecodeState);

void BM_EncodeCall(benchmark::State& st) {
    net::Call c = a_call();
    std::vector<uint8_t> out;
    for (auto _ : st) {
        net::encode(c, out);
        benchmark::DoNotOptimize(out.data());
    }
    st.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_EncodeCall);

void BM_DecodeCall(benchmark::State& st) {
    std::vector<uint8_t> bytes = net::encode(a_call());
    for (auto _ : st) benchmark::DoNotOptimize(net::decode(bytes));
}
BENCHMARK(BM_DecodeCall);

// The session is given a pointer to the scene, so the scene is declared first: it is built before
// the session and destroyed after it. The car pointer owns nothing.
struct Peer {
    Scene scene{"bench"};
    NetSession session;
    Object* car = nullptr;
    Peer() { session.attach_scene(&scene); }
    // Polling comes first, so what the network brings in is in place before the scene starts and
    // updates its objects.
    void frame() {
        session.poll();
        scene.start_pending();
        scene.update();
        scene.end_frame();
    }
};

// Four peers, each driving its own car; one simulated second per iteration at
// 60 frames a second, the movement clock advanced by the frame length.
void BM_FourCarsAt20Hz(benchmark::State& st) {
    log::set_quiet(true);
    // The registry outlives this function, which the library may call more than once; the check
    // keeps the template from being added twice.
    if (!Templates::has("net_bench_car"))
        Templates::add("net_bench_car", [](Scene& s) -> Object& { return s.create("car"); });
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 4; ++i) peers.push_back(std::make_unique<Peer>());
    // Runs all four peers until the condition holds, since a client can only finish joining while
    // the host is polled too. It gives up after 5 000 rounds, at least one second of sleeping, and
    // does not tell the caller which of the two happened.
    auto pump = [&](auto done) {
        for (int n = 0; n < 5000 && !done(); ++n) {
            for (auto& p : peers) p->frame();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    peers[0]->session.start_server(4, 0);
    // Clients join one at a time, each taking the port from the running host.
    for (int i = 1; i < 4; ++i) {
        peers[i]->session.connect("127.0.0.1", peers[0]->session.port());
        pump([&] { return peers[i]->session.connected(); });
    }
    for (auto& p : peers) p->car = p->session.instantiate("net_bench_car", Vec3(0), Quat(1, 0, 0, 0));
    pump([&] { return peers[0]->scene.object_count() == 4 && peers[3]->scene.object_count() == 4; });

    uint64_t host_bytes = 0, client_bytes = 0;
    double seconds = 0;
    for (auto _ : st) {
        for (auto& p : peers) {
            p->session.poll();  // settle what is in flight before counting
            p->session.poll();
        }
        // The session's byte counts are running totals, so the starting value is subtracted after
        // the 60 frames.
        uint64_t h0 = peers[0]->session.stats().udp_bytes_sent + peers[0]->session.stats().udp_bytes_received;
        uint64_t c0 = peers[1]->session.stats().udp_bytes_sent + peers[1]->session.stats().udp_bytes_received;
        for (int f = 0; f < 60; ++f) {
            // All four peers read this one clock, so it advances once per round and not once per
            // peer. Nothing sleeps here, so a simulated second passes as fast as the machine
            // allows.
            kel::clock().real_time += 1.0 / 60.0;
            float t = static_cast<float>(kel::clock().real_time);
            // Cars sit 4 apart and move 20 units a second, a third of a unit each frame, so every
            // car has a new position each time its peer runs.
            for (size_t i = 0; i < peers.size(); ++i) peers[i]->car->set_position(Vec3(float(i) * 4, 0, 20 * t));
            for (auto& p : peers) p->frame();
        }
        // The host's figure covers its traffic with three clients; the client's covers peer 1
        // alone.
        host_bytes += peers[0]->session.stats().udp_bytes_sent + peers[0]->session.stats().udp_bytes_received - h0;
        client_bytes += peers[1]->session.stats().udp_bytes_sent + peers[1]->session.stats().udp_bytes_received - c0;
        seconds += 1;
    }
    // Divided by simulated seconds, not by the wall time the library measures.
    st.counters["host_bytes_per_s"] = static_cast<double>(host_bytes) / seconds;
    st.counters["client_bytes_per_s"] = static_cast<double>(client_bytes) / seconds;
    st.counters["state_bytes"] = static_cast<double>(net::encode(a_state()).size());
}
BENCHMARK(BM_FourCarsAt20Hz)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
