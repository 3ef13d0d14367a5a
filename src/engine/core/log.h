#pragma once
// Plain text log lines to stdout and, once opened, to a log file. Each event is
// one line (newlines in a message are escaped as \n); file lines start with a UTC
// time stamp, 2026-12-25T14:03:07.125Z.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kel::log {

enum class Level { info, warn, error };

// Appends to `path` (close-on-exec); a failure is reported once on stderr. Once the
// file passes `max_bytes` it becomes `path`.1 (replacing the older one) and a new
// file is started, so the log never holds more than about twice that.
inline constexpr long kLogFileLimit = 4L << 20;
void open_file(const std::string& path, long max_bytes = kLogFileLimit);
void close_file();
// Headless race runs keep stdout for machine-readable events; lines then go to stderr.
void set_console_to_stderr(bool on);
void set_quiet(bool on);  // console output off (tests); the file still receives lines

void write(Level level, std::string_view text);
// `text` on one line: \n, \r, other control bytes and the backslash escaped.
std::string one_line(std::string_view text);
inline void info(std::string_view t) { write(Level::info, t); }
inline void warn(std::string_view t) { write(Level::warn, t); }
inline void error(std::string_view t) { write(Level::error, t); }

// A warning that another machine may cause thousands of times a second: at most
// one line a second, the ones held back counted into the next line.
class Throttle {
public:
    // Writes the line `text()` makes unless one went out less than a second ago;
    // true when it wrote.
    template <class F>
    bool warn(F&& text) {
        const auto now = std::chrono::steady_clock::now();
        if (written_ && now - last_ < std::chrono::seconds(1)) {
            ++held_;
            return false;
        }
        std::string line = text();
        if (held_ > 0) line += " (" + std::to_string(held_) + " more since the last line)";
        log::warn(line);
        last_ = now;
        written_ = true;
        held_ = 0;
        return true;
    }

private:
    std::chrono::steady_clock::time_point last_{};
    bool written_ = false;
    uint64_t held_ = 0;
};

// Last lines written, for tests that check a message was logged.
const std::string& last_line();
int count_containing(std::string_view needle);
void clear_history();

}  // namespace kel::log
