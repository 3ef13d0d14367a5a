#pragma once
// A short on-screen line when the settings store has a problem the player must
// know of: saved progress that cannot be read, or progress that cannot be saved.
// Each problem is told once, in whichever scene is showing when it starts.
#include <string>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/platform/settings_store.h"

namespace kel {
class Scene;
class ScreenText;
}

namespace kel::game {

class store_notice : public Behaviour {
public:
    float seconds = 5;  // on screen, real time (it also shows while paused)

    void update() override;
    static const char* message(StoreProblem p);

private:
    ScreenText* text() const;
    double until_ = -1;
    // Process-wide, so a problem told in the race is not told again in the menu.
    static inline int told_serial_ = 0;
};

// The notice sits at the top centre, between the HUD's corner texts.
store_notice& add_store_notice(Scene& s);

}  // namespace kel::game
