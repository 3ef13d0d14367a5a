// Player names from other devices and the lobby's count of clients.
#include <gtest/gtest.h>

#include "game/net/lobby.h"

namespace kel::test {
namespace {

TEST(LobbyNames, AreCutToThirteenCharactersWithoutControlsOrMarks) {
    struct Case {
        std::string raw, clean;
    };
    const Case cases[] = {
        {"Guest", "Guest"},
        {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLM"},
        {"a\nb\tc\x01\x7f", "abc"},
        {"<b>Ann</b>", "bAnn/b"},
        {"  Bo  ", "Bo"},
        {"   ", ""},
        {"\xC2\x85Zoe", "Zoe"},                                      // a control outside ASCII
        {"\xFF\xFEok", "ok"},                                        // not UTF-8
        {"\xC3\xA9t\xC3\xA9 \xE5\x90\x8D\xE5\x89\x8D" "abcdefghij", "\xC3\xA9t\xC3\xA9 \xE5\x90\x8D\xE5\x89\x8D" "abcdefg"},
    };
    for (const Case& c : cases) EXPECT_EQ(game::clean_player_name(c.raw), c.clean) << c.raw;
    EXPECT_EQ(game::clients_in_list("host\n"), 0);
    EXPECT_EQ(game::clients_in_list("host\nc1\nc2\n"), 2);
}

}  // namespace
}  // namespace kel::test
