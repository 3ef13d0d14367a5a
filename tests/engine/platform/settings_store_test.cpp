#include <gtest/gtest.h>

#include <fstream>

#include "engine/core/log.h"
#include "engine/platform/settings_store.h"
#include "support/temp_dir.h"

using namespace kel;
namespace fs = std::filesystem;

namespace {
std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_file(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }
int files_starting_with(const fs::path& dir, const std::string& prefix) {
    int n = 0;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
}
}  // namespace

TEST(SettingsStore, RoundTripOfEveryKindAndAbsentKeys) {
    test::TempDir dir;
    fs::path file = dir / "settings.json";
    {
        SettingsStore s(file);
        EXPECT_EQ(s.get_int("rate"), 0);
        EXPECT_EQ(s.get_float("red"), 0.0f);
        EXPECT_EQ(s.get_text("Player_Name"), "");
        s.set_int("rate", -1);
        s.set_float("red", 0.25f);
        s.set_text("Player_Name", "Zoë \"quoted\"");
        s.set_text("level2_0", "01:02:3");
        EXPECT_TRUE(s.flush());
    }
    SettingsStore again(file);
    EXPECT_EQ(again.get_int("rate"), -1);
    EXPECT_FLOAT_EQ(again.get_float("red"), 0.25f);
    EXPECT_EQ(again.get_text("Player_Name"), "Zoë \"quoted\"");
    EXPECT_EQ(again.get_text("level2_0"), "01:02:3");
    // A key read as the wrong kind reads as absent.
    EXPECT_EQ(again.get_int("Player_Name"), 0);
    EXPECT_EQ(again.get_text("rate"), "");
}

TEST(SettingsStore, DamagedFileIsKeptAsideAndTheGameStartsOnDefaults) {
    const char* damaged[] = {"{\"rate\": 3,", "[1, 2, 3]", "\x01\x02 not json", ""};
    for (const char* content : damaged) {
        test::TempDir dir;
        fs::path file = dir / "settings.json";
        write_file(file, content);
        log::clear_history();
        SettingsStore s(file);
        EXPECT_EQ(s.get_int("rate"), 0) << content;
        EXPECT_EQ(files_starting_with(dir.path(), "settings.json.damaged-"), 1) << content;
        EXPECT_EQ(log::count_containing("kept as"), 1) << content;
        // Writing afterwards makes a good file; the damaged copy stays.
        s.set_int("rate", 1);
        ASSERT_TRUE(s.flush());
        EXPECT_EQ(SettingsStore(file).get_int("rate"), 1);
        EXPECT_EQ(files_starting_with(dir.path(), "settings.json.damaged-"), 1);
    }
}

TEST(SettingsStore, AnInterruptedWriteLeavesThePreviousFileIntact) {
    test::TempDir dir;
    fs::path file = dir / "settings.json";
    {
        SettingsStore s(file);
        s.set_text("Player_Name", "Ana");
        ASSERT_TRUE(s.flush());
    }
    std::string good = read_file(file);
    // A crash after writing the temporary file and before the rename.
    write_file(dir / "settings.json.tmp", "{\"Player_Name\": \"Half");
    SettingsStore s(file);
    EXPECT_EQ(s.get_text("Player_Name"), "Ana");
    EXPECT_EQ(read_file(file), good);
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

TEST(SettingsStore, UnwritableDirectoryFailsWithAnErrorAndKeepsTheValues) {
    test::TempDir dir;
    fs::path blocker = dir / "not-a-dir";
    write_file(blocker, "x");
    log::clear_history();
    SettingsStore s(blocker / "settings.json");
    s.set_int("rate", 2);
    EXPECT_FALSE(s.flush());
    EXPECT_TRUE(s.dirty());
    EXPECT_EQ(s.get_int("rate"), 2);
    EXPECT_GE(log::count_containing("cannot write settings"), 1);
}

TEST(SettingsStore, EveryWriteIsReported) {
    SettingsStore s;
    std::vector<std::string> seen;
    s.on_write = [&](const std::string& k, const nlohmann::json& v) { seen.push_back(k + "=" + v.dump()); };
    s.set_int("rate", 6);
    s.set_text("level1_0", "00:41:2");
    EXPECT_EQ(seen, (std::vector<std::string>{"rate=6", "level1_0=\"00:41:2\""}));
}

// A file edited by hand (or written by another tool) may hold 1.0 where the game
// wrote 1: a number reads as the kind asked for when it holds an exact value of it.
TEST(SettingsStore, NumbersReadAsTheKindAskedForWhenTheyHoldItExactly) {
    struct Case {
        const char* json;  // the value as the file holds it
        int as_int;        // read with fallback -7
        float as_float;    // read with fallback -7
    };
    const Case cases[] = {
        {"1", 1, 1.0f},
        {"1.0", 1, 1.0f},
        {"-1.0", -1, -1.0f},
        {"0.0", 0, 0.0f},
        {"1e2", 100, 100.0f},
        {"1.5", -7, 1.5f},
        {"-0.25", -7, -0.25f},
        {"4294967297", -7, 4294967297.0f},    // beyond an int
        {"3000000000.0", -7, 3000000000.0f},  // likewise, written as a float
        {"1e300", -7, -7.0f},                 // beyond a float
        {"\"1\"", -7, -7.0f},                 // text stays text
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        fs::path file = dir / "settings.json";
        write_file(file, std::string("{\"sound_fx\": ") + c.json + "}");
        SettingsStore s(file);
        EXPECT_EQ(s.get_int("sound_fx", -7), c.as_int) << c.json;
        EXPECT_FLOAT_EQ(s.get_float("sound_fx", -7.0f), c.as_float) << c.json;
    }
}
