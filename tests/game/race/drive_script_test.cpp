// The scripted driver's file: what reads, what is refused and why.
#include <gtest/gtest.h>

#include "game/race/drive_script.h"

using namespace kel::game;

// Feeds short texts to parse_drive_script, which turns lines of a length in seconds and key names
// into steps, or returns none and puts the reason in the error string.
TEST(DriveScript, ReadsStepsAndRefusesWhatItCannotDrive) {
    std::string error;
    auto steps = parse_drive_script("# ram the wall\n8 up\n\n0.5 up left  # swerve\n2\n1e1 down space\n", error);
    ASSERT_EQ(error, "");
    // Six lines make four steps: the comment line and the blank one are skipped, and a comment
    // after the keys is cut off.
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[1].seconds, 0.5);
    EXPECT_EQ(steps[1].keys, (std::vector<std::string>{"up", "left"}));
    EXPECT_TRUE(steps[2].keys.empty()) << "coasting";
    EXPECT_EQ(steps[3].seconds, 10);

    struct Case {
        const char* text;
        const char* error;
    } bad[] = {
        {"", "no steps"},
        {"# only a comment\n", "no steps"},
        {"up 3\n", "line 1: 'up' is not a length in seconds above 0"},
        {"1 up\n0 up\n", "line 2: '0' is not a length in seconds above 0"},
        {"-2 up\n", "line 1: '-2' is not a length in seconds above 0"},
        {"nan up\n", "line 1: 'nan' is not a length in seconds above 0"},
        {"inf up\n", "line 1: 'inf' is not a length in seconds above 0"},
        {"2s up\n", "line 1: '2s' is not a length in seconds above 0"},
        {"2 up jump\n", "line 1: 'jump' is not one of up, down, left, right, space"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        // The first two rows expect the same message, so one left over from the first could pass
        // for the second's.
        error.clear();
        EXPECT_TRUE(parse_drive_script(c.text, error).empty());
        EXPECT_EQ(error, c.error);
    }
}
