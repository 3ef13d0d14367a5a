/*
 * Creates screen texts and buttons as objects in a scene, each kind built on the simpler one. A
 * panel element is a button with a tint behaviour added, and a button is a plate image with a text
 * over it. The callers get references to what was made and can adjust it in place.
 */
#include "content/ui/ui_kit.h"

#include "engine/audio/sounds.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"

namespace kel::content {

ScreenText& ui_text(Scene& s, const char* name, Object* parent, Vec2 pos, TextAnchor anchor, int size, bool bold) {
    auto& t = s.create(name, parent).add<ScreenText>();
    t.position = pos;
    t.anchor = anchor;
    // The four corners align to their own side; every other anchor ends up centred.
    t.alignment = anchor == TextAnchor::upper_right || anchor == TextAnchor::lower_right ? TextAlignment::right
                  : anchor == TextAnchor::upper_left || anchor == TextAnchor::lower_left ? TextAlignment::left
                                                                                          : TextAlignment::center;
    t.font_size = size;
    t.bold = bold;
    t.order = 10;
    return t;
}

game::botones& ui_button(Scene& s, const char* name, Object* parent, Vec2 anchor, Rect inset, const char* label,
                         Object& target, const char* method, int font) {
    Object& b = s.create(name, parent);
    Object& bg = s.create("fondo", &b);
    auto& img = bg.add<ScreenImage>();
    img.position = anchor;
    img.pixel_inset = inset;
    img.color = Color(0.5f, 0.5f, 0.5f, 0.5f);
    img.order = 30;
    auto& t = ui_text(s, "texto", &b, anchor, TextAnchor::middle_center, font, true);
    // Puts the label at the middle of the inset: x 10 with width 200 gives 110.
    t.pixel_offset = Vec2(inset.x + inset.width * 0.5f, inset.y + inset.height * 0.5f);
    t.text = label;
    // One above the plate's 30, replacing the 10 that ui_text sets.
    t.order = 31;
    t.outline = Color(0.02f, 0.03f, 0.08f, 1);  // reads over a bright street too
    auto& btn = b.add<game::botones>();
    btn.fireButton = &img;
    btn.objeto = &target;
    btn.funcion = method;
    btn.click = sounds().get(sound::click);
    return btn;
}

Object& ui_menu_element(Scene& s, const char* name, Object* panel, Vec2 anchor, Rect inset, const char* label,
                        Object& target, const char* method, int font) {
    game::botones& b = ui_button(s, name, panel, anchor, inset, label, target, method, font);
    // The panel's plate from the start, so a press shows in the panel's own tint.
    b.fireButton->color = game::fx_boton::plate_color(0.5f, 0.5f);
    auto& fx = b.object().add<game::fx_boton>();
    // Both lookups depend on the child names that ui_button uses, so the two functions must change
    // together.
    fx.fondo = b.object().find_child("fondo");
    fx.texto = b.object().find_child("texto");
    return b.object();
}

}  // namespace kel::content
