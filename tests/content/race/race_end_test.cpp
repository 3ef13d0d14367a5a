// How a race ends and what the menu buttons lead to: the finish time, the next
// level after a win, a restart from the pause menu (also before the results),
// the pause button and a pause on the results, and taps on a menu button.
#include <gtest/gtest.h>

#include <string_view>

#include "content/race/test_track.h"
#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/physics/physics.h"
#include "engine/platform/event_stream.h"
#include "engine/platform/settings_store.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"
#include "game/race/autopilot.h"
#include "game/race/fx_321.h"
#include "game/race/principal.h"
#include "game/state/level_data.h"
#include "game/state/stored_settings.h"
#include "game/vehicles/car_controller.h"
#include "support/event_listener.h"
#include "support/race_run.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

constexpr int kLevels = 24;

// All 24 levels on the flat track; the first has three route points and the
// others four, so the level a race was built from shows.
struct EndRun : test::RaceRun {
    EndRun(int mode, int level, bool autopilot)
        : test::RaceRun(
              mode,
              [](Scene& s) {
                  content::build_test_track(s, {.levels = kLevels, .points = 4, .first_level_points = 3});
              },
              "levels-track", autopilot, level) {}
    ScreenText& info() { return *race().informacion->get<fx_321>()->texto->get<ScreenText>(); }
    bool showing(const char* name) { return scene().find(name) && scene().find(name)->find_child("fondo")->active(); }
};

// The game clock as the player's car passes the last gate: the race reports every
// passage on its event stream, the last one as it happens.
struct LastGateClock {
    explicit LastGateClock(principal& race)
        : listener([this, &race](std::string_view event) {
              if (event == "checkpoint" && race.currentCheq == principal::total_checks) at = game_time();
          }) {}
    // The race time the results should show: from "go" to the passage.
    std::string race_time(const principal& race) const { return principal::format_race_time(at - race.ahora2); }
    double at = -1;
    test::EventListener listener;
};

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(RaceEnd, NextAfterWinningTheLastLevelRacesTheFirst) {
    EndRun r(mode::countdown, kLevels - 1, true);
    principal& race = r.race();
    r.world->run(1.0);
    EXPECT_EQ(race.level, "nivel24");
    EXPECT_EQ(race.los_cheks.size(), 4u);
    ASSERT_TRUE(r.run_until([&] { return race.llegue; }, 70.0)) << "checkpoint " << race.currentCheq;
    r.world->run(2.0);  // results and menu
    ASSERT_EQ(race.boton_esp->get<botones>()->funcion, "next");
    r.tap(*race.boton_esp);
    EXPECT_EQ(home_static::current_level, 0);
    r.world->run(1.0);
    EXPECT_EQ(race.level, "nivel1");
    EXPECT_EQ(race.los_cheks.size(), 3u);
    EXPECT_EQ(principal::total_checks, 3);
    EXPECT_EQ(race.currentCheq, 0);
    ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 7.0)) << "the first level starts";
    EXPECT_FALSE(race.llegue);
}

TEST(RaceEnd, RestartFromThePauseMenuRunsTheClockAndSoundAgain) {
    EndRun r(mode::be_the_first, 0, false);
    principal& race = r.race();
    ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 7.0));
    r.tap(*r.world->scene().find("bpausa"));
    ASSERT_EQ(time_scale(), 0);
    ASSERT_TRUE(audio().paused());
    r.world->run(0.5);  // the menu lights up on real time
    r.tap(*r.world->scene().find("brestart"));
    EXPECT_EQ(time_scale(), 1);
    EXPECT_FALSE(audio().paused());
    EXPECT_FLOAT_EQ(race.bpausa->color.a, 0.23f);
    EXPECT_FALSE(race.comienza);
    EXPECT_EQ(race.currentCheq, 0);
    ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 7.0)) << "the new countdown reaches go";
    EXPECT_EQ(time_scale(), 1);
}

// The results come a second after the last gate; the time they show and store is
// the one at the gate.
TEST(RaceEnd, TheFinishTimeIsTakenAtTheLastGate) {
    struct Case {
        int mode;
        const char* key;
    };
    for (Case c : {Case{mode::countdown, "level1_0"}, Case{mode::be_the_first, "level2_0"}}) {
        EndRun r(c.mode, 0, true);
        principal& race = r.race();
        LastGateClock gate(race);
        // The opponents are held on the grid: on a straight flat track they would
        // outrun the autopilot, and this is about the time, not the place.
        ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 7.0));
        for (auto& o : race.robotcar)
            if (o) o->get<PlayerCar_Script>()->comienza = false;
        ASSERT_TRUE(r.run_until([&] { return race.llegue; }, 70.0)) << c.key << " checkpoint " << race.currentCheq;
        ASSERT_GT(gate.at, 0) << c.key;
        const std::string t = gate.race_time(race);
        r.world->run(2.0);  // results
        EXPECT_TRUE(ends_with(r.info().text, t)) << c.key << ": " << r.info().text << " but crossed at " << t;
        ASSERT_EQ(race.mipos, 1) << c.key;
        EXPECT_EQ(r.store.get_text(c.key), t) << c.key;
    }
}

// Restart from the pause menu in the second between the last gate and the
// results: the results must not come up over the new race, and the win stays won.
TEST(RaceEnd, RestartBeforeTheResultsStartsCleanAndKeepsTheWin) {
    EndRun r(mode::countdown, 0, true);
    principal& race = r.race();
    std::vector<std::string> writes;
    r.store.on_write = [&](const std::string& key, const nlohmann::json& v) { writes.push_back(key + "=" + v.dump()); };
    LastGateClock gate(race);
    ASSERT_TRUE(r.run_until([&] { return race.llegue; }, 70.0)) << "checkpoint " << race.currentCheq;
    const std::string won = gate.race_time(race);
    r.press("p");
    ASSERT_EQ(time_scale(), 0);
    r.world->run(0.5);  // the pause menu lights up on real time
    r.tap(*r.scene().find("brestart"));
    ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 7.0)) << "the new countdown reaches go";
    r.world->run(1.0);
    EXPECT_FALSE(race.informacion->get<fx_321>()->texto->active()) << "over the new race: " << r.info().text;
    for (ScreenText* t : {race.hud_right.get(), race.hud_left.get(), race.velo.get()})
        EXPECT_TRUE(t->object().active()) << t->object().name;
    EXPECT_FALSE(r.showing("brestart"));
    EXPECT_FALSE(r.showing("twitter"));
    EXPECT_EQ(writes, std::vector<std::string>{"level1_0=\"" + won + "\""});
}

// The pause button's press guard must not wait on the game clock, which the pause
// stops: the tap that resumes would be swallowed.
TEST(RaceEnd, ThePauseButtonResumesOnItsSecondTap) {
    EndRun r(mode::be_the_first, 0, false);
    principal& race = r.race();
    ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 7.0));
    Object& pause = *r.scene().find("bpausa");
    r.tap(pause);
    ASSERT_EQ(time_scale(), 0);
    r.world->run(0.6);
    r.tap(pause);
    EXPECT_EQ(time_scale(), 1);
    EXPECT_FALSE(audio().paused());
    EXPECT_FLOAT_EQ(race.bpausa->color.a, 0.23f);
    const double t = game_time();
    r.world->run(0.6);
    EXPECT_GT(game_time(), t);
    r.tap(pause);
    EXPECT_EQ(time_scale(), 0) << "and pauses again";
}

// A pause on the results screen stops the clock and the sound and leaves the
// panel as it was: the results text, the lit menu, and Next leading on.
TEST(RaceEnd, PauseAndResumeOnTheResultsKeepTheResults) {
    EndRun r(mode::countdown, 0, true);
    principal& race = r.race();
    ASSERT_TRUE(r.run_until([&] { return race.llegue; }, 70.0)) << "checkpoint " << race.currentCheq;
    r.world->run(2.0);  // results and menu
    const std::string results = r.info().text;
    ASSERT_EQ(results.rfind("good job!", 0), 0u) << results;
    const float overlay = race.elalpha;
    r.press("p");
    EXPECT_EQ(time_scale(), 0);
    EXPECT_TRUE(audio().paused());
    r.world->run(0.6);
    r.press("p");
    EXPECT_EQ(time_scale(), 1);
    EXPECT_FALSE(audio().paused());
    r.world->run(1.0);
    EXPECT_EQ(r.info().text, results);
    EXPECT_TRUE(race.informacion->get<fx_321>()->texto->active());
    EXPECT_TRUE(r.showing("brestart"));
    EXPECT_TRUE(r.showing("boton_esp"));
    EXPECT_FLOAT_EQ(race.elalpha, overlay);
    EXPECT_EQ(race.tboton_esp->text, "Next");
    r.tap(*race.boton_esp);
    EXPECT_EQ(home_static::current_level, 1) << "Next leads to the next level";
}

// ---- taps on a menu button --------------------------------------------------------

namespace {

class Counter : public Behaviour {
    KEL_METHODS(Counter)
public:
    int calls = 0;
    void go() { ++calls; }
    static void describe_methods(MethodTable& t) { t.add("go", &Counter::go); }
};

struct TapFixture {
    TapFixture()
        : world([this](Scene& s) {
              Object& image = s.create("image");
              img = &image.add<ScreenImage>();
              img->position = {0, 0};
              img->pixel_inset = Rect(0, 0, 100, 100);
              target = &s.create("target").add<Counter>();
              button = &s.create("button").add<botones>();
              button->fireButton = img;
              button->objeto = &target->object();
              button->funcion = "go";
          }) {
        input().set_screen_size(1280, 720);
        world.frame();
    }
    // Touch down at `from`, lift at `to` a frame later.
    void tap(Vec2 from, Vec2 to) {
        int f = input().inject_touch_down(from);
        world.frame();
        if (to != from) input().inject_touch_move(f, to);
        world.frame();
        input().inject_touch_up(f);
        world.frame();
    }
    ScreenImage* img = nullptr;
    Counter* target = nullptr;
    botones* button = nullptr;
    test::World world;
};

const Vec2 kOn{50, 50}, kOff{500, 500};

}  // namespace

// A press guards the button for 0.5 s: a second press inside it, a full tap or a
// finger slid onto the button, is swallowed and releases the guard, so the tap
// after it calls again.
TEST(MenuButtonTaps, ASecondTapWithinTheWaitIsSwallowedAndAThirdCallsAgain) {
    struct Case {
        const char* name;
        Vec2 second_from;
        int calls_after_second;
        int calls_after_third;
    };
    const Case cases[] = {
        {"two full taps", kOn, 1, 2},
        {"slid on, then a tap", kOff, 1, 2},
    };
    for (const Case& c : cases) {
        TapFixture f;
        f.tap(kOn, kOn);
        ASSERT_EQ(f.target->calls, 1) << c.name;
        ASSERT_TRUE(f.button->ejecuta_block);
        f.tap(c.second_from, kOn);  // well inside 0.5 s of the first
        EXPECT_EQ(f.target->calls, c.calls_after_second) << c.name;
        f.tap(kOn, kOn);
        EXPECT_EQ(f.target->calls, c.calls_after_third) << c.name;
    }
}

TEST(MenuButtonTaps, ATapInsideTheWaitGetsNoHighlight) {
    TapFixture f;
    Vec3 scale = f.img->object().local_scale();
    f.tap(kOn, kOn);
    int finger = input().inject_touch_down(kOn);
    f.world.frame();
    EXPECT_EQ(f.img->object().local_scale(), scale) << "no highlight while the first press is carried out";
    EXPECT_TRUE(f.button->ejecuta_block) << "the guard holds until the second press is swallowed";
    input().inject_touch_up(finger);
    f.world.frame();
    f.world.run(0.6);
    finger = input().inject_touch_down(kOn);
    f.world.frame();
    EXPECT_EQ(f.img->object().local_scale(), scale * 1.2f) << "after the wait the highlight is back";
    input().inject_touch_up(finger);
    f.world.frame();
}
