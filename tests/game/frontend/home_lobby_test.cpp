// The menu's LAN lobby with real menu scenes talking over 127.0.0.1 in one
// process: hosting, joining, the name list, the start button and the start for
// everybody, and what a peer that cannot be trusted may send.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "content/content.h"
#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/network/net_session.h"
#include "engine/network/net_view.h"
#include "engine/platform/settings_store.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/home.h"
#include "game/frontend/scene_names.h"
#include "game/net/lan_broadcast_service.h"
#include "game/net/lobby.h"
#include "game/state/shared_state.h"

namespace kel::test {
namespace {

using game::home;
using game::home_static;
namespace panel = game::panel;

// A discovery link that sends nowhere; the test hands it datagrams.
struct StubLink : game::LanLink {
    std::vector<std::string>* sent;
    Receive* receive;
    StubLink(std::vector<std::string>* s, Receive* r) : sent(s), receive(r) {}
    bool send(std::string_view p) override {
        sent->emplace_back(p);
        return true;
    }
    bool start_receiving(Receive r) override {
        *receive = std::move(r);
        return true;
    }
};

// One device: the real menu scene with its own session. The shared game state
// is process-wide, so each peer's own values are swapped in around its frames.
struct MenuPeer {
    explicit MenuPeer(std::string player, int mode) : name(std::move(player)), tipo(mode) {
        Scene::BuildScope scope(scene);
        (*SceneRegistry::find(game::kMenuScene))(scene);
        Object* o = scene.find("home");
        h = o->get<home>();
        h->load_scene_with = [this](const std::string& n) { loads.push_back(n); };
        o->get<game::LANBroadcastService>()->open_link = [this](const game::LanEndpoint&) {
            return std::make_unique<StubLink>(&lan_sent, &lan_receive);
        };
        h->puerto = 0;  // the host takes a free port; clients are told it
        session.attach_scene(&scene);
    }
    ~MenuPeer() { session.attach_scene(nullptr); }

    void frame() {
        home_static::stringToEdit = name;
        home_static::numjugadores = numjugadores;
        home_static::tipo_juego = tipo;
        session.poll();
        scene.start_pending();
        clock().in_physics_step = true;
        scene.fixed_step();
        clock().in_physics_step = false;
        scene.update();
        scene.run_sequences();
        scene.late_update();
        scene.end_frame();
        numjugadores = home_static::numjugadores;
    }
    std::string list() const { return h->lista_multi->text; }
    std::string shown_list() const { return h->lista_multi_client->text; }
    bool start_shown() const { return h->start_button() && h->start_button()->active(); }
    std::string info() const { return h->informa->text; }

    std::string name;
    int tipo = 0;
    int numjugadores = 0;
    Scene scene{game::kMenuScene};
    NetSession session;
    home* h = nullptr;
    std::vector<std::string> loads, lan_sent;
    game::LanLink::Receive lan_receive;
};

class Lobby : public ::testing::Test {
protected:
    Lobby() {
        home_static::reset_to_process_start();
        install_settings(&store);
        input().set_screen_size(1280, 720);
        content::register_all();
        reset_clock();
    }
    ~Lobby() override {
        peers.clear();
        home_static::reset_to_process_start();
        install_settings(nullptr);
    }

    MenuPeer& add(const std::string& name, int mode = game::mode::network) {
        peers.push_back(std::make_unique<MenuPeer>(name, mode));
        return *peers.back();
    }
    // One physics step of game time for everybody, then a little real time for the network.
    void round() {
        Clock& c = clock();
        ++c.frame;
        c.real_delta = c.delta = c.fixed_step;
        c.real_time += c.fixed_step;
        c.fixed_time += c.fixed_step;
        c.game_time = c.fixed_time;
        for (auto& p : peers) p->frame();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    template <class F>
    bool until(F done, double game_seconds = 10) {
        for (double t = 0; t < game_seconds; t += clock().fixed_step) {
            round();
            if (done()) return true;
        }
        return false;
    }
    void run(double game_seconds) {
        until([] { return false; }, game_seconds);
    }
    bool menu_ready(MenuPeer& p) { return p.h->started() && !p.h->sequence_running("start"); }

    // A host in its lobby, on the level choice's start button.
    MenuPeer& host_in_lobby() {
        MenuPeer& host = add("host");
        EXPECT_TRUE(until([&] { return menu_ready(host); }));
        host.h->hostgame();
        EXPECT_TRUE(until([&] { return host.h->current_menu == panel::levels && !host.h->block; }));
        host.h->carga_mundo();
        EXPECT_TRUE(until([&] { return host.h->current_menu == panel::host_lobby && !host.h->block; }));
        run(0.1);
        return host;
    }
    MenuPeer& join(MenuPeer& host, const std::string& name) {
        MenuPeer& c = add(name);
        EXPECT_TRUE(until([&] { return menu_ready(c); }));
        c.h->puerto = host.session.port();
        c.h->join_at("127.0.0.1");
        return c;
    }

    SettingsStore store;
    std::vector<std::unique_ptr<MenuPeer>> peers;
};

TEST_F(Lobby, NamesAreListedInAnswerOrderAndTheStartButtonWaitsForAClient) {
    MenuPeer& host = host_in_lobby();
    EXPECT_TRUE(host.session.is_server());
    EXPECT_EQ(host.list(), "");
    EXPECT_FALSE(host.start_shown());
    run(1.1);
    ASSERT_FALSE(host.lan_sent.empty());  // announcing on the LAN
    EXPECT_EQ(host.lan_sent.front(), "iamaserver");

    MenuPeer& c1 = join(host, "c1");
    ASSERT_TRUE(until([&] { return host.numjugadores == 1; }));
    EXPECT_EQ(host.list(), "host\nc1\n");
    EXPECT_TRUE(host.start_shown());

    // A later client: the host starts again from its own name and every client answers.
    MenuPeer& c2 = join(host, "c2");
    ASSERT_TRUE(until([&] { return host.numjugadores == 2 && c1.shown_list() == "\nhost\nc1\nc2\n"; }));
    EXPECT_EQ(host.list(), "host\nc1\nc2\n");
    ASSERT_TRUE(until([&] { return c2.shown_list() == "\nhost\nc1\nc2\n" && c2.h->current_menu == panel::client_room; }));
    EXPECT_EQ(c2.list(), "\nhost\nc1\nc2\n");
    EXPECT_EQ(c2.info(), "Connected to a server, waiting for the server hit the start button");
    EXPECT_EQ(c1.h->current_menu, panel::client_room);

    // A client leaves: the list is rebuilt from the answers of those still there.
    const uint16_t c1_port = host.session.player(1)->port;
    c1.session.disconnect();
    ASSERT_TRUE(until([&] { return host.list() == "host\nc2\n"; }));
    EXPECT_EQ(host.info(), "Player 1disconnected from: 127.0.0.1:" + std::to_string(c1_port));
    EXPECT_EQ(host.numjugadores, 1);
    EXPECT_TRUE(host.start_shown());
}

TEST_F(Lobby, TheHostsStartLoadsTheRaceEverywhereAndClosesTheDoor) {
    MenuPeer& host = host_in_lobby();
    MenuPeer& c1 = join(host, "c1");
    ASSERT_TRUE(until([&] { return host.numjugadores == 1 && c1.h->current_menu == panel::client_room; }));

    // Only the host may start: a client's start is refused wherever it arrives.
    c1.h->object().get<NetView>()->rpc("StartGameNow", net::Target::all);
    run(0.5);
    EXPECT_TRUE(host.loads.empty());
    EXPECT_TRUE(c1.loads.empty());

    host.h->arranca();
    ASSERT_TRUE(until([&] { return !host.loads.empty() && !c1.loads.empty(); }));
    EXPECT_EQ(host.loads, std::vector<std::string>{game::kRaceLoadingScene});
    EXPECT_EQ(c1.loads, std::vector<std::string>{game::kRaceLoadingScene});
    EXPECT_TRUE(host.h->loading->active());

    MenuPeer& late = join(host, "late");
    ASSERT_TRUE(until([&] { return !late.info().empty(); }));
    EXPECT_EQ(late.info(), "Could not connect to server: joins_closed");
    EXPECT_EQ(host.numjugadores, 1);
}

TEST_F(Lobby, NamesFromOtherDevicesAreCleanedAndCannotCrowdTheList) {
    MenuPeer& host = host_in_lobby();
    // A line break in a name would split it into two list entries and count a
    // player who is not there; marks would colour the lobby.
    MenuPeer& c1 = join(host, "evil\nname\n");
    MenuPeer& c2 = join(host, "<color=red>Xavier</color> the Long");
    ASSERT_TRUE(until([&] { return host.numjugadores == 2 && c2.shown_list() != ""; }));
    run(0.5);
    EXPECT_EQ(host.list(), "host\nevilname\ncolor=redXavi\n");
    EXPECT_EQ(c1.shown_list(), "\nhost\nevilname\ncolor=redXavi\n");
    EXPECT_FALSE(host.h->lista_multi->rich_text);

    // More names from a client than it was asked for, and a list from a client: ignored.
    NetView& v1 = *c1.h->object().get<NetView>();
    for (const char* extra : {"a", "b", "c"}) v1.rpc("entre", net::Target::server, std::string(extra));
    v1.rpc("actualiza_lista", net::Target::others, std::string("x\ny\n"));
    run(0.5);
    EXPECT_EQ(host.list(), "host\nevilname\ncolor=redXavi\n");
    EXPECT_EQ(host.numjugadores, 2);
    EXPECT_EQ(c2.shown_list(), "\nhost\nevilname\ncolor=redXavi\n");
    EXPECT_GT(host.session.stats().count(NetDrop::not_allowed), 0u);
}

TEST_F(Lobby, AJoinerConnectsOnceToEachHostItHeardAnnouncing) {
    MenuPeer& host = host_in_lobby();
    MenuPeer& c1 = add("c1");
    ASSERT_TRUE(until([&] { return menu_ready(c1); }));
    c1.h->puerto = host.session.port();
    c1.h->joingame();
    ASSERT_TRUE(until([&] { return bool(c1.lan_receive); }));
    c1.lan_receive("127.0.0.1", "wanttobeaserver");
    c1.lan_receive("127.0.0.1", "iamaserver");
    c1.lan_receive("127.0.0.1", "iamaserver");  // the same host, heard twice: one attempt
    bool refused = false;
    ASSERT_TRUE(until([&] {
        refused = refused || c1.info().find("Could not connect") != std::string::npos;
        return host.numjugadores == 1;
    }, 5));
    EXPECT_FALSE(refused) << c1.info();
    EXPECT_EQ(host.list(), "host\nc1\n");
    EXPECT_FALSE(c1.h->refreshing);  // polling stops once a connection is under way
}

}  // namespace
}  // namespace kel::test
