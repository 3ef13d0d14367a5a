#pragma once
// Plain text log lines to stdout and, once opened, to a log file.
#include <string>
#include <string_view>

namespace kel::log {

enum class Level { info, warn, error };

void open_file(const std::string& path);  // appends; a failure is reported once on stderr
void close_file();
// Headless race runs keep stdout for machine-readable events; lines then go to stderr.
void set_console_to_stderr(bool on);
void set_quiet(bool on);  // console output off (tests); the file still receives lines

void write(Level level, std::string_view text);
inline void info(std::string_view t) { write(Level::info, t); }
inline void warn(std::string_view t) { write(Level::warn, t); }
inline void error(std::string_view t) { write(Level::error, t); }

// Last lines written, for tests that check a message was logged.
const std::string& last_line();
int count_containing(std::string_view needle);
void clear_history();

}  // namespace kel::log
