/*
 * Checks how links reach an external opener, how a locale string becomes a language, and how quit
 * and frame-rate requests reach an engine. The link tests swap the opener for a shell script in a
 * temporary directory. The script records its arguments in a file, and the test polls for that
 * file because open_url may return before the script has finished. Opener and environment
 * variables belong to the whole process, so the tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/core/log.h"
#include "engine/platform/system.h"
#include "support/world.h"

namespace kel {
namespace {
namespace fs = std::filesystem;

// A stand-in opener that writes each argument it got on its own line.
class OpenUrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps two test runs at the same time out of each other's directory.
        dir = fs::temp_directory_path() / ("kel-open-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        out = dir / "args";
        fs::path script = dir / "opener";
        // The script fills "tmp" and then renames it to "args", so the polling test sees either no
        // file or a complete one. The unnamed stream closes at the end of this statement, so the
        // script is fully written before it can be run.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir / "tmp").string()
                              << "\"\nmv \"" << (dir / "tmp").string() << "\" \"" << out.string() << "\"\n";
        fs::permissions(script, fs::perms::owner_all);
        system::set_url_opener(script.string());
    }
    void TearDown() override {
        system::set_url_opener("xdg-open");
        fs::remove_all(dir);
    }
    std::string wait_for_args() {
        // Waits at most 500 × 10 ms = 5 s. If the file never appears, the read yields an empty
        // string and the caller's comparison fails instead of hanging.
        for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream f(out);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    fs::path dir, out;
};

TEST_F(OpenUrlTest, LinkReachesTheOpenerAsOneUntouchedArgument) {
    // Shell syntax in a link stays text: no shell ever sees it.
    const std::string url = "https://example.org/share?text=a%20b&x=$(touch%20pwned);`id`|ls";
    ASSERT_TRUE(system::open_url(url));
    // The script ends each argument with a newline, so a link split in two would show an extra
    // line here.
    EXPECT_EQ(wait_for_args(), url + "\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST_F(OpenUrlTest, OnlyWebAndMailLinksAreOpened) {
    struct Case {
        std::string url;
        bool allowed;
    } cases[] = {
        {"http://kelvora.example/", true},     {"HTTPS://Example.org/x", true},
        {"mailto:team@kelvora.example", true}, {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},        {"--help", false},
        {"", false},                           {"https://", false},
        {"https://a b", false},                {"https://ok\n--x", false},
        {"ftp://files.example/", false},       {"httpx://x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(system::url_allowed(c.url), c.allowed) << c.url;

    // The counts below expect exactly one match, so entries from earlier work must not be in the
    // history.
    log::clear_history();
    EXPECT_FALSE(system::open_url("file:///etc/passwd"));
    EXPECT_EQ(log::count_containing("not opening 'file:///etc/passwd'"), 1);
    // Gives an opener started by mistake time to write its file; checked at once, its absence
    // would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(out)) << "a refused link never starts the opener";

    system::set_url_opener((dir / "missing-opener").string());
    EXPECT_FALSE(system::open_url("https://example.org/"));
    EXPECT_EQ(log::count_containing("cannot open 'https://example.org/'"), 1);
}

TEST(SystemLanguage, ComesFromTheLocale) {
    struct Case {
        const char* locale;
        const char* name;
        const char* code;
    } cases[] = {
        {"es_ES.UTF-8", "Spanish", "es"}, {"en_GB", "English", "en"},     {"pt_BR@euro", "Portuguese", "pt"},
        {"de", "German", "de"},           {"C", "English", "en"},         {"POSIX", "English", "en"},
        {"", "English", "en"},            {"C.UTF-8", "English", "en"},   {"xx_YY", "Unknown", "xx"},
        {"fr-CA", "French", "fr"},        {"!!garbage!!", "Unknown", ""},
    };
    for (const Case& c : cases) {
        system::Language l = system::language_from_locale(c.locale);
        EXPECT_EQ(l.name, c.name) << c.locale;
        EXPECT_EQ(l.code, c.code) << c.locale;
    }

    // LC_ALL wins over LC_MESSAGES, which wins over LANG; empty ones do not count.
    const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved[3];
    // Tells an unset variable from an empty one, so that the restore can unset it again.
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(vars[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::setenv("LC_MESSAGES", "es_MX.UTF-8", 1);
    ::setenv("LC_ALL", "", 1);
    // LC_ALL is set but empty, so es_MX from LC_MESSAGES decides, ahead of de_DE in LANG.
    EXPECT_EQ(system::system_language().name, "Spanish");
    ::setenv("LC_ALL", "it_IT", 1);
    EXPECT_EQ(system::system_language().name, "Italian");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    EXPECT_EQ(system::system_language().name, "German");
    // A failed EXPECT does not leave the test, so this restore runs even then.
    for (int i = 0; i < 3; ++i) {
        if (had[i]) ::setenv(vars[i], saved[i].c_str(), 1);
        else ::unsetenv(vars[i]);
    }
}

TEST(SystemControl, QuitAndFrameRateCapReachTheRunningEngine) {
    test::World w;
    system::set_frame_rate_cap(60);
    EXPECT_EQ(w.engine.target_frame_rate, 60);
    // A negative cap reads back as 0.
    system::set_frame_rate_cap(-5);
    EXPECT_EQ(system::frame_rate_cap(), 0);
    EXPECT_FALSE(w.engine.quit_requested());
    system::quit();
    EXPECT_TRUE(w.engine.quit_requested());
}

}  // namespace
}  // namespace kel
