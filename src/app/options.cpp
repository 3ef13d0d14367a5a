/*
 * Turns the command line into an Options record or a single error message. parse_options walks the
 * arguments once, finds each name in the table that flags() builds, works out where its value
 * comes from and lets that row's apply function check and store it. Conflicts between options are
 * looked for only after the last argument, so their order on the line does not matter there.
 * usage() prints the same table, so a new row brings its parsing and its help text together.
 */
#include "app/options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <sstream>
#include <type_traits>

namespace kel::app {
namespace {

// One row of the option table. The text in arg decides how a value is found as well as what the
// help shows: null means there is none, a leading '[' means it may be left out, and anything else
// makes it required.
struct Flag {
    const char* name;
    const char* arg;  // null: takes no value
    const char* help;
    // Gets an empty string when the option has no value; an empty return means the value was
    // accepted.
    std::function<std::string(Options&, const std::string&)> apply;  // returns an error
};

template <class T>
bool parse_number(const std::string& s, T& out) {
    // from_chars skips no leading blanks and takes no plus sign. A number too large for T sets ec,
    // and the comparison with the end refuses leftovers: 12abc stops after 12 and fails.
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    // "nan" and "inf" parse as doubles, and a run or a timer that long never ends.
    if constexpr (std::is_floating_point_v<T>) return std::isfinite(out);
    return true;
}

// Built on the first call and kept until the program ends, which lets parse_options hold a pointer
// to a row.
const std::vector<Flag>& flags() {
    static const std::vector<Flag> f = {
        {"--help", nullptr, "show this help and exit", [](Options& o, const std::string&) {
             o.help = true;
             return std::string();
         }},
        {"--headless", nullptr, "no window and no audio device; fixed frame length",
         [](Options& o, const std::string&) {
             o.headless = true;
             return std::string();
         }},
        {"--scene", "NAME", "start at the scene NAME instead of the boot scene",
         [](Options& o, const std::string& v) {
             if (v.empty()) return std::string("--scene needs a scene name");
             o.scene = v;
             return std::string();
         }},
        {"--seconds", "N", "quit after N seconds (simulated when headless; headless runs end by 600 without it)",
         [](Options& o, const std::string& v) {
             double d = 0;
             // Negative numbers must be refused here, because a negative seconds in Options means
             // that there is no limit.
             if (!parse_number(v, d) || d < 0) return "--seconds takes a number of seconds, not '" + v + "'";
             o.seconds = d;
             return std::string();
         }},
        {"--seed", "N", "seed the random numbers with N (runs repeat exactly)",
         [](Options& o, const std::string& v) {
             uint64_t s = 0;
             // For an unsigned type from_chars does not accept a minus sign, so -1 is an error and
             // does not wrap round to a huge seed.
             if (!parse_number(v, s)) return "--seed takes a whole number, not '" + v + "'";
             o.seed = s;
             return std::string();
         }},
        {"--data-dir", "DIR", "keep settings and screenshots in DIR",
         [](Options& o, const std::string& v) {
             if (v.empty()) return std::string("--data-dir needs a directory");
             o.data_dir = v;
             return std::string();
         }},
        {"--assets", "DIR", "read the city from DIR/city instead of the installed assets",
         [](Options& o, const std::string& v) {
             if (v.empty()) return std::string("--assets needs a directory");
             o.assets = v;
             return std::string();
         }},
        {"--windowed", nullptr, "open a window (the default)", [](Options& o, const std::string&) {
             // --windowed and --fullscreen each clear the other's flag, so the later one on the
             // line wins.
             o.windowed = true;
             o.fullscreen = false;
             return std::string();
         }},
        {"--fixed-frames", nullptr,
         "advance every drawn frame by 1/60 s and count --seconds in game time, so a window shows the headless run",
         [](Options& o, const std::string&) {
             o.fixed_frames = true;
             return std::string();
         }},
        {"--no-frame-cap", nullptr, "draw frames as fast as possible instead of 60 a second (for measurements)",
         [](Options& o, const std::string&) {
             o.no_frame_cap = true;
             return std::string();
         }},
        {"--show-fps", nullptr, "show the frame rate in the top left corner (F3 shows or hides it)",
         [](Options& o, const std::string&) {
             o.show_fps = true;
             return std::string();
         }},
        {"--fullscreen", nullptr, "desktop fullscreen", [](Options& o, const std::string&) {
             o.fullscreen = true;
             o.windowed = false;
             return std::string();
         }},
        {"--size", "WxH", "window size, for example 1280x720",
         [](Options& o, const std::string& v) {
             auto x = v.find('x');
             int w = 0, h = 0;
             // The text is split at the first x: 1280x720 gives 1280 and 720, while 1280x720x2
             // leaves 720x2 for the height and fails. The test for a missing x has to come first,
             // since the substr calls rely on it. The limits match those apply_setup_options sets
             // for a recorded size.
             if (x == std::string::npos || !parse_number(v.substr(0, x), w) || !parse_number(v.substr(x + 1), h) ||
                 w < 64 || h < 64 || w > 16384 || h > 16384)
                 return "--size takes WIDTHxHEIGHT, for example 1280x720, not '" + v + "'";
             o.width = w;
             o.height = h;
             return std::string();
         }},
        {"--screenshot", "FILE", "write the last frame to FILE (PNG) when the run ends",
         [](Options& o, const std::string& v) {
             if (v.empty()) return std::string("--screenshot needs a file name");
             o.screenshot = v;
             return std::string();
         }},
        {"--events", "FILE", "write the event stream (one JSON line per event) to FILE, windowed too",
         [](Options& o, const std::string& v) {
             if (v.empty()) return std::string("--events needs a file name");
             o.events = v;
             return std::string();
         }},
        {"--events-net", nullptr,
         "LAN games: add every car's position (4 a second) and the frame times and traffic (each second) to the event stream",
         [](Options& o, const std::string&) {
             o.events_net = true;
             return std::string();
         }},
        {"--race", "MODE:LEVEL", "start a race at once: MODE 0 free drive, 1 Countdown, 2 Be the First, 3 LAN (with --host or --join); LEVEL 0-23",
         [](Options& o, const std::string& v) {
             auto colon = v.find(':');
             int m = -1, l = -1;
             if (colon == std::string::npos || !parse_number(v.substr(0, colon), m) ||
                 !parse_number(v.substr(colon + 1), l))
                 return "--race takes MODE:LEVEL, for example 2:0, not '" + v + "'";
             // Mode 3 passes here although it needs --host or --join: those may stand later on the
             // line, so that test waits for the end of parse_options. Nothing is stored before
             // both numbers are in range, so race_mode and race_level are set together.
             if (m < 0 || m > 3) return "--race: mode " + std::to_string(m) + " is not 0, 1, 2 or 3";
             if (l < 0 || l > 23) return "--race: level " + std::to_string(l) + " is not within 0-23";
             o.race_mode = m;
             o.race_level = l;
             return std::string();
         }},
        {"--night", nullptr, "race in the night city", [](Options& o, const std::string&) {
             o.night = true;
             return std::string();
         }},
        {"--day", nullptr, "race in the day city", [](Options& o, const std::string&) {
             // Stores false and not an empty optional, since an empty one would leave the stored
             // choice in force.
             o.night = false;
             return std::string();
         }},
        {"--autopilot", nullptr, "the player's car drives its route by itself", [](Options& o, const std::string&) {
             o.autopilot = true;
             return std::string();
         }},
        {"--drive-script", "FILE",
         "drive the player's car by FILE: one step per line, seconds then the keys held (up down left right space)",
         [](Options& o, const std::string& v) {
             o.drive_script = v;
             return std::string();
         }},
        {"--police", "SECONDS", "launch the police car SECONDS after \"go\" (as the POLICE button or L would)",
         [](Options& o, const std::string& v) {
             double d = 0;
             if (!parse_number(v, d) || d < 0) return "--police takes a number of seconds, not '" + v + "'";
             o.police = d;
             return std::string();
         }},
        {"--host", nullptr, "host a LAN game through the menu's lobby and start it once --players are in",
         [](Options& o, const std::string&) {
             o.host = true;
             return std::string();
         }},
        {"--players", "N", "with --host: players in the game, the host included (2-4; default 2)",
         [](Options& o, const std::string& v) {
             int n = 0;
             if (!parse_number(v, n) || n < 2 || n > 4) return "--players takes 2, 3 or 4, not '" + v + "'";
             o.players = n;
             return std::string();
         }},
        {"--join", "[ADDRESS]", "join a LAN game: the host at ADDRESS, or the first one heard announcing",
         [](Options& o, const std::string& v) {
             if (v.size() > 255) return std::string("--join: the address is too long");
             // Stored even when empty: the optional then has a value, which is what makes lobby()
             // true, and the empty text stands for the first host heard.
             o.join = v;
             return std::string();
         }},
        {"--port", "N", "the game port to host on or join (default 22079)",
         [](Options& o, const std::string& v) {
             uint16_t p = 0;
             // The 16-bit type already makes 65536 and above fail to parse, so only 0 is left to
             // test.
             if (!parse_number(v, p) || p == 0) return "--port takes a port number 1-65535, not '" + v + "'";
             o.port = p;
             return std::string();
         }},
        {"--lan-broadcast", "ADDR[:PORT]", "send LAN discovery datagrams to ADDR (default 255.255.255.255:22043)",
         [](Options& o, const std::string& v) {
             auto colon = v.find(':');
             uint16_t p = 0;
             // A colon at position 0 means that the address is missing. The port is parsed only to
             // check it; the whole text is stored as it was given.
             if (v.empty() || colon == 0 ||
                 (colon != std::string::npos && (!parse_number(v.substr(colon + 1), p) || p == 0)))
                 return "--lan-broadcast takes ADDRESS or ADDRESS:PORT, not '" + v + "'";
             o.lan_broadcast = v;
             return std::string();
         }},
        {"--record", "FILE", "write the replay of the last race (its setup and every frame's input) to FILE at exit",
         [](Options& o, const std::string& v) {
             if (v.empty()) return std::string("--record needs a file name");
             o.record = v;
             return std::string();
         }},
        {"--replay", "FILE", "run the race recorded in FILE again, driven by its input (with --headless too)",
         [](Options& o, const std::string& v) {
             if (v.empty()) return std::string("--replay needs a file name");
             o.replay = v;
             return std::string();
         }},
        {"--tilt-keys", nullptr, "emulate tilting the device with the keyboard",
         [](Options& o, const std::string&) {
             o.tilt_keys = true;
             return std::string();
         }},
    };
    return f;
}

}  // namespace

std::string usage() {
    std::ostringstream out;
    out << "Usage: kelvora [options]\n\nOptions:\n";
    for (const Flag& f : flags()) {
        std::string left = std::string(f.name) + (f.arg ? std::string(" ") + f.arg : "");
        out << "  " << left;
        // Pads the left column to 20 characters: "--seed N" is 8 long and gets 12 blanks. A longer
        // entry gets none, and the single blank written after the loop still parts it from its
        // help.
        for (size_t i = left.size(); i < 20; ++i) out << ' ';
        out << ' ' << f.help << '\n';
    }
    return out.str();
}

// After an error the result still holds the options stored up to then, so a caller has to look at
// error before using them.
ParseResult parse_options(const std::vector<std::string>& args) {
    ParseResult r;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i], value;
        bool inline_value = false;
        // --seed=7 becomes --seed and 7. Only the first equals sign splits, so --data-dir=a=b
        // keeps a=b as its value. inline_value records that a value was given even if it is empty,
        // so --join= does not take the next argument.
        if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            inline_value = true;
        }
        const Flag* flag = nullptr;
        for (const Flag& f : flags())
            if (a == f.name) flag = &f;
        if (!flag) {
            r.error = "unknown option '" + args[i] + "' (see kelvora --help)";
            return r;
        }
        const bool optional_value = flag->arg && flag->arg[0] == '[';
        if (optional_value && !inline_value) {
            // The next argument is taken only if it does not start with a dash: in "--join --port
            // 5000" the address stays empty and --port is read as an option of its own.
            if (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) value = args[++i];
        } else if (flag->arg && !inline_value) {
            // A required value is taken as it stands, dash or not: "--seconds -5" hands -5 to the
            // option's own check, which refuses it. The missing-value error is only for the end of
            // the line.
            if (i + 1 >= args.size()) {
                r.error = std::string(flag->name) + " needs a value: " + flag->arg;
                return r;
            }
            value = args[++i];
        } else if (!flag->arg && inline_value) {
            r.error = std::string(flag->name) + " takes no value";
            return r;
        }
        // A repeated option runs apply again, so the last value given stays.
        if (std::string e = flag->apply(r.options, value); !e.empty()) {
            r.error = e;
            return r;
        }
    }
    const Options& o = r.options;
    // The chain stops at the first conflict, so one message is given even if several apply. The
    // replay test comes last, after LAN games have been ruled out for it.
    if (o.race_mode && !o.scene.empty()) r.error = "--race and --scene cannot be used together";
    else if (o.host && o.join) r.error = "--host and --join cannot be used together";
    else if (o.lobby() && !o.scene.empty()) r.error = "--host and --join start at the menu, not with --scene";
    else if (o.lobby() && o.race_mode && *o.race_mode != 3) r.error = "--host and --join play LAN races: --race 3:LEVEL";
    else if (o.race_mode && *o.race_mode == 3 && !o.lobby()) r.error = "--race 3 needs --host or --join";
    else if (o.lobby() && (!o.record.empty() || !o.replay.empty()))
        r.error = "a LAN race cannot be recorded or replayed: the other players are not in the file";
    else if (!o.replay.empty()) {
        // The race, its seed and its options come from the file.
        const char* given = o.race_mode ? "--race" : !o.scene.empty() ? "--scene" : o.seed ? "--seed"
                            : o.autopilot ? "--autopilot" : !o.drive_script.empty() ? "--drive-script"
                            : o.police ? "--police" : o.night ? (*o.night ? "--night" : "--day")
                            : o.tilt_keys ? "--tilt-keys" : nullptr;
        // Only the first option found is named, so a line with both --race and --seed is told
        // about --race. --day counts as well as --night, because it too gives the optional a
        // value.
        if (given) r.error = std::string("--replay takes the race and its options from the file; leave out ") + given;
    }
    return r;
}

}  // namespace kel::app
