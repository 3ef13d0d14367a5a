#pragma once
// Screen texts, buttons and panel elements as the game's menus and HUDs build
// them: one look for the race's panels and the menu's.
#include "engine/core/scene.h"
#include "engine/render/effects.h"
#include "engine/render/screen.h"

namespace kel {
class ScreenText;
}
namespace kel::game {
class botones;
}

namespace kel::content {

// A screen text; its alignment follows the anchor's column.
ScreenText& ui_text(Scene& s, const char* name, Object* parent, Vec2 pos, TextAnchor anchor, int size, bool bold);

// A screen button: an image "fondo" with a label "texto" that calls `method` on `target`.
game::botones& ui_button(Scene& s, const char* name, Object* parent, Vec2 anchor, Rect inset, const char* label,
                         Object& target, const char* method, int font = 26);

// A panel element: a button that lights up and dims with its panel (fx_boton).
Object& ui_menu_element(Scene& s, const char* name, Object* panel, Vec2 anchor, Rect inset, const char* label,
                        Object& target, const char* method, int font = 28);

}  // namespace kel::content
