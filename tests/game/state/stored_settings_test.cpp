/*
 * Checks how stored settings become the process-wide choices in home_static, and how the handlers
 * and helpers write them back. The fixture resets those statics and installs an in-memory store
 * before each test, because statics outlive a test and the act_ handlers are given no store.
 * Calling h::reset_to_process_start and then load_menu_state again on the same store plays the
 * part of a new launch. load_menu_state serves the menu and read_stored_choices a race started
 * directly, so several tests put both through the same values.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/core/log.h"
#include "game/state/stored_settings.h"
#include "support/temp_dir.h"

using namespace kel;
using namespace kel::game;
using h = home_static;

namespace {
class StoredSettings : public ::testing::Test {
protected:
    void SetUp() override {
        h::reset_to_process_start();
        install_settings(&store);
    }
    void TearDown() override {
        install_settings(nullptr);
        // A test's hooks may capture its locals by reference, so they must not outlive it.
        SettingsSwitches::refresh = nullptr;
        SettingsSwitches::menu_music = nullptr;
    }
    // The stored name is what marks a returning player: a first run stores these six switches as
    // well, but no name. Tests override single keys after calling this.
    void returning_player() {
        store.set_text("Player_Name", "Ana");
        for (const char* k : {"sound_fx", "musica", "unidades", "sombras", "force_sombras", "auto_rotate"})
            store.set_int(k, 1);
    }
    SettingsStore store;  // in memory
};
}  // namespace

TEST_F(StoredSettings, FreshInstallIsAFirstRunAndStaysOneUntilTheGarage) {
    // The first pass writes the defaults and the second finds them stored. Both must still count
    // as a first run.
    for (int launch = 0; launch < 2; ++launch) {
        h::reset_to_process_start();
        MenuStartState s = load_menu_state(store);
        EXPECT_TRUE(s.primera_vez);
        EXPECT_EQ(h::stringToEdit, "Guest");
        EXPECT_EQ(h::tipo_juego, 0);
        EXPECT_EQ(h::current_carro, 0);
        EXPECT_EQ(h::current_level, 0);
        EXPECT_TRUE(h::unidades);  // miles per hour
        // The first launch keeps the process-start value; later ones load the stored 1.
        EXPECT_EQ(h::force_sombras, launch == 1);
        EXPECT_EQ(h::current_color, Color(0, 0, 0, 0));
        EXPECT_EQ(s.brate, 0);
        // A first run does not count towards the rating prompt; if it did, the second pass would
        // read 1 or more.
        EXPECT_EQ(store.get_int("rate"), 0);
        EXPECT_EQ(store.get_int("sentido_mundo"), 1);
        for (const char* k : {"sound_fx", "musica", "unidades", "sombras", "force_sombras", "auto_rotate"})
            EXPECT_EQ(store.get_int(k), 1) << k;
        // Storing the default "Guest" here would turn the next launch into a returning player's.
        EXPECT_FALSE(store.has("Player_Name"));
    }
}

TEST_F(StoredSettings, FirstRunKeepsASwitchThePlayerAlreadyTurnedOff) {
    load_menu_state(store);
    // The handler writes through the installed store, which is this fixture's. No refresh or
    // menu_music hook is set, so it has to work without them.
    act_musica(0);  // music off before the garage was ever left
    // Drops the value the handler left in h::musica, so the one checked below has to come from the
    // store.
    h::reset_to_process_start();
    load_menu_state(store);  // the next launch is again a first run
    EXPECT_FALSE(h::musica);
    EXPECT_EQ(store.get_int("musica"), 0);
    EXPECT_TRUE(h::sound_fx);
}

TEST_F(StoredSettings, ReturningPlayerLoadsEverything) {
    returning_player();
    store.set_int("current_carro", 4);
    store.set_float("red", 0.5f);
    store.set_float("green", 0.25f);
    store.set_float("blue", 1.0f);
    store.set_int("current_level", 7);
    store.set_int("tipo_juego", 2);
    store.set_int("sentido_mundo", -1);
    store.set_int("unidades", 2);  // anything but 1 is off
    store.set_int("sombras", 0);
    MenuStartState s = load_menu_state(store);
    EXPECT_FALSE(s.primera_vez);
    EXPECT_EQ(h::stringToEdit, "Ana");
    EXPECT_EQ(h::current_carro, 4);
    EXPECT_EQ(h::current_color, Color(0.5f, 0.25f, 1.0f, 1.0f));  // alpha always 1
    EXPECT_EQ(h::current_level, 7);
    EXPECT_EQ(h::tipo_juego, 2);
    EXPECT_FALSE(h::unidades);
    EXPECT_FALSE(h::sombras);
    EXPECT_TRUE(h::force_sombras);
    EXPECT_EQ(s.sentido_mundo, -1);
    EXPECT_FALSE(h::denoche);  // −1 selects the day city
    EXPECT_STREQ(city_scene(h::denoche), "c1dia1");
}

// A garage never left with a paint stores no colour: the car keeps its own paint.
TEST_F(StoredSettings, NoStoredColourReadsAsUnpainted) {
    returning_player();
    for (bool menu : {true, false}) {
        // Starts from opaque white, so a reader that merely leaves the colour alone when no key is
        // stored fails the check.
        h::current_color = Color(1, 1, 1, 1);
        if (menu)
            load_menu_state(store);
        else
            read_stored_choices(store);
        EXPECT_EQ(h::current_color.a, 0) << (menu ? "menu" : "race");
    }
}

TEST_F(StoredSettings, NightOrientationKeepsTheNightCity) {
    returning_player();
    store.set_int("sentido_mundo", 1);
    load_menu_state(store);
    EXPECT_TRUE(h::denoche);
    EXPECT_STREQ(city_scene(h::denoche), "c1noche9");
    float sentido = 1;
    // sentido is passed by reference and comes back as -1 for day. store_orientation then takes
    // that number, so the two calls belong in this order.
    set_night(false, sentido);
    EXPECT_EQ(sentido, -1);
    EXPECT_FALSE(h::denoche);
    store_orientation(store, sentido);
    EXPECT_EQ(store.get_int("sentido_mundo"), -1);
}

TEST_F(StoredSettings, RatingCounter) {
    returning_player();
    // Loading adds one for a returning player: 5 becomes 6, in the returned state and in the store
    // alike, and 6 is where the prompt falls due.
    store.set_int("rate", 5);
    MenuStartState s = load_menu_state(store);
    EXPECT_EQ(s.brate, 6);
    EXPECT_EQ(store.get_int("rate"), 6);
    EXPECT_TRUE(rating_prompt_due(s.brate));
    EXPECT_FALSE(rating_prompt_due(5));

    // Sets brate to -1 through its reference and stores it. The next load must leave -1 as it is,
    // since adding one would give 0 and start the count again.
    rate_now(store, s.brate);
    EXPECT_EQ(s.brate, -1);
    s = load_menu_state(store);
    EXPECT_EQ(s.brate, -1);  // never counted again
    EXPECT_EQ(store.get_int("rate"), -1);
    EXPECT_FALSE(rating_prompt_due(s.brate));
}

TEST_F(StoredSettings, SwitchHandlersStoreSetAndRefresh) {
    int refreshed = 0;
    std::vector<bool> music;
    SettingsSwitches::refresh = [&] { ++refreshed; };
    SettingsSwitches::menu_music = [&](bool on) { music.push_back(on); };
    act_sound_fx(0);
    act_unidades(0);
    act_auto_rotate(0);
    // One call sets both shadow flags. force_sombras is false at process start, so the true
    // checked below comes from here.
    act_sombras(1);
    act_musica(0);
    act_musica(1);
    EXPECT_FALSE(h::sound_fx);
    EXPECT_FALSE(h::unidades);
    EXPECT_FALSE(h::auto_rotate);
    EXPECT_TRUE(h::sombras);
    EXPECT_TRUE(h::force_sombras);
    EXPECT_EQ(store.get_int("force_sombras"), 1);
    EXPECT_EQ(store.get_int("sound_fx"), 0);
    // Six handler calls, one refresh each; the music hook hears just the two act_musica calls.
    EXPECT_EQ(refreshed, 6);
    EXPECT_EQ(music, (std::vector<bool>{false, true}));
}

TEST_F(StoredSettings, LevelLocksAndTheLevelMenuEntry) {
    EXPECT_EQ(level_key(2, 0), "level2_0");
    EXPECT_EQ(level_key(1, 11), "level1_11");
    // Wins indices 0 to 4 of mode 2. Index 5 is then open because 4 is won, while 6 stays locked
    // because 5 is not.
    for (int j = 0; j <= 4; ++j) store_win(store, 2, j, "00:30:1");

    struct Case {
        int mode, level;
        bool locked;
    };
    const Case cases[] = {
        {2, 0, false}, {2, 5, false}, {2, 6, true},  {2, 23, true},
        {1, 0, false}, {1, 1, true},  {1, 5, true},  // progress is per mode
        {3, 9, false}, {0, 9, false},                // network and free drive never lock
    };
    for (const Case& c : cases)
        EXPECT_EQ(level_locked(store, c.mode, c.level), c.locked) << c.mode << ":" << c.level;
    // Asked for level 0, the menu opens at 5, one past the last win.
    EXPECT_EQ(level_menu_entry(store, 2, 0), 5);
    EXPECT_EQ(level_menu_entry(store, 1, 3), 3);  // nothing won: unchanged
    EXPECT_EQ(level_menu_entry(store, 0, 9), 9);
    // Labels count from 1 while levels count from 0, so index 5 reads "Track 6".
    EXPECT_EQ(level_panel_label(store, 2, 5), "Track 6");
    EXPECT_EQ(level_panel_label(store, 2, 6), "Track 7\nLocked");
}

TEST_F(StoredSettings, OnlyTheFifthLevelWon) {
    store_win(store, 2, 4, "01:00:0");
    // A lock looks at the level just before, not at the level itself: index 4 is won yet locked,
    // because 3 is not won. Index 5 is open despite the gap, and the menu entry goes by the
    // highest win.
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(level_locked(store, 2, n)) << n;
    EXPECT_FALSE(level_locked(store, 2, 5));
    EXPECT_EQ(level_menu_entry(store, 2, 0), 5);
}

// A hand-edited or foreign file may hold any number: an index outside its list
// falls back to the first entry (and says so) instead of leaving the race empty.
TEST_F(StoredSettings, OutOfRangeIndicesFallBackToTheFirstWithALogLine) {
    struct Case {
        const char* key;
        nlohmann::json stored;
    };
    // 7, 24 and 4 are the first values past the valid ends 6, 23 and 3. 2147483648 is one more
    // than a 32-bit int holds, so it must not wrap into a negative or valid index. Text in place
    // of a number is treated like a bad index.
    const Case cases[] = {
        {"current_carro", 99},         {"current_carro", -1},    {"current_carro", 2147483648LL},
        {"current_carro", 7},          {"current_level", 24},    {"current_level", -1},
        {"tipo_juego", 4},             {"tipo_juego", -3},       {"current_carro", "two"},
    };
    auto read = [](const char* key) {
        if (std::string(key) == "current_carro") return h::current_carro;
        if (std::string(key) == "current_level") return h::current_level;
        return h::tipo_juego;
    };
    for (const Case& c : cases) {
        for (bool menu : {true, false}) {
            test::TempDir dir;
            {
                // Written straight to disk, because the cases hold text and a number too big for
                // an int.
                nlohmann::json file = {{"Player_Name", "Ana"}, {c.key, c.stored}};
                std::ofstream(dir / "settings.json") << file.dump();
            }
            SettingsStore from_file(dir / "settings.json");
            h::reset_to_process_start();
            // 5 is neither the fallback nor a bad index, so reading 0 afterwards proves that the
            // loader wrote it.
            h::current_carro = h::current_level = h::tipo_juego = 5;
            // Cleared after the store has opened its file, so the count of one covers the loader
            // alone. The keys absent from the file must add no line of their own.
            log::clear_history();
            if (menu)
                load_menu_state(from_file);
            else if (std::string(c.key) != "current_carro")
                continue;  // a race from the command line reads only the car
            else
                read_stored_choices(from_file);
            EXPECT_EQ(read(c.key), 0) << c.key << " " << c.stored.dump() << (menu ? " menu" : " race");
            EXPECT_EQ(log::count_containing("out of range"), 1) << c.key << " " << c.stored.dump();
        }
    }
    // In range stays, without a word.
    returning_player();
    store.set_int("current_carro", 6);
    store.set_int("current_level", 23);
    store.set_int("tipo_juego", 3);
    log::clear_history();
    load_menu_state(store);
    EXPECT_EQ(h::current_carro, 6);
    EXPECT_EQ(h::current_level, 23);
    EXPECT_EQ(h::tipo_juego, 3);
    EXPECT_EQ(log::count_containing("out of range"), 0);
}

TEST_F(StoredSettings, AStoredNameIsCutToThirteenCharactersOnReading) {
    struct Case {
        std::string stored, read;
    };
    // In UTF-8 the cut name is 13 characters but 16 bytes, as ë, Å and ö take two each. A cut at
    // 13 bytes would lose the end of it. The last case is exactly 13 long and must stay whole.
    const Case cases[] = {
        {std::string(1 << 20, 'x'), std::string(13, 'x')},
        {"Zoë Ångström-Øst", "Zoë Ångström-"},  // cut by characters, not bytes
        {"Thirteen char", "Thirteen char"},
    };
    for (const Case& c : cases) {
        store.set_text("Player_Name", c.stored);
        load_menu_state(store);
        EXPECT_EQ(h::stringToEdit, c.read);
        // Emptied so that the second reader cannot pass on what the first one left.
        h::stringToEdit.clear();
        read_stored_choices(store);
        EXPECT_EQ(h::stringToEdit, c.read);
    }
}

// Colour components outside 0…1 are clamped, not passed on to the paint.
TEST_F(StoredSettings, StoredColourIsClampedToItsRange) {
    returning_player();
    // 7 becomes 1, -2 becomes 0 and 0.5 stays, so each component is clamped by itself rather than
    // the colour being scaled.
    store.set_float("red", 7.0f);
    store.set_float("green", -2.0f);
    store.set_float("blue", 0.5f);
    load_menu_state(store);
    EXPECT_EQ(h::current_color, Color(1, 0, 0.5f, 1));
}
