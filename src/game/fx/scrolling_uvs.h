#pragma once
// Moves a texture across a surface: its offset grows every physics step; the
// material shows it while the renderer is enabled.
#include <string>

#include "engine/core/component.h"
#include "engine/core/object.h"

namespace kel::game {

class ScrollingUVs : public Behaviour {
    KEL_METHODS(ScrollingUVs)
public:
    int32_t materialIndex = 0;
    Vec2 uvAnimationRate{1, 0};
    std::string textureName = "_MainTex";
    Vec2 uvOffset{0, 0};

    void fixed_update() override;

    static void describe_methods(MethodTable&) {}
};

}  // namespace kel::game
