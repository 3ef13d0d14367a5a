#pragma once
// Headless rendering: the same frame preparation and visibility events as the
// GL renderer, without drawing (effects keep only the bounds culling needs).
#include "engine/core/engine.h"

namespace kel {

class NullRenderer : public EngineService {
public:
    void render(Engine& engine, Scene& scene) override;
};

}  // namespace kel
