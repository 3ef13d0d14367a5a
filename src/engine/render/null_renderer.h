#pragma once
// Headless rendering: the same frame preparation and visibility events as the
// GL renderer, without drawing.
#include "engine/core/engine.h"

namespace kel {

class NullRenderer : public EngineService {
public:
    void render(Engine& engine, Scene& scene) override;
};

}  // namespace kel
