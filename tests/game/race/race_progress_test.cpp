/*
 * Checks the race rules one call at a time: clock text, speed, countdown, replay message,
 * standings, checkpoint hand-over and share links. The fixture builds a small scene around an
 * inactive race controller; a test then sets the controller's fields, calls an operation and reads
 * the outcome from its fields or screen texts. The game mode, checkpoint total, settings store and
 * replay hook are process-wide, so the fixture sets the first three anew and the replay test
 * clears its own hook.
 */
#include <gtest/gtest.h>

#include "engine/core/clock.h"
#include "engine/platform/settings_store.h"
#include "engine/ui/screen_ui.h"
#include "game/race/principal.h"
#include "game/race/share_link.h"
#include "game/state/stored_settings.h"
#include "game/vehicles/car_controller.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

// A race controller with its texts, a player's car and up to three other cars,
// never started: each test calls the operations it checks.
struct RaceFixture {
    // Constructing the world already runs build, before the body below picks the mode, so build
    // must not depend on the mode or on total_checks.
    explicit RaceFixture(int mode) : world([this](Scene& s) { build(s); }) {
        home_static::reset_to_process_start();
        home_static::tipo_juego = mode;
        principal::total_checks = 4;
        install_settings(&store);
    }
    // The store outlives this body but not the fixture, so it is uninstalled while it still
    // exists.
    ~RaceFixture() { install_settings(nullptr); }

    void build(Scene& s) {
        Object& main = s.create("zzMain");
        main.set_active(false);  // keeps its start sequence from running
        race = &main.add<principal>();
        auto text = [&](const char* name) { return &s.create(name).add<ScreenText>(); };
        race->velo = text("velo");
        race->hud_left = text("hud_left");
        race->hud_right = text("hud_right");
        Object& player = s.create("PlayerCar");
        player_car = &player.add<PlayerCar_Script>();
        race->PlayerCar = &player;
        for (int i = 0; i < 3; ++i) {
            Object& other = s.create("robot" + std::to_string(i));
            other.set_position({0, 0, 1000});
            robots[i] = &other.add<PlayerCar_Script>();
            race->robotcar[size_t(i)] = &other;
        }
        // Point i stands at z = 100 × (i + 1), so p1 is at 200; the distances in the tests below
        // follow from this.
        for (int i = 0; i < 4; ++i) {
            Object& p = s.create("p" + std::to_string(i));
            p.set_position({0, 0, 100.0f * float(i + 1)});
            race->puntos.push_back(&p);
        }
        // Base seconds for each of the four points; the hand-over test expects its distance bonus
        // on top of this 5.
        race->tiempos.assign(4, 5.0f);
        race->informacion = &s.create("informacion");
        race->informacion->add<ScreenText>();
        race->breplay = &s.create("breplay");
        // The label sits on a child of the button, and tbreplay() has to find it there.
        s.create("texto", race->breplay.get()).add<ScreenText>().text = "Save Replay";
    }

    SettingsStore store;
    principal* race = nullptr;
    PlayerCar_Script* player_car = nullptr;
    PlayerCar_Script* robots[3] = {};
    // Must stay the last member: its construction fills race, player_car and robots, and
    // initialisers running after it would set them back to null.
    test::World world;
};

}  // namespace

TEST(RaceTime, FormatTakesTheLastDigitModuloNine) {
    struct Case {
        double t;
        const char* text;
    };
    // The remainder comes before the rounding: 75.34 s is 753.4 tenths, 6.4 above 747, shown as 6.
    // Rounding 8.5 first would give 9 and then a remainder of 0. Whole seconds are cut, not
    // rounded.
    const Case cases[] = {
        {75.34, "01:15:6"}, {4.2, "00:04:6"}, {0, "00:00:0"}, {0.85, "00:00:9"},  // 8.5 rounds up
        {61.0, "01:01:7"},  {3599.9, "59:59:8"},
    };
    for (const Case& c : cases) EXPECT_EQ(principal::format_race_time(c.t), c.text) << c.t;
    EXPECT_EQ(principal::position_label(3), "3rd");
    EXPECT_EQ(principal::position_label(5), "");
}

TEST(RaceDisplay, SpeedInEitherUnit) {
    RaceFixture f(mode::free_drive);
    f.player_car->velo_player = 10;
    f.race->actualiza_HUD();
    EXPECT_EQ(f.race->velo->text, "21 MPH");  // 20.505
    // The unit is read at each call, so the same speed changes its text without a new fixture.
    home_static::unidades = false;
    f.race->actualiza_HUD();
    EXPECT_EQ(f.race->velo->text, "33 kmh");
    EXPECT_EQ(f.race->hud_right->text, "");  // free drive shows speed only
}

TEST(RaceDisplay, CountdownBeepsAndTimesOut) {
    RaceFixture f(mode::countdown);
    f.race->comienza = true;
    f.race->timecheck = 5;
    f.race->ahora = game_time() - 2.5;  // 2.5 s left
    f.race->actualiza_HUD();
    EXPECT_EQ(f.race->bol_sonido, 2);
    f.race->actualiza_HUD();
    EXPECT_EQ(f.race->bol_sonido, 2);  // next beep below 2 s
    // 25 tenths leave 7 after two nines.
    EXPECT_EQ(f.race->hud_right->text, "00:02:7");

    f.race->timecheck = 0;
    f.race->ahora = game_time() - 0.9;  // exactly −0.9: t × 10 = −9 leaves no remainder
    f.race->actualiza_HUD();
    EXPECT_FALSE(f.race->llegue);
    // −0.01 × 10 = −0.1 does leave a remainder, so this call ends the race, and the clock shows
    // zero instead of a negative time.
    f.race->ahora = game_time() - 0.01;
    f.race->actualiza_HUD();
    EXPECT_TRUE(f.race->llegue);
    EXPECT_EQ(f.race->hud_right->text, "00:00:0");
}

TEST(RaceResults, SaveReplayKeepsTheResultsAndSaysWhatHappened) {
    RaceFixture f(mode::countdown);
    auto* info = f.race->informacion->get<ScreenText>();
    auto* label = f.race->tbreplay();
    ASSERT_NE(label, nullptr);
    f.race->results_text = "time's up";
    principal::save_replay = [] { return principal::ReplaySave{false, "The replay was not saved: disk full"}; };
    f.race->guarda_replay();
    EXPECT_EQ(info->text, "time's up\nThe replay was not saved: disk full");
    EXPECT_EQ(label->text, "Save Replay");  // still offered

    // The message is rebuilt from results_text at each save, so the failure line above is
    // replaced, not added to.
    principal::save_replay = [] { return principal::ReplaySave{true, "Replay saved to /d/replays/r.kelreplay"}; };
    f.race->guarda_replay();
    EXPECT_EQ(info->text, "time's up\nReplay saved to /d/replays/r.kelreplay");
    EXPECT_EQ(label->text, "Saved");
    // The hook is static and would otherwise stay set for later tests.
    principal::save_replay = nullptr;
}

TEST(RaceStandings, WhoIsAhead) {
    RaceFixture f(mode::be_the_first);
    f.race->comienza = true;
    f.race->currentCheq = 1;  // heading for p1 at z = 200
    f.race->PlayerCar->set_position({0, 0, 150});
    // Robot 0 heads for a later checkpoint though it is far away; robot 1 is nearer
    // to p1; robot 2 ties with the player.
    f.robots[0]->currentWaypoint = 2;
    f.robots[0]->object().set_position({0, 0, -500});
    f.robots[1]->currentWaypoint = 1;
    f.robots[1]->object().set_position({0, 0, 190});
    f.robots[2]->currentWaypoint = 1;
    f.robots[2]->object().set_position({0, 0, 250});
    // The player is 50 m from p1, robot 1 is 10 m and robot 2 is 50 m. A tie does not put the
    // other car ahead, so only robots 0 and 1 count and the rank is 3.
    f.race->miposicion();
    EXPECT_EQ(f.race->mipos, 3);
    EXPECT_EQ(f.race->spos, "3rd");
    f.robots[2]->llegue = true;  // a finished car is ahead whatever the distance
    f.race->miposicion();
    EXPECT_EQ(f.race->spos, "4th");
    f.race->comienza = false;
    f.race->miposicion();
    EXPECT_EQ(f.race->spos, "");
    f.race->comienza = true;
    f.race->currentCheq = 1;
    // The HUD call ranks the cars again by itself: spos was empty just before, yet the text shows
    // 4th.
    f.race->actualiza_HUD();
    EXPECT_EQ(f.race->hud_left->text, "4th    1/4");
}

TEST(RaceCheckpoints, HandOverGrantsTimeByDistanceAndEndsAtTheLast) {
    RaceFixture f(mode::countdown);
    f.race->PlayerCar->set_position({0, 0, 0});
    f.race->currentCheq = 1;  // p1 is 200 m away
    f.race->bol_sonido = 0;
    f.race->siguiente();
    // A hand-over sets the beep counter back to 3, so the new countdown can beep again.
    EXPECT_EQ(f.race->bol_sonido, 3);
    EXPECT_EQ(f.race->timecheck, 13);  // 5 + 200 × 0.04
    EXPECT_NEAR(f.race->ahora, game_time(), 1e-9);
    // The points have indices 0 to 3, so 4 means none is left and the race ends.
    f.race->currentCheq = 4;
    f.race->siguiente();
    EXPECT_TRUE(f.race->llegue);
}

TEST(ShareLink, EscapesTheMessageButKeepsItsOwnSpaces) {
    // The %20 already in the message passes through as it is, since escaping its percent sign
    // would give %2520. The emoji bytes, brackets, #, colon and newline are escaped.
    std::string m = "\xF0\x9F\x8F\x81%20Finished%20level%203%20(Countdown)%20on%20#Kelvora%2000:41:2\nok";
    std::string q = share_message_query(m);
    EXPECT_EQ(q, "%F0%9F%8F%81%20Finished%20level%203%20%28Countdown%29%20on%20%23Kelvora%2000%3A41%3A2%0Aok");
    EXPECT_EQ(share_url("https://share.example/", "x"), "https://share.example/intent/tweet?text=x&amp;lang=en");
    EXPECT_EQ(form_url_encode("a b"), "a+b");
}
