/*
 * Runs host and clients inside one test by giving each NetPeer a main object that holds a scene
 * view and a recorder, both known under the same number everywhere. A test starts the host's
 * server, joins clients to it and then pumps; each round runs one frame per listed peer, in which
 * the session is polled and the scene updated. What arrives ends up as text lines in the recorder,
 * and tests wait for an exact line. The clock and the templates are shared by all peers, and a
 * peer left out of the list gets no frames.
 */
#pragma once
// Peers of a network game in one process: each has its own scene and session on
// 127.0.0.1, pumped together in a loop until a condition holds or time runs out.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/object.h"
#include "engine/core/scene.h"
#include "engine/network/net_session.h"
#include "engine/network/net_sync.h"
#include "engine/network/net_view.h"
#include "engine/physics/rigid_body.h"

namespace kel::test {

// Records the remote calls and connection events it receives, as text lines.
class NetRecorder : public Behaviour {
    KEL_METHODS(NetRecorder)

public:
    // The third argument says whose calls are accepted. local_only is registered with add instead
    // of remote, so a message naming it must be refused as an unknown call.
    static void describe_methods(MethodTable& t) {
        t.remote("say", &NetRecorder::say, RemoteFrom::anyone);
        t.remote("numbers", &NetRecorder::numbers, RemoteFrom::anyone);
        t.remote("order", &NetRecorder::order, RemoteFrom::host);
        t.remote("mine", &NetRecorder::mine, RemoteFrom::owner);
        t.add("local_only", &NetRecorder::local_only);
    }
    void say(const std::string& s, const RemoteInfo& i) {
        calls.push_back("say " + s + " from " + std::to_string(i.sender) + (i.from_host ? " host" : ""));
    }
    void numbers(int i, float f, Vec3 v, NetViewId id) {
        // std::to_string prints floats with six decimals, so 1.5 is recorded as "1.500000" and
        // expected lines must spell it that way.
        calls.push_back("numbers " + std::to_string(i) + " " + std::to_string(f) + " " + std::to_string(v.x) + "," +
                        std::to_string(v.y) + "," + std::to_string(v.z) + " view " + std::to_string(id.owner) + ":" +
                        std::to_string(id.number));
    }
    void order(int n) { calls.push_back("order " + std::to_string(n)); }
    void mine(int n) { calls.push_back("mine " + std::to_string(n)); }
    void local_only() { calls.push_back("local_only"); }

    void on_server_initialized() override { events.push_back("server initialized"); }
    void on_player_connected(const NetPlayer& p) override {
        // The line includes the address, and has_event compares whole lines, so a test must give
        // both. The disconnect line has only the number.
        events.push_back("player connected " + std::to_string(p.id) + " " + p.address);
    }
    void on_player_disconnected(const NetPlayer& p) override {
        events.push_back("player disconnected " + std::to_string(p.id));
    }
    void on_connected_to_server() override { events.push_back("connected"); }
    void on_failed_to_connect(NetError e) override { events.push_back(std::string("failed ") + net_error_name(e)); }
    void on_disconnected_from_server() override { events.push_back("disconnected"); }

    // Nothing here empties these lists, so waiting for a line that was already recorded succeeds
    // at once.
    std::vector<std::string> calls;
    std::vector<std::string> events;
};

inline constexpr int kMainView = 1;
inline constexpr const char* kBoxTemplate = "net_test_box";
inline constexpr const char* kCarTemplate = "net_test_car";  // with a rigid body

inline void register_net_templates() {
    // Each NetPeer calls this, but the templates must be added only once. Only the box is looked
    // up, so the two have to be registered together.
    if (Templates::has(kBoxTemplate)) return;
    Templates::add(kBoxTemplate, [](Scene& s) -> Object& { return s.create("box"); });
    Templates::add(kCarTemplate, [](Scene& s) -> Object& {
        Object& o = s.create("car");
        o.add<RigidBody>().set_mass(1200);
        return o;
    });
}

struct NetPeer {
    // The view is added under the same scene number in every peer, which lets a call sent by one
    // find its counterpart in the others. Starting pending behaviours here leaves the peer ready
    // before its first frame.
    explicit NetPeer(std::string name = "peer") : scene(name) {
        register_net_templates();
        session.attach_scene(&scene);
        main = &scene.create("zzMain");
        main->add<NetView>(NetViewId::scene(kMainView));
        rec = &main->add<NetRecorder>();
        scene.start_pending();
    }
    NetView& view() { return *main->get<NetView>(); }
    // One frame's worth: network, then the behaviours (movement of copies).
    void frame() {
        session.poll();
        // Starts what the poll has just brought in, so it takes part in this frame's update.
        scene.start_pending();
        scene.update();
        scene.end_frame();
    }
    bool has(const std::string& call) const {
        for (const auto& c : rec->calls)
            if (c == call) return true;
        return false;
    }
    bool has_event(const std::string& e) const {
        for (const auto& x : rec->events)
            if (x == e) return true;
        return false;
    }
    int objects_named(const std::string& n) const {
        int k = 0;
        // Inactive objects are not visited, and one already marked for destruction counts as gone
        // even if it has not been removed yet.
        scene.for_each_active([&](Object* o) { k += o->name == n && !o->destroy_pending(); });
        return k;
    }

    // Declared before the session, so it is destroyed after it; the session was given its address.
    // main and rec point into this scene and own nothing.
    Scene scene;
    NetSession session;
    Object* main = nullptr;
    NetRecorder* rec = nullptr;
};

// Pumps every peer until `done` holds (true) or `seconds` pass (false). The real
// clock the movement reads follows the wall clock meanwhile.
template <class F>
bool pump(const std::vector<NetPeer*>& peers, F done, double seconds = 3.0) {
    auto start = std::chrono::steady_clock::now();
    // Each pump continues from the time the last one reached, so the clock does not jump back:
    // with a base of 2.0, half a second into the pump it reads 2.5.
    double base = kel::clock().real_time;
    for (;;) {
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        kel::clock().real_time = base + t;
        for (NetPeer* p : peers) p->frame();
        // Checked after the frames and before the time limit, so at least one round runs and a
        // condition met in the last round still counts as success.
        if (done()) return true;
        if (t > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
inline void pump_for(const std::vector<NetPeer*>& peers, double seconds) {
    pump(peers, [] { return false; }, seconds);
}

// A host on a free port and clients connected to it, all numbered.
inline bool join(NetPeer& host, NetPeer& client) {
    if (!client.session.connect("127.0.0.1", host.session.port())) return false;
    // The host has to be pumped as well, or it would not answer. Returns false if the client is
    // not connected within the default three seconds.
    return pump({&host, &client}, [&] { return client.session.connected(); });
}

}  // namespace kel::test
