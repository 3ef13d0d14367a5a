#pragma once
// What the game asks of the operating system: open a link, quit, the player's
// language, the frame-rate cap. Log lines go through engine/core/log.h.
#include <string>
#include <string_view>

namespace kel::system {

// Opens an http, https or mailto link with the desktop's opener, started
// directly (no shell) with the link as its one argument. Anything else is
// refused with a log line. True when the opener was started.
bool open_url(std::string_view url);
bool url_allowed(std::string_view url);
// The program that opens links; "xdg-open" unless changed (tests use a stand-in).
void set_url_opener(std::string program);

// Ends the game after this frame.
void quit();

// Frames per second the windowed loop keeps to; 0 for no cap.
void set_frame_rate_cap(int fps);
int frame_rate_cap();

struct Language {
    std::string name;  // in English: "English", "Spanish", …; "Unknown" when not known
    std::string code;  // two letters: "en", "es", …
};
// From a locale name such as "es_ES.UTF-8" or "pt_BR@euro"; "C", "POSIX" and "" are English.
Language language_from_locale(std::string_view locale);
// From LC_ALL, then LC_MESSAGES, then LANG: the first that is set and not empty.
Language system_language();

}  // namespace kel::system
