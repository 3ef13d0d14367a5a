// The network race with real race scenes (the flat test track) talking over
// 127.0.0.1 in one process: numbering, the start, every car filed on every
// device, the host's level for everybody, what a peer that cannot be trusted
// may send, and a player who leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "content/content.h"
#include "content/race/test_track.h"
#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/network/net_session.h"
#include "engine/network/net_view.h"
#include "engine/platform/settings_store.h"
#include "engine/render/effects.h"
#include "engine/ui/screen_ui.h"
#include "engine/physics/collider.h"
#include "engine/physics/wheel_collider.h"
#include "game/race/checkpoints.h"
#include "game/race/principal.h"
#include "game/state/shared_state.h"
#include "game/vehicles/car_controller.h"

namespace kel::test {
namespace {

using game::home_static;
using game::principal;

// One device: a race scene with its own session. The shared game state is
// process-wide, so each device's own values are swapped in around its frames.
struct RacePeer {
    RacePeer(std::string player, int level, int players) : name(std::move(player)), level(level), players(players) {
        Scene::BuildScope scope(scene);
        content::build_test_track(scene, {.levels = 3});
        race = principal::of(scene);
        session.attach_scene(&scene);
    }
    ~RacePeer() { session.attach_scene(nullptr); }

    void swap_in() {
        home_static::stringToEdit = name;
        home_static::current_level = level;
        home_static::numjugadores = players;
        home_static::tipo_juego = game::mode::network;
    }
    void frame() {
        swap_in();
        session.poll();
        if (!running) return;
        scene.start_pending();
        clock().in_physics_step = true;
        scene.fixed_step();
        clock().in_physics_step = false;
        scene.update();
        scene.run_sequences();
        scene.late_update();
        scene.end_frame();
    }
    std::string net_text() const { return race->net_text ? race->net_text->text : std::string(); }
    game::PlayerCar_Script* car(int k) const {
        Object* o = race->robotcar[size_t(k)].get();
        return o ? o->get<game::PlayerCar_Script>() : nullptr;
    }

    std::string name;
    int level, players;
    bool running = false;  // the race scene has started
    Scene scene{"race-track"};
    NetSession session;
    principal* race = nullptr;
};

class NetRace : public ::testing::Test {
protected:
    NetRace() {
        home_static::reset_to_process_start();
        home_static::sound_fx = false;
        home_static::musica = false;
        install_settings(&store);
        input().set_screen_size(1280, 720);
        content::register_all();
        reset_clock();
    }
    ~NetRace() override {
        peers.clear();
        home_static::reset_to_process_start();
        install_settings(nullptr);
        set_time_scale(1);
        audio().set_paused(false);
    }

    RacePeer& add(const std::string& name, int level = 0, int players = 0) {
        peers.push_back(std::make_unique<RacePeer>(name, level, players));
        return *peers.back();
    }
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

    // A host waiting for `clients` players, and the clients connected, their race
    // scenes not started yet.
    RacePeer& host_for(int clients) {
        RacePeer& host = add("host", 0, clients);
        EXPECT_TRUE(host.session.start_server(4, 0));
        return host;
    }
    RacePeer& join(RacePeer& host, const std::string& name, int level = 0) {
        RacePeer& c = add(name, level);
        EXPECT_TRUE(c.session.connect("127.0.0.1", host.session.port()));
        EXPECT_TRUE(until([&] { return c.session.connected(); }, 3));
        return c;
    }
    // Host and clients started in this order; true once every device has its car.
    bool start_all(std::vector<RacePeer*> order) {
        for (RacePeer* p : order) {
            p->running = true;
            round();
            round();
        }
        return until([&] {
            for (auto& p : peers)
                if (!p->race->PlayerCar) return false;
            return true;
        });
    }

    SettingsStore store;
    std::vector<std::unique_ptr<RacePeer>> peers;
};

TEST_F(NetRace, ClientsAreNumberedInArrivalOrderAndEveryDeviceRacesTheHostsLevelWithEveryCar) {
    RacePeer& host = host_for(2);
    RacePeer& c1 = join(host, "Ann", 2);  // their own level choices differ from the host's
    RacePeer& c2 = join(host, "Bob", 1);
    host.running = true;
    round();
    c2.running = true;  // Bob arrives first
    ASSERT_TRUE(until([&] { return host.race->cuantos_llegaron == 1; }, 3));
    c1.running = true;
    ASSERT_TRUE(until([&] { return host.race->cuantos_llegaron == 2; }, 3));
    const double arrived = game_time();
    ASSERT_TRUE(until([&] { return bool(host.race->PlayerCar); }, 5));
    EXPECT_NEAR(game_time() - arrived, 2.1, 0.05);  // 0.1 s, then 2 s, then the start for all
    ASSERT_TRUE(until([&] { return c1.race->PlayerCar && c2.race->PlayerCar; }, 2));

    EXPECT_EQ(host.race->mi_numero, 0);
    EXPECT_EQ(c2.race->mi_numero, 1);
    EXPECT_EQ(c1.race->mi_numero, 2);
    RacePeer* by_number[3] = {&host, &c2, &c1};
    ASSERT_TRUE(until(
        [&] {
            for (auto& p : peers)
                for (int k = 0; k < 3; ++k)
                    if (!p->car(k)) return false;
            return true;
        },
        3));
    for (auto& p : peers) {
        SCOPED_TRACE(p->name);
        EXPECT_EQ(p->race->level, "nivel1");
        ASSERT_TRUE(p->race->nivel);
        EXPECT_EQ(p->race->nivel->name, "nivel1");
        EXPECT_EQ(p->race->robotcar[size_t(p->race->mi_numero)].get(), p->race->PlayerCar.get());
        for (int k = 0; k < 3; ++k) {
            // Filed under its number, the plate showing its player's name, owned by that player.
            EXPECT_EQ(p->car(k)->quiensoy, k);
            EXPECT_EQ(p->car(k)->placa->text, by_number[k]->name);
            EXPECT_EQ(p->race->robotcar[size_t(k)]->get<NetView>()->owner(), by_number[k]->session.my_id());
            // Only the own car is driven here; the others are copies.
            EXPECT_EQ(p->car(k)->soyyo, k == p->race->mi_numero);
        }
        EXPECT_FALSE(p->race->robotcar[3]);
    }
    // A copy's front wheels steer as its owner's do.
    host.car(0)->FrontLeftWheel->steer_angle = 12;
    ASSERT_TRUE(until([&] { return c1.car(0)->FrontRightWheel->steer_angle == 12; }, 1));
    EXPECT_EQ(c2.car(0)->FrontLeftWheel->steer_angle, 12);
    // The countdown runs on every device and releases only the own car.
    ASSERT_TRUE(until([&] { return host.race->comienza && c1.race->comienza && c2.race->comienza; }, 6));
    for (auto& p : peers)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(p->car(k)->comienza, k == p->race->mi_numero) << p->name << " " << k;
}

TEST_F(NetRace, HostileNumbersNamesAndLevelsAreDropped) {
    RacePeer& host = host_for(1);
    RacePeer& c1 = join(host, "Ann");
    ASSERT_TRUE(start_all({&host, &c1}));
    ASSERT_TRUE(until([&] { return host.car(1) && c1.car(0); }, 3));
    principal& h = *host.race;
    const NetViewId ann_car = c1.race->PlayerCar->get<NetView>()->id();
    const NetViewId host_car = h.PlayerCar->get<NetView>()->id();
    auto from = [](int sender, bool host = false) {
        RemoteInfo i;
        i.sender = sender;
        i.from_host = host;
        i.view = NetViewId::scene(20);
        return i;
    };
    const RemoteInfo from_ann = from(c1.session.my_id());

    struct Case {
        const char* what;
        NetViewId view;
        int number;
    };
    for (const Case& c : {Case{"below the grid", ann_car, -1}, Case{"past the grid", ann_car, 4},
                          Case{"far past", ann_car, 1 << 30}, Case{"someone else's car", host_car, 2},
                          Case{"the scene's view", NetViewId::scene(20), 2},
                          Case{"a taken slot", ann_car, 0}}) {
        SCOPED_TRACE(c.what);
        h.actualiza(c.view, c.number, "Mallory", Vec3(1, 0, 0), from_ann);
        EXPECT_EQ(host.car(0)->placa->text, "host");
        EXPECT_EQ(host.car(1)->placa->text, "Ann");
        EXPECT_EQ(h.robotcar[0].get(), h.PlayerCar.get());
        EXPECT_FALSE(h.robotcar[2]);
    }
    // A name as another device sent it is cleaned and cut; a colour out of range is clamped.
    h.actualiza(ann_car, 1, "\x01<b>Anastasia-Bartholomew</b>\n", Vec3(7, -1, NAN), from_ann);
    EXPECT_EQ(host.car(1)->placa->text, "bAnastasia-Ba");
    // 99 renames without filing (there is no slot 99).
    h.actualiza(ann_car, 99, "Ann", Vec3(0), from_ann);
    EXPECT_EQ(host.car(1) ? host.car(1)->quiensoy : -1, 99);

    // Numbers and levels the host would never send; and the host takes none.
    principal& a = *c1.race;
    for (int bad : {0, 4, -3}) {
        a.asigna_numero({}, bad, "nivel1");
        EXPECT_EQ(a.mi_numero, 1) << bad;
    }
    for (const char* bad : {"", "nope", "zzMain", "PlayerCar"}) {
        a.asigna_numero({}, 2, bad);
        EXPECT_EQ(a.level, "nivel1") << bad;
    }
    h.asigna_numero({}, 3, "nivel2");
    EXPECT_EQ(h.mi_numero, 0);
    EXPECT_EQ(h.level, "nivel1");

    // Arrivals: only from a connected client, once per set-up; a client ignores them.
    const int count = h.cuantos_llegaron;
    h.entre_mundo(from_ann);
    h.entre_mundo(from(7));
    h.entre_mundo(from(0));
    EXPECT_EQ(h.cuantos_llegaron, count);
    a.entre_mundo(from(0, true));
    EXPECT_EQ(a.cuantos_llegaron, 0);
    // A second start for the same race makes no second car.
    Object* own = a.PlayerCar.get();
    a.arranca_multiplayer();
    round();
    EXPECT_EQ(a.PlayerCar.get(), own);
}

TEST_F(NetRace, APlayerWhoLeavesLosesTheirCarEverywhereAndTheHostSaysWhoFor2Seconds) {
    RacePeer& host = host_for(2);
    RacePeer& c1 = join(host, "Ann");
    RacePeer& c2 = join(host, "Bob");
    ASSERT_TRUE(start_all({&host, &c1, &c2}));
    ASSERT_TRUE(until([&] { return host.car(2) && c1.car(2) && c2.car(1); }, 3));
    const uint16_t port = host.session.connections().back().port;
    ASSERT_TRUE(until([&] { return host.race->comienza; }, 6));

    c2.session.disconnect();
    c2.running = false;
    ASSERT_TRUE(until([&] { return !host.race->robotcar[2] && !c1.race->robotcar[2]; }, 3));
    EXPECT_EQ(host.net_text(), "Player disconnected from: 127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(host.car(0) && host.car(1) && c1.car(0) && c1.car(1));
    EXPECT_EQ(host.race->others_still_racing(), true);  // Ann is still on her way
    // The standings rank the two cars left.
    until([] { return false; }, 1);
    EXPECT_LE(host.race->mipos, 2);
    until([] { return false; }, 1.2);
    EXPECT_EQ(host.net_text(), "");
}

TEST_F(NetRace, ThePoliceCarIsCreatedOverTheNetworkAndSeenByEveryDevice) {
    RacePeer& host = host_for(1);
    RacePeer& c1 = join(host, "Ann");
    ASSERT_TRUE(start_all({&host, &c1}));
    ASSERT_TRUE(until([&] { return host.race->comienza; }, 7));
    host.race->lanza_robocop();
    ASSERT_TRUE(host.race->robocop);
    const NetViewId police = host.race->robocop->get<NetView>()->id();
    ASSERT_TRUE(until([&] { return c1.session.find_view(police) != nullptr; }, 2));
    auto* copy = c1.session.find_view(police)->object().get<game::PlayerCar_Script>();
    ASSERT_TRUE(copy);
    round();
    EXPECT_FALSE(copy->soyyo);  // driven by the host only
    EXPECT_TRUE(host.race->robocop->get<game::PlayerCar_Script>()->Es_Policia);
    // At a checkpoint the police copy counts for nothing; a player's copy moves on.
    auto* gate = c1.race->los_cheks[0]->get<game::chekpoint>();
    for (Object* car : {&copy->object(), c1.race->robotcar[0].get()}) gate->on_trigger_enter(*car->get_in_children<Collider>());
    EXPECT_EQ(copy->currentWaypoint, 0);
    EXPECT_EQ(c1.car(0)->currentWaypoint, 1);
    // A second launch replaces it everywhere.
    host.race->lanza_robocop();
    ASSERT_TRUE(until([&] { return c1.session.find_view(police) == nullptr; }, 2));
}

// A client whose race is ready before the host's own has started: its arrival
// reaches the host first and must still count, or the host waits for ever.
TEST_F(NetRace, AClientReadyBeforeTheHostIsNumberedAndTheRaceStarts) {
    RacePeer& host = host_for(1);
    RacePeer& c1 = join(host, "Ann");
    c1.running = true;
    ASSERT_TRUE(until([&] { return host.race->cuantos_llegaron == 1; }, 3));
    host.running = true;
    ASSERT_TRUE(until([&] { return host.race->PlayerCar && c1.race->PlayerCar; }, 5));
    EXPECT_EQ(c1.race->mi_numero, 1);
    EXPECT_EQ(host.race->cuantos_llegaron, 1);
}

TEST_F(NetRace, TheHostsRestartRenumbersEverybodyAndStartsAgain) {
    RacePeer& host = host_for(1);
    RacePeer& c1 = join(host, "Ann");
    ASSERT_TRUE(start_all({&host, &c1}));
    ASSERT_TRUE(until([&] { return host.race->comienza && c1.race->comienza; }, 7));
    const NetViewId old_host_car = host.race->PlayerCar->get<NetView>()->id();
    // A client's restart goes through the host.
    c1.race->send_restart();
    ASSERT_TRUE(until([&] { return !host.race->comienza && !c1.race->comienza; }, 2));
    ASSERT_TRUE(until(
        [&] { return host.race->PlayerCar && !(host.race->PlayerCar->get<NetView>()->id() == old_host_car); }, 5));
    ASSERT_TRUE(until([&] { return c1.race->comienza && host.race->comienza; }, 7));
    EXPECT_EQ(c1.race->mi_numero, 1);
    EXPECT_EQ(host.race->cuantos_llegaron, 1);
    ASSERT_TRUE(until([&] { return host.car(1) && c1.car(0); }, 2));
    EXPECT_EQ(host.car(1)->placa->text, "Ann");
}

}  // namespace
}  // namespace kel::test
