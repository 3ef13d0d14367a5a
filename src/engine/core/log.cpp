#include "engine/core/log.h"

#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>

namespace kel::log {
namespace {
std::ofstream g_file;
bool g_to_stderr = false;
bool g_quiet = false;
std::deque<std::string> g_history;
constexpr size_t kHistory = 256;

const char* prefix(Level l) {
    switch (l) {
        case Level::warn: return "warning: ";
        case Level::error: return "error: ";
        default: return "";
    }
}
}  // namespace

void open_file(const std::string& path) {
    g_file.close();
    g_file.open(path, std::ios::app);
    if (!g_file) std::fprintf(stderr, "warning: cannot open log file %s\n", path.c_str());
}

void close_file() { g_file.close(); }
void set_console_to_stderr(bool on) { g_to_stderr = on; }
void set_quiet(bool on) { g_quiet = on; }

void write(Level level, std::string_view text) {
    std::string line = std::string(prefix(level)) + std::string(text);
    if (!g_quiet) {
        std::FILE* out = (g_to_stderr || level != Level::info) ? stderr : stdout;
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
    }
    if (g_file) g_file << line << '\n' << std::flush;
    g_history.push_back(std::move(line));
    if (g_history.size() > kHistory) g_history.pop_front();
}

const std::string& last_line() {
    static const std::string empty;
    return g_history.empty() ? empty : g_history.back();
}

int count_containing(std::string_view needle) {
    int n = 0;
    for (const auto& l : g_history)
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

void clear_history() { g_history.clear(); }

}  // namespace kel::log
