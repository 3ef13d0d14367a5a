// The store against other processes: a second game on the same directory, and a
// game killed in the middle of a save.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "engine/platform/settings_store.h"
#include "support/temp_dir.h"

using namespace kel;
namespace fs = std::filesystem;

namespace {
using test::read_file;
using test::write_file;

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void close_end(int i) {
        ::close(fd[i]);
        fd[i] = -1;
    }
};

bool write_all(int fd, const void* p, size_t n) { return ::write(fd, p, n) == ssize_t(n); }
bool read_all(int fd, void* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, static_cast<char*>(p) + got, n - got);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}
}  // namespace

// Both games load before either saves, as two windows opened together would.
TEST(SettingsStoreProcesses, TwoGamesWinningDifferentLevelsOnOneDirectoryKeepBothWins) {
    for (int run = 0; run < 20; ++run) {
        test::TempDir dir;
        fs::path file = dir / "settings.json";
        write_file(file, R"({"Player_Name": "Ana"})");
        Pipe loaded, go;
        pid_t kids[2];
        for (int k = 0; k < 2; ++k) {
            kids[k] = ::fork();
            ASSERT_GE(kids[k], 0);
            if (kids[k] == 0) {
                int ok = 1;
                {
                    SettingsStore s(file);
                    char c = 'l';
                    write_all(loaded.fd[1], &c, 1);
                    read_all(go.fd[0], &c, 1);
                    s.set_text("level2_" + std::to_string(k), "00:5" + std::to_string(k) + ":0");
                    ok = s.flush() ? 0 : 1;
                }
                ::_exit(ok);
            }
        }
        char c[2];
        ASSERT_TRUE(read_all(loaded.fd[0], c, 2));
        ASSERT_TRUE(write_all(go.fd[1], "gg", 2));
        for (pid_t kid : kids) {
            int status = 0;
            ASSERT_EQ(::waitpid(kid, &status, 0), kid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run;
        }
        SettingsStore after(file);
        EXPECT_EQ(after.get_text("level2_0"), "00:50:0") << "run " << run;
        EXPECT_EQ(after.get_text("level2_1"), "00:51:0") << "run " << run;
        EXPECT_EQ(after.get_text("Player_Name"), "Ana") << "run " << run;
    }
}

// A child saves over and over and reports each save that returned; it is killed
// at a random moment. The file must then be whole and hold the last reported
// save or the one in flight, and the next start must clean up after it.
TEST(SettingsStoreProcesses, KillDuringASaveLeavesTheOldOrTheNewValue) {
    std::mt19937 rng(18);
    const std::string pad(64 * 1024, 'p');  // a save long enough to be caught in the middle
    for (int run = 0; run < 100; ++run) {
        test::TempDir dir;
        fs::path file = dir / "settings.json";
        write_file(file, R"({"n": 0, "check": 0})");
        Pipe saved;
        pid_t kid = ::fork();
        ASSERT_GE(kid, 0);
        if (kid == 0) {
            saved.close_end(0);
            SettingsStore s(file);
            for (int n = 1;; ++n) {
                s.set_int("n", n);
                s.set_int("check", n * 7);
                s.set_text("pad", pad + std::to_string(n));
                if (!s.flush_now()) ::_exit(1);
                write_all(saved.fd[1], &n, sizeof n);
            }
        }
        saved.close_end(1);
        int first = 0;
        ASSERT_TRUE(read_all(saved.fd[0], &first, sizeof first));  // running and saving
        ::usleep(useconds_t(std::uniform_int_distribution<int>(0, 3000)(rng)));
        ::kill(kid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(kid, &status, 0), kid);
        int last = first, n = 0;
        while (read_all(saved.fd[0], &n, sizeof n)) last = n;

        auto j = nlohmann::json::parse(read_file(file), nullptr, false);
        ASSERT_TRUE(j.is_object()) << "run " << run;
        int held = j["n"].get<int>();
        EXPECT_TRUE(held == last || held == last + 1) << "run " << run << ": holds " << held << ", last saved " << last;
        EXPECT_EQ(j["check"].get<int>(), held * 7) << "run " << run;
        EXPECT_EQ(j["pad"].get<std::string>(), pad + std::to_string(held)) << "run " << run;

        SettingsStore next(file);
        EXPECT_EQ(next.get_int("n"), held);
        int temps = 0;
        for (auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("settings.json.tmp", 0) == 0) ++temps;
        EXPECT_EQ(temps, 0) << "run " << run;
    }
}
