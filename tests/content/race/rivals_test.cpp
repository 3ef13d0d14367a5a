// Rivals on the flat test track: the three opponents race the route and finish,
// and the police car chases, flashes, is replaced and is put back behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "content/race/test_track.h"
#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/physics/rigid_body.h"
#include "engine/platform/event_stream.h"
#include "engine/platform/settings_store.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"
#include "game/race/police.h"
#include "game/race/principal.h"
#include "game/vehicles/car_controller.h"
#include "support/event_listener.h"
#include "support/race_run.h"

using namespace kel;
using namespace kel::game;

namespace {

struct TrackRace : test::RaceRun {
    explicit TrackRace(int mode)
        : test::RaceRun(mode, [](Scene& s) { content::build_test_track(s); }, "race-track", false) {}
    PlayerCar_Script& car(const Ref<Object>& o) { return *o->get<PlayerCar_Script>(); }
    std::vector<Object*> police_cars() {
        std::vector<Object*> out;
        for (Object* o : scene().find_all_with_tag("Robot"))
            if (auto* c = o->get<PlayerCar_Script>(); c && c->Es_Policia) out.push_back(o);
        return out;
    }
};

// Every event name the run emits, in order.
struct EventLog {
    test::EventListener listener{[this](std::string_view e) { names.emplace_back(e); }};
    size_t count(const std::string& e) const { return size_t(std::count(names.begin(), names.end(), e)); }
    std::vector<std::string> names;
};

}  // namespace

// The player's car stands still; the three opponents drive the route and finish.
// The race is not over for the player, so no results come and nothing is stored.
TEST(Rivals, OpponentsRaceTheRouteAndFinishWhileThePlayerStands) {
    EventLog log;
    TrackRace r(mode::be_the_first);
    principal& race = r.race();
    ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 7.0));
    for (auto& o : race.robotcar)
        if (o) {
            EXPECT_TRUE(r.car(o).comienza) << "released at go";
        }
    auto finished = [&] {
        int n = 0;
        for (size_t i = 0; i < 3; ++i) n += race.robotcar[i] && r.car(race.robotcar[i]).llegue;
        return n;
    };
    ASSERT_TRUE(r.run_until([&] { return finished() == 3; }, 90.0)) << finished() << " of 3 finished";
    EXPECT_EQ(log.count("finish"), 3u);
    EXPECT_EQ(std::count(race.clasificacion.begin(), race.clasificacion.end(), '\n'), 3);
    EXPECT_EQ(race.clasificacion.rfind("1. borrar  ", 0), 0u) << race.clasificacion;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r.car(race.robotcar[i]).currentWaypoint, principal::total_checks - 1);
    EXPECT_EQ(race.spos, "4th");
    r.world->run(2.0);
    EXPECT_EQ(log.count("results"), 0u);
    EXPECT_FALSE(race.llegue);
    EXPECT_FALSE(r.store.has("level2_0"));
}

// At the last checkpoint an opponent finishes without heading on; a second finish
// for the same car reports nothing.
TEST(Rivals, TheLastCheckpointFinishesAnOpponentOnce) {
    TrackRace r(mode::be_the_first);
    principal& race = r.race();
    ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 7.0));
    PlayerCar_Script& c = r.car(race.robotcar[0]);
    c.currentWaypoint = principal::total_checks - 1;
    c.cruzarobot();
    EXPECT_TRUE(c.llegue);
    EXPECT_EQ(c.currentWaypoint, principal::total_checks - 1);
    c.cruzarobot();
    c.termine();
    EXPECT_EQ(race.clasificacion.find("1. borrar  "), 0u);
    EXPECT_EQ(std::count(race.clasificacion.begin(), race.clasificacion.end(), '\n'), 1) << race.clasificacion;
}

// Launched during the countdown the police drives at once; a second launch, here
// from the L key, replaces it; a restart stops it without deleting it.
TEST(Police, LaunchedDuringTheCountdownDrivesAtOnceAndASecondLaunchReplacesIt) {
    TrackRace r(mode::countdown);
    principal& race = r.race();
    r.world->run(1.0);
    ASSERT_FALSE(race.comienza);
    race.lanza_robocop();
    ASSERT_TRUE(race.robocop);
    Object* first = race.robocop.get();
    Vec3 behind = race.PlayerCar->position() - 24.0f * race.PlayerCar->forward();
    EXPECT_LT(distance(Vec3(first->position().x, 0, first->position().z), Vec3(behind.x, 0, behind.z)), 0.5f);
    EXPECT_EQ(first->tag, "Robot");
    r.world->run(1.5);
    EXPECT_FALSE(race.comienza) << "still counting down";
    EXPECT_FALSE(r.car(race.PlayerCar).comienza);
    EXPECT_GT(magnitude(first->get<RigidBody>()->velocity()), 2.0f) << "the police waits for no countdown";

    Ref<Object> old = first->ref();
    r.press("l");
    EXPECT_FALSE(old) << "the first police car is gone";
    ASSERT_EQ(r.police_cars().size(), 1u);
    EXPECT_EQ(r.police_cars()[0], race.robocop.get());
    old = race.robocop;
    r.world->run(0.6);  // past the button's guard
    r.tap(*r.scene().find("bpolicia"));
    EXPECT_FALSE(old) << "the POLICE button replaces it too";
    EXPECT_EQ(r.police_cars().size(), 1u);

    race.start_restart();
    r.world->frame();
    ASSERT_TRUE(race.robocop) << "a restart keeps the police car";
    EXPECT_FALSE(r.car(race.robocop).comienza);
}

// The light bar's halves alternate every 0.25 s; with sound effects off only the
// siren is silent.
TEST(Police, LightBarAlternatesAndSoundOffSilencesOnlyTheSiren) {
    for (bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "sound on" : "sound off");
        TrackRace r(mode::countdown);
        r.world->engine.add_service(std::make_unique<AudioService>(nullptr));  // a silent device
        home_static::sound_fx = sound;
        r.world->run(0.5);
        r.race().lanza_robocop();
        r.world->frame();
        Object* police = r.race().robocop.get();
        ASSERT_NE(police, nullptr);
        auto* bar = police->get_in_children<lucescop>();
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->luces.size(), 6u);
        auto lit = [&] {
            std::string s;
            for (auto& l : bar->luces) s += l->active() ? '1' : '0';
            return s;
        };
        std::string a = lit();
        EXPECT_TRUE(a == "000111" || a == "111000") << a;
        r.world->run(0.25);
        std::string b = lit();
        EXPECT_TRUE(b == "000111" || b == "111000") << b;
        EXPECT_NE(a, b) << "the halves alternate";
        r.world->run(0.25);
        EXPECT_EQ(lit(), a);
        auto* siren = police->find_child("sirena")->get<AudioSource>();
        EXPECT_EQ(siren->is_playing(), sound);
    }
}

// Fallen more than 150 m behind, the police is put back 24 m behind the pursued
// car, on the road, facing it.
TEST(Police, FallenFarBehindIsPutBackBehindThePursuedCar) {
    TrackRace r(mode::countdown);
    principal& race = r.race();
    ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 7.0));
    race.lanza_robocop();
    r.world->run(0.5);
    Object& police = *race.robocop;
    Object& player = *race.PlayerCar;
    police.set_position(player.position() + Vec3(0, 0, -200));
    r.world->frames(3);
    Vec3 p = police.position(), behind = player.position() - 24.0f * player.forward();
    EXPECT_LT(std::hypot(p.x - behind.x, p.z - behind.z), 1.5f);
    EXPECT_NEAR(p.y, 1.0f, 0.3f) << "dropped onto the road, not left 10.5 m up";
    Vec3 to = player.position() - p;
    to.y = 0;
    EXPECT_GT(glm::dot(normalized(to), police.forward()), 0.98f);
}
