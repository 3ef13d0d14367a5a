#pragma once
// The menu scene's screen: the panels (main, mode, garage, level choice,
// settings, rating prompt and the LAN panels), the info line, the player's
// name, the fade-in overlay, the loading overlay and the paint picker.
#include <memory>
#include <vector>

#include "engine/core/scene.h"

namespace kel {
class Texture;
}
namespace kel::game {
class home;
}

namespace kel::content {

// Builds the screen and hands every piece to the menu controller on `menu`. The
// picker samples `palette` and shows `shown` (the colours as the car gets them).
void build_menu_panels(Scene& s, Object& menu, game::home& h, std::shared_ptr<Texture> palette,
                       std::shared_ptr<Texture> shown);

}  // namespace kel::content
