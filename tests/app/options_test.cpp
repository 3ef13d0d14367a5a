/*
 * Checks command line parsing, the exit codes and that headless runs end by themselves. The
 * parsing tests call parse_options directly and read an error string that is empty on success,
 * while the exit code test goes through main_with_args. The last test registers its own scenes,
 * runs the app inside this process and reads the JSON lines it prints. Game state is static and
 * outlives a run, so that test resets it before and after each one.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "app/app.h"
#include "app/options.h"
#include "content/race/test_track.h"
#include "engine/core/clock.h"
#include "engine/core/scene.h"
#include "engine/platform/system.h"
#include "game/race/principal.h"
#include "game/state/shared_state.h"
#include "support/temp_dir.h"

using namespace kel::app;

TEST(Options, ParsesEveryKindOfFlag) {
    // Both spellings of a value are mixed here on purpose: "--seconds=2.5" in one argument, the
    // others as two.
    ParseResult r = parse_options({"--headless", "--scene", "physics-lab", "--seconds=2.5", "--seed", "42",
                                   "--data-dir", "/tmp/x", "--size", "800x600", "--screenshot", "a.png"});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.options.headless);
    EXPECT_EQ(r.options.scene, "physics-lab");
    EXPECT_DOUBLE_EQ(r.options.seconds, 2.5);
    EXPECT_EQ(r.options.seed.value(), 42u);
    EXPECT_EQ(r.options.data_dir, "/tmp/x");
    EXPECT_EQ(r.options.width, 800);
    EXPECT_EQ(r.options.height, 600);
    EXPECT_EQ(r.options.screenshot, "a.png");

    // "2:23" must split into mode 2 and level 23, the highest level accepted.
    ParseResult race = parse_options({"--race", "2:23", "--day", "--autopilot", "--police", "2.5", "--drive-script",
                                      "rams.txt", "--fixed-frames", "--no-frame-cap"});
    ASSERT_EQ(race.error, "");
    EXPECT_EQ(race.options.drive_script, "rams.txt");
    EXPECT_TRUE(race.options.fixed_frames);
    EXPECT_TRUE(race.options.no_frame_cap);
    EXPECT_DOUBLE_EQ(race.options.police.value(), 2.5);
    EXPECT_EQ(race.options.race_mode.value(), 2);
    EXPECT_EQ(race.options.race_level.value(), 23);
    // --day stores an explicit false, which differs from night being left unset; value() would
    // throw on an unset one.
    EXPECT_FALSE(race.options.night.value());
    EXPECT_TRUE(race.options.autopilot);
}

TEST(Options, LanPlayTakesAHostOrAJoinWithAnOptionalAddress) {
    ParseResult h = parse_options({"--host", "--players", "3", "--race", "3:5", "--port", "4000", "--lan-broadcast",
                                   "10.0.0.255:5000"});
    ASSERT_EQ(h.error, "");
    EXPECT_TRUE(h.options.host);
    EXPECT_EQ(h.options.players, 3);
    EXPECT_EQ(h.options.race_level, 5);
    EXPECT_EQ(h.options.port, 4000);
    EXPECT_EQ(h.options.lan_broadcast, "10.0.0.255:5000");
    // join is optional text: unset here, set but empty for a bare --join, and set to the address
    // when one follows.
    EXPECT_FALSE(h.options.join);

    // The flag after --join must be read as an option of its own, not swallowed as the address.
    ParseResult any = parse_options({"--join", "--headless"});  // no address: the first host heard
    ASSERT_EQ(any.error, "");
    EXPECT_EQ(any.options.join, "");
    EXPECT_TRUE(any.options.headless);
    ParseResult at = parse_options({"--join", "127.0.0.1"});
    ASSERT_EQ(at.error, "");
    EXPECT_EQ(at.options.join, "127.0.0.1");
}

// Each case names a fragment of the expected message, so the wording around it may change without
// breaking the test.
TEST(Options, BadCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* error_part;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--seconds"}, "--seconds needs a value"},
        {{"--seconds", "soon"}, "--seconds takes a number"},
        {{"--seconds", "-1"}, "--seconds takes a number"},
        {{"--seed", "1.5"}, "--seed takes a whole number"},
        {{"--police", "-2"}, "--police takes a number of seconds"},
        // A run or a timer that never ends.
        {{"--seconds", "nan"}, "--seconds takes a number"},
        {{"--seconds", "inf"}, "--seconds takes a number"},
        {{"--seconds=infinity"}, "--seconds takes a number"},
        {{"--police", "nan"}, "--police takes a number of seconds"},
        {{"--police", "inf"}, "--police takes a number of seconds"},
        {{"--size", "big"}, "--size takes WIDTHxHEIGHT"},
        {{"--size", "10x10"}, "--size takes WIDTHxHEIGHT"},
        {{"--headless=yes"}, "--headless takes no value"},
        {{"scene"}, "unknown option 'scene'"},
        {{"--race", "4:0"}, "mode 4 is not 0, 1, 2 or 3"},
        {{"--race", "3:0"}, "--race 3 needs --host or --join"},
        {{"--host", "--race", "2:0"}, "--race 3:LEVEL"},
        {{"--host", "--join"}, "cannot be used together"},
        {{"--join", "--scene", "testbed"}, "start at the menu"},
        {{"--players", "5"}, "--players takes 2, 3 or 4"},
        {{"--port", "0"}, "--port takes a port number"},
        {{"--port", "70000"}, "--port takes a port number"},
        {{"--lan-broadcast", "10.0.0.255:x"}, "--lan-broadcast takes ADDRESS"},
        {{"--race", "1:24"}, "level 24 is not within 0-23"},
        {{"--race", "1"}, "--race takes MODE:LEVEL"},
        {{"--race", "x:y"}, "--race takes MODE:LEVEL"},
        {{"--race", "1:2", "--scene", "testbed"}, "cannot be used together"},
        // A replay brings its own race; the car must not get a second driver.
        {{"--replay", "r.kelreplay", "--autopilot"}, "leave out --autopilot"},
        {{"--replay", "r.kelreplay", "--race", "1:0"}, "leave out --race"},
        {{"--replay", "r.kelreplay", "--seed", "3"}, "leave out --seed"},
        {{"--replay", "r.kelreplay", "--day"}, "leave out --day"},
        {{"--host", "--record", "r.kelreplay"}, "a LAN race cannot be recorded"},
        {{"--record"}, "--record needs a value"},
    };
    for (const Case& c : cases) {
        ParseResult r = parse_options(c.args);
        // A command line that is wrongly accepted leaves the error empty, so the fragment is not
        // found and the case fails too.
        EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
    }
}

TEST(Options, ExitCodes) {
    // Exit code 2 stands for a command line that cannot be used, 0 for help and for a run that
    // finished. The unknown scene also gives 2, although its option is well formed.
    EXPECT_EQ(main_with_args({"--bogus"}), 2);
    EXPECT_EQ(main_with_args({"--race", "9:0"}), 2);
    EXPECT_EQ(main_with_args({"--headless", "--seconds", "nan"}), 2);
    EXPECT_EQ(main_with_args({"--help"}), 0);
    // The runs below get past parsing, so they are given a temporary data directory.
    kel::test::TempDir dir;
    std::string d = dir.path().string();
    EXPECT_EQ(main_with_args({"--headless", "--data-dir", d, "--scene", "no-such-scene"}), 2);
    EXPECT_EQ(main_with_args({"--headless", "--data-dir", d, "--seconds", "0.2"}), 0);
}

// ---- headless runs end by themselves -------------------------------------------

namespace {

// The event lines of a headless run.
std::vector<nlohmann::json> headless_events(Options o) {
    // Runs the app in this process with stdout captured, then keeps the lines that begin with a
    // brace and parses them as JSON. Other output is skipped, but a broken event line makes parse
    // throw and fails the test.
    kel::test::TempDir dir;
    o.headless = true;
    o.data_dir = dir.path().string();
    testing::internal::CaptureStdout();
    int code = run(o);
    std::string out = testing::internal::GetCapturedStdout();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_EQ(code, 0);
    std::vector<nlohmann::json> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == '{') events.push_back(nlohmann::json::parse(line));
    return events;
}

// Sends the opponents over the line a few seconds into the race, as their driving would.
class FinishOpponents : public kel::Behaviour {
public:
    // Waits for the race to begin, notes that moment once, and 3 game seconds later sends
    // "termine" to the cars still present. The scene must hold a "zzMain" object, since the result
    // of find is used unchecked.
    void update() override {
        auto* race = scene().find("zzMain")->get<kel::game::principal>();
        if (done_ || !race->comienza) return;
        if (since_ < 0) since_ = kel::game_time();
        if (kel::game_time() - since_ < 3) return;
        for (auto& car : race->robotcar)
            if (car) car->send("termine");
        done_ = true;
    }

private:
    // Negative means the race has not been seen running yet; game time 0 is a valid start.
    double since_ = -1;
    bool done_ = false;
};

// Quits a run that would otherwise go on for ever, so a missing limit fails the
// test instead of hanging it.
class Backstop : public kel::Behaviour {
public:
    void update() override {
        // 700 lies above the 600.1 s the test accepts for the built-in limit, so a working limit
        // ends the run before this does.
        if (kel::clock().real_time - began_ > 700) kel::system::quit();
    }

private:
    // Taken when the component is made, so time spent by earlier runs does not count.
    double began_ = kel::clock().real_time;
};

}  // namespace

// Runs two scenes without a --seconds value and checks the reason and time given in the timeout
// event. One has nothing that could end; the other is a race whose opponents finish while the
// player's car is left alone.
TEST(Headless, RunsWithoutSecondsEndWithATimeout) {
    kel::SceneRegistry::add("headless-empty", [](kel::Scene& s) { s.create("backstop").add<Backstop>(); });
    kel::SceneRegistry::add("headless-race-left", [](kel::Scene& s) {
        kel::content::build_test_track(s);
        s.create("finisher").add<FinishOpponents>();
        s.create("backstop").add<Backstop>();
    });
    struct Case {
        const char* scene;
        int mode;
        const char* reason;
        double from, to;  // simulated seconds it ends within
        bool race;        // a race still running: where the player got to
    };
    // A scene where nothing ends runs to the limit; Be the First with every
    // opponent home and nobody at the player's wheel ends as soon as they are.
    const Case cases[] = {
        {"headless-empty", kel::game::mode::free_drive, "limit", 599.9, 600.1, false},
        {"headless-race-left", kel::game::mode::be_the_first, "idle", 8, 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        // The reset must come before the mode is set, or it would wipe the choice; the second
        // reset, after the run, keeps the mode from leaking into later tests.
        kel::game::home_static::reset_to_process_start();
        kel::game::home_static::tipo_juego = c.mode;
        Options o;
        o.scene = c.scene;
        std::vector<nlohmann::json> events = headless_events(o);
        kel::game::home_static::reset_to_process_start();
        // Guards the index below: with fewer than two events, size() - 2 would wrap round to a
        // huge number.
        ASSERT_GE(events.size(), 2u);
        const nlohmann::json& timeout = events[events.size() - 2];
        EXPECT_EQ(timeout.value("event", ""), "timeout");
        EXPECT_EQ(timeout.value("reason", ""), c.reason);
        EXPECT_GE(timeout.value("seconds", 0.0), c.from);
        EXPECT_LE(timeout.value("seconds", 0.0), c.to);
        // The checkpoint fields belong to a race still in progress, so the empty scene must not
        // report them.
        EXPECT_EQ(timeout.contains("checkpoint"), c.race);
        if (c.race) {
            EXPECT_EQ(timeout.value("checkpoints", 0), 4);
        }
        EXPECT_EQ(events.back().value("event", ""), "perf") << "the run's figures come last";
        // Where the frames' time went, largest part first.
        const auto& split = events.back()["split_ms"];
        ASSERT_TRUE(split.is_array() && !split.empty());
        // Entries are arrays with the time at index 1. Comparing the first with the last is a
        // light check of the order; the ones between are not looked at.
        EXPECT_GE(split[0][1].get<double>(), split.back()[1].get<double>());
    }
}
