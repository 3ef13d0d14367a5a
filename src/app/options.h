#pragma once
// The command line of kelvora.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kel::app {

struct Options {
    bool help = false;
    bool headless = false;
    std::string scene;           // empty: the boot scene
    double seconds = -1;         // < 0: until the game quits
    std::optional<uint64_t> seed;
    std::string data_dir;
    std::string assets;          // read the city from DIR/city (a modded or damaged copy)
    // Window.
    bool windowed = false;
    bool fullscreen = false;
    int width = 1280, height = 720;
    std::string screenshot;      // PNG written at the end of the run
    std::string events;          // the event stream to this file (headless: stdout without it)
    bool fixed_frames = false;   // windowed: each frame advances 1/60 s, as headless runs do
    bool no_frame_cap = false;   // windowed: draw as fast as possible instead of at the game's frame rate
    bool tilt_keys = false;      // emulate an accelerometer with the keyboard
    bool show_fps = false;       // the frame-rate readout from the start (F3 toggles it)
    // Straight into a race: mode 0 free drive, 1 Countdown, 2 Be the First; level 0…23.
    std::optional<int> race_mode, race_level;
    std::optional<bool> night;   // --night / --day override the stored choice
    bool autopilot = false;      // the player's car drives its route by itself
    std::string drive_script;    // keys held step by step from "go" (see game/race/drive_script.h)
    std::optional<double> police;  // launch the police this many seconds after "go"
    // LAN play from the command line: host a lobby and start once `players`
    // (the host included) are in it, or join one (by address, or the first
    // host heard announcing when the address is empty).
    bool host = false;
    int players = 2;
    std::optional<std::string> join;
    std::optional<uint16_t> port;           // the game port (default 22079)
    std::string lan_broadcast;              // where discovery datagrams go: ADDR[:PORT]
    // Record the last race's input to a file, or race again from one.
    std::string record, replay;
    bool events_net = false;                // cars' positions, frame times and traffic as events
    bool lobby() const { return host || join.has_value(); }
};

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line was understood
};

ParseResult parse_options(const std::vector<std::string>& args);
std::string usage();

}  // namespace kel::app
