/*
 * Checks links against three allowed schemes and hands accepted ones to a separate opener process,
 * passes quit and frame-rate requests to the running engine, and turns locale names into language
 * names. A link goes through url_allowed before anything is started, and the program started is
 * the process-wide g_opener. The engine calls look up Engine::current() each time and tolerate
 * there being none. system_language only picks an environment variable; the parsing is all in
 * language_from_locale.
 */
#include "engine/platform/system.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/core/engine.h"
#include "engine/core/log.h"

extern char** environ;

namespace kel::system {

namespace {

std::string g_opener = "xdg-open";

std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A link as it may appear in a log line: short, with no control characters.
std::string printable(std::string_view s) {
    std::string out;
    for (char c : s.substr(0, 200)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (s.size() > 200) out += "…";
    return out;
}

}  // namespace

bool url_allowed(std::string_view url) {
    if (url.empty() || url.size() > 8192) return false;
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;  // spaces and control characters
    std::string head = lower(url.substr(0, 8));
    for (std::string_view scheme : {"https://", "http://", "mailto:"})
        if (head.rfind(scheme, 0) == 0) return url.size() > scheme.size();
    return false;
}

void set_url_opener(std::string program) { g_opener = std::move(program); }

bool open_url(std::string_view url) {
    if (!url_allowed(url)) {
        log::warn("not opening '" + printable(url) + "': only http, https and mailto links are opened");
        return false;
    }
    // The spawn call wants writable, null-terminated strings, and a string_view promises neither,
    // so both are copied.
    std::string link(url);
    std::string program = g_opener;
    char* argv[] = {program.data(), link.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keep the opener off our stdout: headless runs print machine-readable events there.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The error comes back as the return value, not through errno. A program name without a slash
    // is searched for in PATH.
    int err = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        log::warn("cannot open '" + printable(url) + "': " + program + ": " + std::strerror(err));
        return false;
    }
    // Reap the opener when it exits so it does not linger as a zombie.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait with EINTR, and then it is tried again; another error
        // ends the thread.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    log::info("opened " + printable(url));
    return true;
}

void quit() {
    if (Engine* e = Engine::current()) e->quit();
    else log::warn("quit asked with no engine running");
}

void set_frame_rate_cap(int fps) {
    // A negative cap is stored as 0. With no engine the request is dropped.
    if (Engine* e = Engine::current()) e->target_frame_rate = std::max(0, fps);
}

int frame_rate_cap() {
    Engine* e = Engine::current();
    return e ? e->target_frame_rate : 0;
}

Language language_from_locale(std::string_view locale) {
    // For "pt_BR.UTF-8" base is "pt_BR" and code is "pt". Without a separator, find_first_of gives
    // npos and substr keeps the whole string.
    std::string_view base = locale.substr(0, locale.find_first_of(".@"));
    std::string code = lower(base.substr(0, base.find_first_of("_-")));
    if (code.empty() || code == "c" || code == "posix") return {"English", "en"};
    static const std::pair<const char*, const char*> kNames[] = {
        {"af", "Afrikaans"}, {"ar", "Arabic"},    {"eu", "Basque"},     {"be", "Belarusian"}, {"bg", "Bulgarian"},
        {"ca", "Catalan"},   {"zh", "Chinese"},   {"cs", "Czech"},      {"da", "Danish"},     {"nl", "Dutch"},
        {"en", "English"},   {"et", "Estonian"},  {"fo", "Faroese"},    {"fi", "Finnish"},    {"fr", "French"},
        {"de", "German"},    {"el", "Greek"},     {"he", "Hebrew"},     {"hu", "Hungarian"},  {"is", "Icelandic"},
        {"id", "Indonesian"}, {"it", "Italian"},  {"ja", "Japanese"},   {"ko", "Korean"},     {"lv", "Latvian"},
        {"lt", "Lithuanian"}, {"nb", "Norwegian"}, {"nn", "Norwegian"}, {"no", "Norwegian"}, {"pl", "Polish"},
        {"pt", "Portuguese"}, {"ro", "Romanian"}, {"ru", "Russian"},    {"sr", "Serbo-Croatian"}, {"hr", "Serbo-Croatian"},
        {"sk", "Slovak"},    {"sl", "Slovenian"}, {"es", "Spanish"},    {"sv", "Swedish"},    {"th", "Thai"},
        {"tr", "Turkish"},   {"uk", "Ukrainian"}, {"vi", "Vietnamese"}, {"gl", "Galician"},
    };
    for (const auto& [c, n] : kNames)
        if (code == c) return {n, code};
    // A code outside the table is kept only when it is at most three letters: "cy" stays as "cy",
    // while "x1" becomes empty.
    if (code.size() > 3 || !std::all_of(code.begin(), code.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; }))
        return {"Unknown", ""};
    return {"Unknown", code};
}

Language system_language() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(var); v && *v) return language_from_locale(v);
    return language_from_locale("");
}

}  // namespace kel::system
