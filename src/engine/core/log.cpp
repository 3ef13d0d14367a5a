/*
 * Sends log lines to the console, the open log file and a short in-memory history. write() escapes
 * the text first and then does all three under g_mutex, so lines from different threads don't
 * interleave. It also tracks the file size and calls rotate() before a line that would pass the
 * limit. rotate() and reopen() take no lock themselves and count on the caller holding it.
 */
#include "engine/core/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <sys/time.h>

namespace kel::log {
namespace {
std::FILE* g_file = nullptr;
std::string g_path;
long g_limit = kLogFileLimit;
long g_size = 0;
bool g_to_stderr = false;
bool g_quiet = false;
std::deque<std::string> g_history;
// Lines also come from background threads (the UDP receive threads).
std::mutex g_mutex;
constexpr size_t kHistory = 256;

const char* prefix(Level l) {
    switch (l) {
        case Level::warn: return "warning: ";
        case Level::error: return "error: ";
        default: return "";
    }
}

std::string time_stamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm t{};
    gmtime_r(&tv.tv_sec, &t);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, int(tv.tv_usec / 1000));
    return buf;
}

// "e": close-on-exec, so no child process inherits the log.
bool reopen() {
    g_file = std::fopen(g_path.c_str(), "ae");
    if (!g_file) return false;
    // Bytes from an earlier run count towards the limit too, so g_size starts at the real end of
    // the file.
    std::fseek(g_file, 0, SEEK_END);
    g_size = std::ftell(g_file);
    if (g_size < 0) g_size = 0;
    return true;
}

void rotate() {
    std::fclose(g_file);
    g_file = nullptr;
    std::string old = g_path + ".1";
    // If the move fails, reopen() goes on appending to the same full file, and the next write
    // tries to rotate again.
    if (std::rename(g_path.c_str(), old.c_str()) != 0)
        std::fprintf(stderr, "warning: cannot move the log file %s aside: %s\n", g_path.c_str(), std::strerror(errno));
    if (!reopen()) std::fprintf(stderr, "warning: cannot open log file %s\n", g_path.c_str());
}
}  // namespace

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Plain char may be signed, and a UTF-8 byte such as 0xc3 would then compare below 0x20
        // and be escaped.
        auto u = static_cast<unsigned char>(c);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else if (u < 0x20 && c != '\t') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

void open_file(const std::string& path, long max_bytes) {
    // close_file() locks g_mutex itself, and the mutex isn't recursive, so this must come before
    // the lock.
    close_file();
    std::lock_guard lock(g_mutex);
    g_path = path;
    g_limit = max_bytes;
    if (!reopen()) std::fprintf(stderr, "warning: cannot open log file %s\n", path.c_str());
}

void close_file() {
    std::lock_guard lock(g_mutex);
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
}
void set_console_to_stderr(bool on) { g_to_stderr = on; }
void set_quiet(bool on) { g_quiet = on; }

void write(Level level, std::string_view text) {
    std::string line = std::string(prefix(level)) + one_line(text);
    std::lock_guard lock(g_mutex);
    if (!g_quiet) {
        std::FILE* out = (g_to_stderr || level != Level::info) ? stderr : stdout;
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
    }
    if (g_file) {
        std::string stamped = time_stamp() + " " + line + "\n";
        // With a limit of 100 and 90 bytes written, a 20-byte line rotates first and then leaves
        // g_size at 20 in the new file. An empty file takes a line of whatever length, since
        // rotating couldn't make more room.
        if (g_size > 0 && g_size + long(stamped.size()) > g_limit) rotate();
        if (g_file) {
            std::fwrite(stamped.data(), 1, stamped.size(), g_file);
            std::fflush(g_file);
            g_size += long(stamped.size());
        }
    }
    g_history.push_back(std::move(line));
    if (g_history.size() > kHistory) g_history.pop_front();
}

// The reference holds until 256 further lines push this one out or clear_history() runs.
const std::string& last_line() {
    std::lock_guard lock(g_mutex);
    static const std::string empty;
    return g_history.empty() ? empty : g_history.back();
}

int count_containing(std::string_view needle) {
    std::lock_guard lock(g_mutex);
    int n = 0;
    for (const auto& l : g_history)
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

void clear_history() {
    std::lock_guard lock(g_mutex);
    g_history.clear();
}

}  // namespace kel::log
