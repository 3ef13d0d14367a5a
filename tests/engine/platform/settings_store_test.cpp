#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "engine/core/log.h"
#include "engine/platform/settings_store.h"
#include "support/temp_dir.h"

using namespace kel;
namespace fs = std::filesystem;

namespace {
using test::read_file;
using test::write_file;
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

namespace {
int damaged_copies(const fs::path& dir) { return files_starting_with(dir, "settings.json.damaged-"); }
bool running_as_root() { return ::geteuid() == 0; }

// Makes one kind of file operation fail with an errno, counting the calls.
struct Fault {
    SettingsStore::FileOp op;
    int err;
    int calls = 0;
    Fault(SettingsStore::FileOp o, int e) : op(o), err(e) {
        SettingsStore::fault_for_test = [this](SettingsStore::FileOp asked) {
            if (asked != op) return 0;
            ++calls;
            return err;
        };
    }
    ~Fault() { SettingsStore::fault_for_test = nullptr; }
};
}  // namespace

// A FIFO would block the open for ever and a device would never end: only a
// regular file of sane size is read; anything else is set aside like a damaged one.
TEST(SettingsStore, OnlyARegularFileOfSaneSizeIsRead) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }},
        {"link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
        {"directory", [](const fs::path& f) { fs::create_directory(f); }},
        {"17 MB file", [](const fs::path& f) {
             write_file(f, "{\"rate\": 3}");
             fs::resize_file(f, (17u << 20));
         }},
        {"nested 100000 deep", [](const fs::path& f) {
             write_file(f, "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
         }},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        fs::path file = dir / "settings.json";
        c.make(file);
        log::clear_history();
        SettingsStore s(file);
        EXPECT_EQ(s.get_int("rate"), 0) << c.what;
        EXPECT_EQ(s.problem(), StoreProblem::none) << c.what;
        EXPECT_EQ(damaged_copies(dir.path()), 1) << c.what;
        EXPECT_EQ(log::count_containing("kept as"), 1) << c.what;
        s.set_int("rate", 1);
        ASSERT_TRUE(s.flush()) << c.what;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << c.what;
        EXPECT_EQ(SettingsStore(file).get_int("rate"), 1) << c.what;
    }
    EXPECT_TRUE(fs::exists("/dev/zero"));
}

// A file that cannot be read may still hold the player's progress: it stays where
// it is, untouched by a won race, and the game plays on defaults in memory.
// Root reads any file, so the refusal comes through the test seam; a real
// unreadable file is added when not running as root.
TEST(SettingsStore, UnreadableFileIsLeftWhereItIsAndNeverWrittenOver) {
    using Op = SettingsStore::FileOp;
    struct Case {
        const char* what;
        Op op;
        int err;
        bool real_chmod;
    };
    std::vector<Case> cases = {{"open refused", Op::open_read, EACCES, false},
                               {"I/O error", Op::read, EIO, false}};
    if (!running_as_root()) cases.push_back({"mode 000", Op::open_read, 0, true});
    const std::string kept = "{\"Player_Name\": \"Ana\", \"level2_0\": \"01:00:0\"}";
    for (const Case& c : cases) {
        test::TempDir dir;
        fs::path file = dir / "settings.json";
        write_file(file, kept);
        if (c.real_chmod) fs::permissions(file, fs::perms::none);
        log::clear_history();
        {
            std::optional<Fault> fault;
            if (!c.real_chmod) fault.emplace(c.op, c.err);
            SettingsStore s(file);
            fault.reset();
            EXPECT_EQ(s.problem(), StoreProblem::unreadable) << c.what;
            const int serial = s.problem_serial();
            EXPECT_EQ(s.get_text("Player_Name"), "") << c.what;
            EXPECT_EQ(log::count_containing("cannot be read"), 1) << c.what;
            // A won race, then the frame loop's flushes and the one at exit.
            s.set_text("level2_1", "00:59:9");
            s.set_int("current_level", 2);
            EXPECT_FALSE(s.flush()) << c.what;
            EXPECT_FALSE(s.flush_now()) << c.what;
            EXPECT_EQ(s.get_text("level2_1"), "00:59:9") << c.what;  // still played in memory
            EXPECT_EQ(s.problem_serial(), serial) << c.what;           // one problem, told once
        }
        if (c.real_chmod) fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(read_file(file), kept) << c.what;
        EXPECT_EQ(damaged_copies(dir.path()), 0) << c.what;
        EXPECT_EQ(files_starting_with(dir.path(), "settings.json.tmp"), 0) << c.what;
        EXPECT_EQ(log::count_containing("cannot be read"), 1) << c.what;
    }
}

// The app flushes every frame while the store is dirty: a failing save must not
// log every frame, must wait longer between tries, and must land once the
// directory is writable again.
TEST(SettingsStore, FailedSaveIsLoggedOnceRetriedWithBackOffAndLandsWhenWritableAgain) {
    using Op = SettingsStore::FileOp;
    struct Case {
        const char* what;
        Op op;
        int err;                // 0: a real obstacle, no seam
        const char* obstacle;   // real obstacles: "file-for-dir" or "read-only-dir"
    };
    std::vector<Case> cases = {
        {"a file where the data directory goes", Op::open_read, 0, "file-for-dir"},
        {"read-only disk", Op::open_temp, EROFS, nullptr},
        {"full disk", Op::write, ENOSPC, nullptr},
        {"a directory where the temp file goes", Op::open_temp, EISDIR, nullptr},
        {"rename refused", Op::rename, EACCES, nullptr},
    };
    if (!running_as_root()) cases.push_back({"directory mode 555", Op::open_read, 0, "read-only-dir"});
    for (const Case& c : cases) {
        test::TempDir dir;
        fs::path data = dir / "data";
        fs::create_directories(data);
        write_file(data / "settings.json", "{\"level2_0\": \"01:00:0\"}");
        double t = 0;
        SettingsStore s(data / "settings.json");
        s.clock = [&] { return t; };
        std::optional<Fault> fault;
        if (c.err) fault.emplace(c.op, c.err);
        else if (std::string(c.obstacle) == "file-for-dir") {
            fs::rename(data, dir / "moved");
            write_file(data, "x");
        } else {
            fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
        }
        log::clear_history();
        s.set_text("level2_1", "00:59:9");  // the win
        int tries = 0, serial = 0;
        for (int frame = 0; frame < 40 * 60; ++frame, t += 1.0 / 60) {
            if (!s.dirty()) break;
            int before = fault ? fault->calls : 0;
            s.flush();
            if (fault && fault->calls > before) ++tries;
            if (frame == 0) serial = s.problem_serial();
        }
        EXPECT_TRUE(s.dirty()) << c.what;
        EXPECT_EQ(s.problem(), StoreProblem::not_saved) << c.what;
        EXPECT_EQ(s.problem_serial(), serial) << c.what;  // one problem, however many tries
        EXPECT_EQ(log::count_containing("cannot write settings"), 1) << c.what;
        if (fault) {
            EXPECT_GE(tries, 5) << c.what;  // 0, 1, 3, 7, 15, 31 s
            EXPECT_LE(tries, 7) << c.what;
        }
        // Writable again within the same run.
        fault.reset();
        if (c.obstacle && std::string(c.obstacle) == "file-for-dir") {
            fs::remove(data);
            fs::rename(dir / "moved", data);
        } else if (c.obstacle) {
            fs::permissions(data, fs::perms::owner_all);
        }
        for (int frame = 0; frame < 31 * 60 && s.dirty(); ++frame, t += 1.0 / 60) s.flush();
        EXPECT_FALSE(s.dirty()) << c.what;
        EXPECT_EQ(s.problem(), StoreProblem::none) << c.what;
        SettingsStore again(data / "settings.json");
        EXPECT_EQ(again.get_text("level2_1"), "00:59:9") << c.what;
        EXPECT_EQ(again.get_text("level2_0"), "01:00:0") << c.what;
        EXPECT_EQ(files_starting_with(data, "settings.json.tmp"), 0) << c.what;
    }
}

TEST(SettingsStore, EachKindOfFailureIsLoggedOnceAndTheExitSaveIgnoresTheBackOff) {
    using Op = SettingsStore::FileOp;
    test::TempDir dir;
    fs::path file = dir / "settings.json";
    log::clear_history();
    {
        SettingsStore s(file);
        s.clock = [] { return 0.0; };  // time stands still: only the exit save may retry
        s.set_int("current_level", 3);
        {
            Fault full(Op::write, ENOSPC);
            EXPECT_FALSE(s.flush());
            EXPECT_FALSE(s.flush_now());
        }
        {
            Fault read_only(Op::open_temp, EROFS);
            EXPECT_FALSE(s.flush_now());
        }
        EXPECT_EQ(log::count_containing("cannot write settings"), 2);
        EXPECT_FALSE(s.flush());  // waiting out the back-off
        EXPECT_TRUE(s.dirty());
    }
    EXPECT_EQ(SettingsStore(file).get_int("current_level"), 3);
}

TEST(SettingsStore, ASymlinkedFileIsWrittenThroughToItsTarget) {
    test::TempDir dir;
    fs::create_directories(dir / "real");
    write_file(dir / "real" / "kelvora.json", "{\"rate\": 2}");
    fs::path file = dir / "settings.json";
    fs::create_symlink("real/kelvora.json", file);
    {
        SettingsStore s(file);
        EXPECT_EQ(s.get_int("rate"), 2);
        s.set_int("rate", 3);
        ASSERT_TRUE(s.flush());
    }
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::read_symlink(file), "real/kelvora.json");
    EXPECT_EQ(nlohmann::json::parse(read_file(dir / "real" / "kelvora.json"))["rate"], 3);
    EXPECT_EQ(files_starting_with(dir / "real", "kelvora.json.tmp"), 0);
}

TEST(SettingsStore, KeysOfKindsTheGameDoesNotReadAreKept) {
    test::TempDir dir;
    fs::path file = dir / "settings.json";
    const auto foreign = nlohmann::json::parse(
        R"({"cloud": true, "recent": [1, "a", null], "window": {"w": 1280, "h": 720}, "nothing": null})");
    auto content = foreign;
    content["rate"] = 1;
    write_file(file, content.dump());
    {
        SettingsStore s(file);
        EXPECT_EQ(s.get_int("cloud", -1), -1);  // read as absent
        s.set_int("rate", 2);
        ASSERT_TRUE(s.flush());
    }
    auto saved = nlohmann::json::parse(read_file(file));
    for (auto it = foreign.begin(); it != foreign.end(); ++it) EXPECT_EQ(saved[it.key()], *it) << it.key();
    EXPECT_EQ(saved["rate"], 2);
}

// Two stores on one file, each saving what it changed: neither loses the other's.
TEST(SettingsStore, ASaveMergesWithWhatAnotherGameSavedMeanwhile) {
    test::TempDir dir;
    fs::path file = dir / "settings.json";
    write_file(file, R"({"Player_Name": "Ana", "rate": 4, "musica": 1})");
    SettingsStore a(file), b(file);
    a.set_text("level2_0", "01:00:0");
    a.remove("musica");
    ASSERT_TRUE(a.flush());
    b.set_text("level1_0", "00:40:0");
    b.set_int("rate", 5);
    ASSERT_TRUE(b.flush());
    EXPECT_EQ(b.get_text("level2_0"), "01:00:0");  // b now reads a's win
    auto saved = nlohmann::json::parse(read_file(file));
    EXPECT_EQ(saved, nlohmann::json::parse(
                         R"({"Player_Name": "Ana", "rate": 5, "level2_0": "01:00:0", "level1_0": "00:40:0"})"));
    // A store that was cleared writes only what it holds now.
    a.clear();
    a.set_int("rate", 0);
    ASSERT_TRUE(a.flush());
    EXPECT_EQ(nlohmann::json::parse(read_file(file)), nlohmann::json::parse(R"({"rate": 0})"));
}
