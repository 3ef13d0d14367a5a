#pragma once
// Runs the input's per-frame reset and, in a windowed run, owns SDL's
// game-controller and sensor subsystems. Install it before the window, whose
// event pump feeds input().handle_sdl_event() after this reset.
#include <filesystem>
#include <vector>

#include "engine/core/engine.h"

typedef struct _SDL_Sensor SDL_Sensor;

namespace kel {

class InputRecorder;
class InputPlayback;

struct InputSetup {
    bool devices = false;    // open gamepads and the accelerometer through SDL
    bool tilt_keys = false;  // emulate tilt with the keyboard and touches with the mouse
};

class InputService : public EngineService {
public:
    explicit InputService(InputSetup setup = {});
    ~InputService() override;
    void begin_frame(Engine&) override;

    bool devices_open() const { return devices_; }

    // Every frame's input goes to the recorder; the playback, when set, is the
    // only source (devices are ignored). Both must outlive the service.
    void set_recorder(InputRecorder* r);
    void set_playback(InputPlayback* p);

private:
    InputRecorder* recorder_ = nullptr;
    InputPlayback* playback_ = nullptr;
    void open_accelerometers();

    bool devices_ = false;
    std::vector<SDL_Sensor*> sensors_;
};

// Where SDL's community mapping file is looked for, in order: $KEL_GAMECONTROLLERDB,
// the game's data directory, then the usual system locations.
std::vector<std::filesystem::path> gamepad_mapping_candidates();

}  // namespace kel
