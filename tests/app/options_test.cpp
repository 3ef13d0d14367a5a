#include <gtest/gtest.h>

#include "app/app.h"
#include "app/options.h"
#include "support/temp_dir.h"

using namespace kel::app;

TEST(Options, ParsesEveryKindOfFlag) {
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

    ParseResult race = parse_options({"--race", "2:23", "--day", "--autopilot"});
    ASSERT_EQ(race.error, "");
    EXPECT_EQ(race.options.race_mode.value(), 2);
    EXPECT_EQ(race.options.race_level.value(), 23);
    EXPECT_FALSE(race.options.night.value());
    EXPECT_TRUE(race.options.autopilot);
}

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
        {{"--size", "big"}, "--size takes WIDTHxHEIGHT"},
        {{"--size", "10x10"}, "--size takes WIDTHxHEIGHT"},
        {{"--headless=yes"}, "--headless takes no value"},
        {{"scene"}, "unknown option 'scene'"},
        {{"--race", "3:0"}, "mode 3 is not 0, 1 or 2"},
        {{"--race", "1:24"}, "level 24 is not within 0-23"},
        {{"--race", "1"}, "--race takes MODE:LEVEL"},
        {{"--race", "x:y"}, "--race takes MODE:LEVEL"},
        {{"--race", "1:2", "--scene", "testbed"}, "cannot be used together"},
    };
    for (const Case& c : cases) {
        ParseResult r = parse_options(c.args);
        EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
    }
}

TEST(Options, ExitCodes) {
    EXPECT_EQ(main_with_args({"--bogus"}), 2);
    EXPECT_EQ(main_with_args({"--race", "9:0"}), 2);
    EXPECT_EQ(main_with_args({"--help"}), 0);
    kel::test::TempDir dir;
    std::string d = dir.path().string();
    EXPECT_EQ(main_with_args({"--headless", "--data-dir", d, "--scene", "no-such-scene"}), 2);
    EXPECT_EQ(main_with_args({"--headless", "--data-dir", d, "--seconds", "0.2"}), 0);
}
