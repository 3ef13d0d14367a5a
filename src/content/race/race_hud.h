#pragma once
// The race scene's screen: speed, time and position texts, countdown digits,
// info text, black overlay, pause button, the pause / results panel, the share
// button, and the reset, view and police controls. Laid out for 16:9 and 4:3.
#include <memory>

#include "engine/core/scene.h"
#include "engine/render/texture.h"

namespace kel {
class ScreenText;
class ScreenImage;
}  // namespace kel

namespace kel::content {

struct RaceHud {
    ScreenText* velo = nullptr;
    ScreenText* hud_left = nullptr;
    ScreenText* hud_right = nullptr;
    Object* el321 = nullptr;        // holder with fx_321; its text is a child
    Object* informacion = nullptr;  // likewise
    Object* negro = nullptr;
    Object* menu1 = nullptr;        // the panel (fx_menu)
    Object* boton_esp = nullptr;    // next-or-menu button (botones)
    ScreenText* tboton_esp = nullptr;
    ScreenImage* bpausa = nullptr;
    std::shared_ptr<Texture> pausatexture, playtexture;
    Object* twitter = nullptr;      // share button (fx_boton)
    Object* boton_menu = nullptr;   // the way to the menu after a win (fx_boton)
    Object* breplay = nullptr;      // saves the race's replay (fx_boton)
    Object* bcar = nullptr;         // reset prompt
    Object* bcamera = nullptr;      // view toggle
    Object* police = nullptr;       // launches the police car
};

// `race` receives the race controller's calls; `camera` the view and reset calls.
RaceHud build_race_hud(Scene& s, Object& race, Object& camera);

}  // namespace kel::content
