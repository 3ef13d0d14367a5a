#include "app/backends.h"
#include "engine/audio/audio.h"
#include "engine/audio/sounds.h"
#include "engine/core/engine.h"
#include "engine/input/input_service.h"

namespace kel::app {

void install_input_audio(Engine& engine, const Options& options) {
    InputSetup in;
    in.devices = !options.headless;
    in.tilt_keys = options.tilt_keys;
    engine.add_service(std::make_unique<InputService>(in));

    if (options.headless) {
        // Same clip lengths and timing, no device and no time spent making sound.
        sounds().set_placeholders(true);
        engine.add_service(std::make_unique<AudioService>(nullptr));
        return;
    }
    // Without a device the game goes on silently (open_openal_device logs why).
    engine.add_service(std::make_unique<AudioService>(open_openal_device()));
    sounds().prepare_all_background(!options.race_mode);  // a race launch never shows the menu
}

}  // namespace kel::app
