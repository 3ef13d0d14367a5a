#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/options.h"
#include "app/race_recording.h"

namespace kel::app {
namespace {

// A replay from another release is refused before anything of it is used: the
// same inputs may drive a different race there.
TEST(ReplaySetup, OnlyThisReleasesReplaysAreTaken) {
    const nlohmann::json ours = {{"game", KEL_GAME_VERSION}, {"width", 640}, {"height", 360}, {"tilt_keys", false}};
    struct Case {
        const char* what;
        nlohmann::json game;
        const char* says;
    };
    const Case cases[] = {
        {"an older release", "0.0", "recorded by Kelvora 0.0; this is Kelvora " KEL_GAME_VERSION},
        {"no release named", nullptr, "recorded by Kelvora of an unknown release"},
        {"a number, not a name", 1, "recorded by Kelvora of an unknown release"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json s = ours;
        if (c.game.is_null()) s.erase("game");
        else s["game"] = c.game;
        Options o;
        std::string error;
        EXPECT_FALSE(apply_setup_options(s, o, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(o.width, Options().width);  // nothing of it applied
    }
    Options o;
    std::string error;
    EXPECT_TRUE(apply_setup_options(ours, o, error)) << error;
    EXPECT_EQ(o.width, 640);
}

}  // namespace
}  // namespace kel::app
