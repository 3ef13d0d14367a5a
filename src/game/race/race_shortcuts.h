#pragma once
// Keys a desktop player expects on top of the on-screen controls: C toggles the
// view, R asks for a reset, P pauses, L launches the police. They call the same
// operations as the buttons. Escape and F12 belong to the race controller.
#include "engine/core/component.h"

namespace kel::game {

class race_shortcuts : public Behaviour {
public:
    void update() override;
};

}  // namespace kel::game
