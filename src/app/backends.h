#pragma once
// The platform backends of one run: window, renderer, GUI, input and audio, or
// their null counterparts when headless. Each installer adds engine services.
#include "app/options.h"

namespace kel {
class Engine;
}

namespace kel::app {

void install_input_audio(Engine& engine, const Options& options);  // backend_input_audio.cpp
void install_render(Engine& engine, const Options& options);       // backend_render.cpp

// Input before rendering: input's per-frame reset must precede the window's event pump.
inline void install_backends(Engine& engine, const Options& options) {
    install_input_audio(engine, options);
    install_render(engine, options);
}

}  // namespace kel::app
