// The log file: one stamped line per event, not inherited by child processes,
// and bounded in size.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace klog = kel::log;

namespace {

std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Closes the file whatever the test does, so no later test writes into a removed dir.
struct LogFile {
    kel::test::TempDir dir;
    fs::path path = dir / "kelvora.log";
    explicit LogFile(long limit = klog::kLogFileLimit) { klog::open_file(path.string(), limit); }
    ~LogFile() { klog::close_file(); }
};

}  // namespace

TEST(LogFile, EachEventIsOneStampedLine) {
    LogFile f;
    klog::info("scene loaded");
    klog::error("settings.json: not valid JSON:\n  at line 3\r\nC:\\path");
    klog::close_file();
    std::vector<std::string> lines = lines_of(f.path);
    ASSERT_EQ(lines.size(), 2u);
    const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, stamp)) << lines[0];
    EXPECT_EQ(m[1], "scene loaded");
    ASSERT_TRUE(std::regex_match(lines[1], m, stamp)) << lines[1];
    EXPECT_EQ(m[1], R"(error: settings.json: not valid JSON:\n  at line 3\r\nC:\\path)");
}

TEST(LogFile, IsNotInheritedByChildProcesses) {
    LogFile f;
    klog::info("opened");
    int flags = -1;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec) == f.path) flags = fcntl(std::stoi(e.path().filename().string()), F_GETFD);
    }
    ASSERT_NE(flags, -1) << "the log file is not open";
    EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST(LogFile, RotatesPastItsLimitKeepingOneOldFile) {
    constexpr long kLimit = 2000;
    LogFile f(kLimit);
    klog::close_file();
    // A file left over the limit by an earlier run is moved aside at the first line.
    std::ofstream(f.path) << std::string(kLimit + 10, 'x') << '\n';
    klog::open_file(f.path.string(), kLimit);
    klog::info("line 0 of a long run of driving around");
    EXPECT_EQ(lines_of(f.path).size(), 1u);
    EXPECT_EQ(lines_of(f.path.string() + ".1").front()[0], 'x');
    for (int i = 1; i < 500; ++i) klog::info("line " + std::to_string(i) + " of a long run of driving around");
    klog::close_file();

    EXPECT_FALSE(fs::exists(f.path.string() + ".2"));
    ASSERT_TRUE(fs::exists(f.path.string() + ".1"));
    EXPECT_LE(long(fs::file_size(f.path)), kLimit);
    EXPECT_LE(long(fs::file_size(f.path.string() + ".1")), kLimit);
    // No line is lost at the last rotation: the old file ends just before the new one begins.
    std::vector<std::string> now = lines_of(f.path), old = lines_of(f.path.string() + ".1");
    ASSERT_FALSE(now.empty());
    ASSERT_FALSE(old.empty());
    EXPECT_NE(now.back().find("line 499 "), std::string::npos) << now.back();
    auto number = [](const std::string& l) { return std::stoi(l.substr(l.find("line ") + 5)); };
    EXPECT_EQ(number(old.back()) + 1, number(now.front()));
}
