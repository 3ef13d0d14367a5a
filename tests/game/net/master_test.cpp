// The `master` behaviour on sessions over 127.0.0.1, with a master server in
// this process: registering a started server, the connection texts, cleaning up
// after a leaving player, and the player number a car gets from "actualiza".
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/core/log.h"
#include "engine/network/master_client.h"
#include "engine/network/net_fixture.h"
#include "engine/network/net_service.h"
#include "engine/platform/settings_store.h"
#include "engine/ui/screen_ui.h"
#include "game/net/master.h"
#include "game/vehicles/car_controller.h"
#include "master_server.h"
#include "support/world.h"

namespace kel::test {
namespace {

// Each peer gives its `master` object this same scene view number, so a call made on one peer's
// view reaches the matching object on the others.
constexpr int kMasterView = 40;
constexpr const char* kCarTemplate = "master_test_car";

// A peer whose scene carries `master` with its screen text and its own master-server client.
struct MasterPeer : NetPeer {
    explicit MasterPeer(std::string name) : NetPeer(std::move(name)) {
        // The template registry is shared by the whole process while a Game builds three peers and
        // several tests build a Game, so only the first peer registers the car.
        if (!Templates::has(kCarTemplate))
            Templates::add(kCarTemplate, [](Scene& s) -> Object& {
                Object& o = s.create("car");
                o.add<game::PlayerCar_Script>().set_enabled(false);  // its number is all this test reads
                return o;
            });
        Object& o = scene.create("master");
        o.add<NetView>(NetViewId::scene(kMasterView));
        text = &o.add<ScreenText>();
        m = &o.add<game::master>();
        mc.attach_scene(&scene);
        scene.start_pending();
    }
    NetView& master_view() { return *m->object().get<NetView>(); }
    // Null until the car's view exists on this peer, which lets tests use it as the condition of a
    // wait. Once a wait has passed, the result can be dereferenced.
    game::CarController* car(NetViewId id) {
        NetView* v = session.find_view(id);
        return v ? v->object().get<game::CarController>() : nullptr;
    }
    ScreenText* text = nullptr;
    game::master* m = nullptr;
    MasterClient mc;
};

// Members are destroyed in reverse order, so the directory, declared first, outlives the peers
// whose clients talk to it. The peers start unconnected; each test joins the ones it needs.
struct Game {
    kel::master::MasterServer directory;
    MasterPeer host{"host"}, c1{"c1"}, c2{"c2"};
    std::vector<NetPeer*> all() { return {&host, &c1, &c2}; }
    template <class F>
    bool until(F done, double seconds = 3.0) {
        // `done` is asked only after the directory and then all three clients have been polled, so
        // it sees the effect of that round. With a condition that is never true, the call simply
        // lets `seconds` of traffic pass.
        return pump(all(), [&] {
            directory.poll(0);
            for (MasterPeer* p : {&host, &c1, &c2}) p->mc.poll();
            return done();
        }, seconds);
    }
};

// The player must still be in the session: the lookup is dereferenced unchecked.
std::string port_of(NetSession& s, int id) { return std::to_string(s.player(id)->port); }

TEST(Master, AStartedServerRegistersAndAsksForTheOtherList) {
    Game g;
    ASSERT_TRUE(g.directory.start(0));
    // The directory was started on port 0, so the port it really got is read back here. The
    // address has to be set before start_server, which sets off the registration.
    ASSERT_TRUE(g.host.mc.set_address("127.0.0.1:" + std::to_string(g.directory.port())));
    log::clear_history();
    ASSERT_TRUE(g.host.session.start_server(4, 0));
    // The host registers under "Kelvora" but asks for the list of "revo", so its own entry is not
    // what it requested.
    ASSERT_TRUE(g.until([&] { return g.host.mc.host_list_type() == "revo"; }));
    EXPECT_EQ(g.directory.hosts("Kelvora"),
              (std::vector<kel::master::HostData>{{"127.0.0.1", g.host.session.port(), "My Game Instance",
                                              "This is a comment and place to store data"}}));
    EXPECT_EQ(log::count_containing("por aca"), 1);
    EXPECT_FALSE(g.host.m->haylista) << "the server keeps no list";

    // A device that is not the server keeps the list it is sent.
    ASSERT_TRUE(g.c1.mc.set_address("127.0.0.1:" + std::to_string(g.directory.port())));
    g.c1.mc.request_host_list("Kelvora");
    ASSERT_TRUE(g.until([&] { return g.c1.m->haylista; }));
    ASSERT_EQ(g.c1.m->data.size(), 1u);
    EXPECT_EQ(g.c1.m->data[0].port, g.host.session.port());
}

TEST(Master, WithoutAMasterAddressNothingIsSent) {
    Game g;
    log::clear_history();
    ASSERT_TRUE(g.host.session.start_server(4, 0));
    // The condition never holds, so this runs the full 0.2 s and its result is ignored; a stray
    // message would have time to show in the counters.
    g.until([] { return false; }, 0.2);
    EXPECT_EQ(g.host.mc.stats().sent, 0u);
    EXPECT_FALSE(g.host.mc.registered());
    EXPECT_EQ(log::count_containing("master server: no address set"), 1);
    g.host.mc.request_host_list("revo");  // asked again: still nothing, and no second line
    EXPECT_EQ(log::count_containing("master server: no address set"), 1);
    EXPECT_EQ(g.host.mc.stats().sent, 0u);
}

TEST(Master, ConnectionTextsCountPlayersFromZeroAndALeaverIsCleanedUp) {
    Game g;
    ASSERT_TRUE(g.host.session.start_server(4, 0));
    ASSERT_TRUE(join(g.host, g.c1));
    ASSERT_TRUE(g.until([&] { return g.host.m->playerCount == 1; }));
    // The text uses the count from before this player was added: with playerCount now 1 it says
    // "Player 0", although the session knows the same client as player 1.
    EXPECT_EQ(g.host.text->text, "Player 0 connected from 127.0.0.1:" + port_of(g.host.session, 1));
    EXPECT_EQ(g.c1.text->text, "Connected to server");

    ASSERT_TRUE(join(g.host, g.c2));
    ASSERT_TRUE(g.until([&] { return g.host.m->playerCount == 2; }));
    // Saved while c2 is still a player, because the disconnect text checked below needs the port
    // after it has gone.
    std::string c2_port = port_of(g.host.session, 2);
    EXPECT_EQ(g.host.text->text, "Player 1 connected from 127.0.0.1:" + c2_port);

    // c2 leaves behind a car and a buffered call; both go with it.
    ASSERT_TRUE(g.c2.session.instantiate(kCarTemplate, Vec3(0), quat_identity()));
    ASSERT_TRUE(g.c2.view().rpc("say", net::Target::all_buffered, std::string("hello")));
    // The two buffered entries are the instantiate and the "say" call. Waiting until c1 has the
    // car as well makes the later counts of zero prove a removal, not a car that never arrived.
    ASSERT_TRUE(g.until([&] { return g.c1.objects_named("car") == 1 && g.host.session.buffered_count() == 2; }));
    g.c2.session.disconnect();
    ASSERT_TRUE(g.until([&] { return g.host.text->text.starts_with("Player disconnected"); }));
    EXPECT_EQ(g.host.text->text, "Player disconnected from: 127.0.0.1:" + c2_port);
    ASSERT_TRUE(g.until([&] { return g.c1.objects_named("car") == 0 && g.host.objects_named("car") == 0; }));
    EXPECT_EQ(g.host.session.buffered_count(), 0u);
    EXPECT_EQ(g.host.m->playerCount, 2) << "it counts connections, not players present";
}

TEST(Master, ActualizaNumbersTheSendersCarAndDropsWhatItMayNot) {
    Game g;
    ASSERT_TRUE(g.host.session.start_server(4, 0));
    ASSERT_TRUE(join(g.host, g.c1));
    ASSERT_TRUE(join(g.host, g.c2));
    Object* mine = g.c1.session.instantiate(kCarTemplate, Vec3(0), quat_identity());
    ASSERT_TRUE(mine);
    NetViewId car = mine->get<NetView>()->id();
    // The calls below name the car by its view id, so the host and c2 must both have it first.
    ASSERT_TRUE(g.until([&] { return g.host.car(car) && g.c2.car(car); }));

    struct Case {
        MasterPeer* from;
        int number;
        int expect;  // the car's number everywhere afterwards
    };
    // The order matters, because the number carries over from case to case: 2 is taken, then 4,
    // -1, 100 and c2's 3 leave it at 2, then 99 and 0 are taken. That makes four refusals in all.
    const Case cases[] = {
        {&g.c1, 2, 2},  {&g.c1, 4, 2},   {&g.c1, -1, 2}, {&g.c1, 100, 2},
        {&g.c2, 3, 2},  // not c2's car
        {&g.c1, 99, 99}, {&g.c1, 0, 0},
    };
    uint64_t refused = 0;
    for (const Case& c : cases) {
        // Read before the call is sent, so the wait below is for a new delivery. A refused call
        // must raise this count too, or its case would time out.
        uint64_t delivered = g.host.session.stats().delivered;
        ASSERT_TRUE(c.from->master_view().rpc("actualiza", net::Target::all, car, c.number));
        ASSERT_TRUE(g.until([&] { return g.host.session.stats().delivered > delivered; }));
        g.until([] { return false; }, 0.05);  // the relayed copies too
        // A case counts as accepted when the car ends with the number sent. A refused case must
        // therefore send a number the car does not already have.
        bool ok = c.number == c.expect;
        refused += ok ? 0 : 1;
        // The host's count is cumulative, so it is compared with the running total and not with
        // one per case.
        EXPECT_EQ(g.host.m->refused_calls(), refused) << c.number;
        for (MasterPeer* p : {&g.host, &g.c1, &g.c2}) EXPECT_EQ(p->car(car)->quiensoy, c.expect) << c.number;
    }
}

}  // namespace
}  // namespace kel::test

namespace kel::test {
namespace {

// The game's own loop: the address comes from the settings, and the registration
// ends with the server.
TEST(Master, TheEngineReadsTheAddressFromTheSettingsAndUnregistersAStoppedServer) {
    // Declared before the World, so it is still there when the engine and its services are torn
    // down.
    kel::master::MasterServer directory;
    ASSERT_TRUE(directory.start(0));
    // Written before MasterService is added, so the address is in place when the service first
    // runs.
    settings().set_text(kMasterServerSetting, "127.0.0.1:" + std::to_string(directory.port()));
    World w([](Scene& s) {
        Object& o = s.create("master");
        o.add<ScreenText>();
        o.add<game::master>();
    });
    NetSession& session = w.engine.add_service(std::make_unique<NetService>()).session();
    session.attach_scene(&w.scene());
    w.engine.add_service(std::make_unique<MasterService>());
    // Here the engine's frames drive the session and the master client, and only the directory is
    // polled by hand. Up to 3000 rounds with a 1 ms sleep give it at least three seconds before it
    // fails.
    auto until = [&](auto done) {
        for (int i = 0; i < 3000; ++i) {
            w.frame();
            directory.poll(0);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    w.frame();
    ASSERT_TRUE(session.start_server(4, 0));
    EXPECT_TRUE(until([&] { return directory.host_count("Kelvora") == 1; }));
    session.disconnect();
    // This has meaning only after the count was seen at 1 above; an empty directory also reports
    // 0.
    EXPECT_TRUE(until([&] { return directory.host_count("Kelvora") == 0; }));
    // The settings are shared by the process, so the key is removed to keep this address from
    // reaching later tests.
    settings().remove(kMasterServerSetting);
}

}  // namespace
}  // namespace kel::test
