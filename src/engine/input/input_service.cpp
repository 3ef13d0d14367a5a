/*
 * Connects SDL's gamepads and accelerometers to the shared input() object and runs its reset each
 * frame, with recording and replay wrapped around that reset. The constructor loads at most one
 * mapping file before pads are announced, and the destructor undoes the setup. set_recorder and
 * set_playback only switch pointers and hooks, while begin_frame fixes the order in which state is
 * restored, recorded, reset and fed.
 */
#include "engine/input/input_service.h"

#include <SDL.h>

#include <cstdlib>
#include <system_error>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/input/input_recording.h"
#include "engine/platform/paths.h"

namespace kel {

std::vector<std::filesystem::path> gamepad_mapping_candidates() {
    std::vector<std::filesystem::path> out;
    if (const char* env = std::getenv("KEL_GAMECONTROLLERDB"); env && *env) out.emplace_back(env);
    out.push_back(paths::data_dir() / "gamecontrollerdb.txt");
    for (const char* p : {"/usr/local/share/sdl2/gamecontrollerdb.txt", "/usr/share/sdl2/gamecontrollerdb.txt",
                          "/usr/share/SDL2/gamecontrollerdb.txt", "/usr/share/gamecontrollerdb/gamecontrollerdb.txt"})
        out.emplace_back(p);
    return out;
}

InputService::InputService(InputSetup setup) {
    input().set_tilt_keys(setup.tilt_keys);
    input().set_mouse_touches(setup.tilt_keys);
    if (!setup.devices) return;
    // Failure is only logged. devices_ stays false, so the destructor later skips its SDL
    // teardown.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
        log::warn(std::string("gamepads and sensors unavailable: ") + SDL_GetError());
        return;
    }
    devices_ = true;
    for (const auto& path : gamepad_mapping_candidates()) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        int n = SDL_GameControllerAddMappingsFromFile(path.string().c_str());
        if (n < 0) log::warn("gamepad mappings in " + path.string() + " unreadable: " + SDL_GetError());
        else log::info("gamepad mappings: " + std::to_string(n) + " from " + path.string());
        // Only the first regular file is tried, so a file named by KEL_GAMECONTROLLERDB replaces
        // the others rather than adding to them.
        break;
    }
    open_accelerometers();
    // Pads already plugged in arrive as device-added events on the first pump.
}

void InputService::open_accelerometers() {
    for (int i = 0; i < SDL_NumSensors(); ++i) {
        if (SDL_SensorGetDeviceType(i) != SDL_SENSOR_ACCEL) continue;
        if (SDL_Sensor* s = SDL_SensorOpen(i)) {
            sensors_.push_back(s);
            input().set_has_accelerometer(true);
            log::info(std::string("accelerometer: ") + (SDL_SensorGetName(s) ? SDL_SensorGetName(s) : "unnamed"));
        }
    }
}

InputService::~InputService() {
    // Clearing the recorder removes the event tap, whose lambda holds the raw recorder pointer.
    set_recorder(nullptr);
    set_playback(nullptr);
    if (!devices_) return;
    // The window may have shut SDL down already; its handles are gone then.
    if (SDL_WasInit(SDL_INIT_SENSOR))
        for (SDL_Sensor* s : sensors_) SDL_SensorClose(s);
    input().reset();
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR))
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR);
}

void InputService::set_recorder(InputRecorder* r) {
    recorder_ = r;
    if (r) input().set_event_tap([r](const InputEvent& e) { r->event(e); });
    else input().set_event_tap(nullptr);
}

void InputService::set_playback(InputPlayback* p) {
    playback_ = p;
    input().set_live_devices(p == nullptr);
}

void InputService::begin_frame(Engine&) {
    Input& in = input();
    if (playback_) playback_->before_frame(in);
    // Recording comes after the restore, so a replay that is itself recorded starts from the
    // restored state, and before the reset, so the saved state is the one the reset will work on.
    if (recorder_) recorder_->frame(in, clock().real_delta);
    in.begin_frame(static_cast<float>(clock().real_delta));
    if (playback_) playback_->deliver(in);
}

}  // namespace kel
