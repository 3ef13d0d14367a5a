#include "app/backends.h"
#include "engine/core/engine.h"
#include "engine/input/input_service.h"

namespace kel::app {

void install_input_audio(Engine& engine, const Options& options) {
    InputSetup in;
    in.devices = !options.headless;
    in.tilt_keys = options.tilt_keys;
    engine.add_service(std::make_unique<InputService>(in));
}

}  // namespace kel::app
