/*
 * Lays out the menu as a set of panels and hands the controller references to the parts it changes
 * later. `PanelBuilder` creates one panel and adds each text or button to that panel's `fx_menu`
 * list in call order, so the order of the calls fixes the element indices. Buttons name a method
 * of the menu object and carry an integer for it. Settings rows also append their lamps to one
 * flat list. The info line, the player's name, the paint picker and the overlays stand outside the
 * panels, so hiding a panel leaves them alone.
 */
#include "content/menu/menu_panels.h"

#include "content/ui/ui_kit.h"
#include "engine/render/texture.h"
#include "engine/ui/gui.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"
#include "game/frontend/home.h"
#include "game/frontend/panel_navigation.h"
#include "game/state/shared_state.h"

namespace kel::content {

namespace {

using game::fx_boton;
using game::fx_menu;

const Vec2 kCentre{0.5f, 0.5f};
const Color kTitle{1, 0.96f, 0.86f, 1};
// Bright enough that the chosen side (alpha 0.5) stands out from the other (0.25).
// A dark rim keeps light titles readable over the day side's bright sky.
const Color kRim{0.02f, 0.04f, 0.1f, 0.9f};
const Color kLamp{0.45f, 1, 0.55f, 1};

// One panel under construction: its object, its fx_menu and the elements in lighting order.
struct PanelBuilder {
    // `target` is the object whose methods the buttons call, `panel` the parent of the elements.
    // These are references, so a builder is used within one block and not kept.
    Scene& s;
    Object& target;
    Object& panel;
    fx_menu& fx;

    // Members are initialised in the order they are declared, so `panel` already exists when `fx`
    // is added to it.
    PanelBuilder(Scene& scene, Object& menu, const char* name)
        : s(scene), target(menu), panel(scene.create(name)), fx(panel.add<fx_menu>()) {}

    Object& button(const char* name, Vec2 anchor, Rect inset, const char* label, const char* method, int arg = 0,
                   int font = 28) {
        Object& e = ui_menu_element(s, name, &panel, anchor, inset, label, target, method, font);
        // `ui_menu_element` has to add the `botones` part, as its pointer is used here without a
        // test.
        e.get<game::botones>()->parametro = arg;
        fx.botones.push_back(e.ref());
        return e;
    }
    // The element Backspace or a gamepad's B presses.
    Object& back(const char* method, int arg) {
        Object& e = button("back", Vec2(0, 0), Rect(30, 30, 200, 60), "BACK", method, arg);
        e.add<game::back_button>();
        return e;
    }
    // A text shown and hidden with the panel, without fading.
    ScreenText& info(const char* name, Vec2 pos, TextAnchor anchor, int size, bool bold, const std::string& text) {
        // The text sits on a child, while the effect and the list entry belong to the holder.
        // Callers get the text itself, to set colour, offset or content later.
        Object& e = s.create(name, &panel);
        ScreenText& t = ui_text(s, "texto", &e, pos, anchor, size, bold);
        t.text = text;
        t.color = kTitle;
        t.outline = kRim;
        // Large text gets the thicker rim: a title of size 56 takes 2.5, a hint of size 28 takes
        // 1.5.
        t.outline_width = size >= 48 ? 2.5f : 1.5f;
        t.order = 32;
        auto& f = e.add<fx_boton>();
        f.texto = &t.object();
        f.es_info = true;
        fx.botones.push_back(e.ref());
        return t;
    }
    ScreenText& title(const std::string& text) {
        return info("titulo", Vec2(0.5f, 0.9f), TextAnchor::middle_center, 56, true, text);
    }
};

// A bar under a settings choice and a dot before it: bright when chosen, dim when not.
Object& choice_lamp(Scene& s, Object& element, Vec2 anchor, Rect inset, std::vector<Ref<Object>>& opciones) {
    // Bar and dot share one parent, so the effect handles them through the single `texto2`
    // pointer, while `opciones` lists them separately.
    Object& lamp = s.create("lamp", &element);
    Object& bar = s.create("bar", &lamp);
    auto& img = bar.add<ScreenImage>();
    img.position = anchor;
    // Ten pixels shorter than the button at both ends and just below it. For a button at (0, 150,
    // 170, 56) the bar is (10, 140, 150, 8): its top at 148 leaves a gap of 2.
    img.pixel_inset = Rect(inset.x + 10, inset.y - 10, inset.width - 20, 8);
    img.color = kLamp;
    img.order = 33;
    ScreenText& dot = ui_text(s, "dot", &lamp, anchor, TextAnchor::middle_center, 22, true);
    dot.pixel_offset = Vec2(inset.x + 22, inset.y + inset.height * 0.5f);
    dot.text = "\u2714";
    dot.color = kLamp;
    dot.order = 34;
    // Bar first, then dot. With two choices to a row, a row adds four entries: on bar, on dot, off
    // bar, off dot. Whoever reads the list by index depends on this order.
    opciones.push_back(bar.ref());
    opciones.push_back(dot.object().ref());
    element.get<fx_boton>()->texto2 = &lamp;
    return lamp;
}

// `y` is the bottom edge of both buttons, measured up from the screen centre. The first choice
// sends 1 to `method`, the second `off_value`.
void settings_row(PanelBuilder& p, std::vector<Ref<Object>>& opciones, float y, const char* label, const char* method,
                  const char* on_text, const char* off_text, int off_value = 0) {
    // The label ends 40 pixels left of the centre; 28 is half the button height of 56, so it lines
    // up with the middle of the buttons.
    p.info("fila", kCentre, TextAnchor::middle_right, 28, true, label).pixel_offset = Vec2(-40, y + 28);
    // The first button ends at 170 and the second starts at 190, which leaves 20 pixels between
    // them.
    Rect on_r(0, y, 170, 56), off_r(190, y, 170, 56);
    Object& on = p.button("si", kCentre, on_r, on_text, method, 1, 26);
    choice_lamp(p.s, on, kCentre, on_r, opciones);
    Object& off = p.button("no", kCentre, off_r, off_text, method, off_value, 26);
    choice_lamp(p.s, off, kCentre, off_r, opciones);
}

// Made without a parent, so it covers whichever panel is showing; `order` decides which of two
// covers lies on top.
Object& full_screen_image(Scene& s, const char* name, Color c, int order) {
    Object& o = s.create(name);
    auto& img = o.add<ScreenImage>();
    img.position = Vec2(0, 0);
    img.pixel_inset = Rect(0, 0, 4096, 720);  // wider than any screen at the 720-pixel reference
    img.color = c;
    img.order = order;
    return o;
}

}  // namespace

void build_menu_panels(Scene& s, Object& menu, game::home& h, std::shared_ptr<Texture> palette,
                       std::shared_ptr<Texture> shown) {
    // Indexed by the `game::panel` constants, which must stay below 11 because the accesses are
    // unchecked. The ten blocks below fill ten slots; the remaining one keeps an empty reference,
    // so code that walks the list has to allow for that.
    h.Menus.assign(11, Ref<Object>());
    const Vec2 br(1, 0);
    s.create("navigation").add<game::panel_navigation>();

    {  // 0: main menu
        PanelBuilder p(s, menu, "menu_main");
        p.info("logo", Vec2(0.5f, 0.8f), TextAnchor::middle_center, 104, true, "KELVORA");
        // The buttons step down by 72 pixels, from 40 to -248; at a height of 60 that leaves gaps
        // of 12. A further entry has to keep to the same step.
        p.button("jugar", kCentre, Rect(-170, 40, 340, 60), "PLAY", "carga_menu", game::panel::mode, 32);
        p.button("ajustes", kCentre, Rect(-170, -32, 340, 60), "SETTINGS", "carga_menu", game::panel::settings);
        p.button("dianoche", kCentre, Rect(-170, -104, 340, 60), "DAY / NIGHT", "toggle_dn");
        p.button("privacidad", kCentre, Rect(-170, -176, 340, 60), "PRIVACY", "privacy");
        p.button("salir", kCentre, Rect(-170, -248, 340, 60), "QUIT", "quit_game");
        h.Menus[game::panel::main] = &p.panel;
    }
    {  // 1: mode choice
        PanelBuilder p(s, menu, "menu_tipo");
        p.title("CHOOSE A RACE");
        p.button("countdown", kCentre, Rect(-170, 76, 340, 64), "COUNTDOWN", "tipo", game::mode::countdown, 32);
        p.button("bethefirst", kCentre, Rect(-170, 0, 340, 64), "BE THE FIRST", "tipo", game::mode::be_the_first, 32);
        p.button("libre", kCentre, Rect(-170, -76, 340, 64), "FREE DRIVE", "tipo", game::mode::free_drive, 32);
        p.button("red", kCentre, Rect(-170, -152, 340, 64), "LAN RACE", "tipo", game::mode::network, 32);
        p.back("carga_menu", game::panel::main);
        h.Menus[game::panel::mode] = &p.panel;
    }
    {  // 2: garage
        PanelBuilder p(s, menu, "menu_garage");
        p.title("GARAGE");
        p.info("nombre_label", Vec2(0.5f, 0.85f), TextAnchor::middle_center, 22, false, "YOUR NAME").color =
            Color(0.85f, 0.9f, 1, 1);
        p.button("anterior", Vec2(0.2f, 0.45f), Rect(-45, -45, 90, 90), "\u25C0", "Da_vuelta_coche_izq", 0, 48);
        p.button("siguiente", Vec2(0.72f, 0.45f), Rect(-45, -45, 90, 90), "\u25B6", "Da_vuelta_coche", 0, 48);
        Object& select = p.button("Select", br, Rect(-290, 30, 260, 60), "Select", "despues_tipo", 0, 32);
        // Gives the controller the caption of this button. The lookup is not checked, so the child
        // made by `ui_menu_element` has to keep the name "texto".
        h.TCarro = select.find_child("texto")->get<ScreenText>();
        p.back("carga_menu", game::panel::mode);
        h.Menus[game::panel::garage] = &p.panel;
    }
    {  // 3: level choice; the map itself is a camera of the world
        PanelBuilder p(s, menu, "menu_niveles");
        // Takes the place of a fixed title: the controller holds this text, and "Track 1" is just
        // its first content.
        h.Tlevel = &p.info("Tlevel", Vec2(0.5f, 0.84f), TextAnchor::middle_center, 44, true, "Track 1");
        p.button("menos", Vec2(0.15f, 0.42f), Rect(-45, -45, 90, 90), "\u25C0", "nivel_menos", 0, 48);
        p.button("mas", Vec2(0.85f, 0.42f), Rect(-45, -45, 90, 90), "\u25B6", "nivel_mas", 0, 48);
        p.button("Select", br, Rect(-290, 30, 260, 60), "START", "carga_mundo", 0, 32);
        p.back("tipo", 0);
        h.Menus[game::panel::levels] = &p.panel;
    }
    {  // 4: network menu
        PanelBuilder p(s, menu, "menu_red");
        p.title("LAN RACE");
        p.info("texto_red", Vec2(0.5f, 0.7f), TextAnchor::middle_center, 26, false,
               "Up to four players on the same network");
        p.button("host", kCentre, Rect(-170, 40, 340, 64), "HOST A GAME", "hostgame", 0, 32);
        p.button("join", kCentre, Rect(-170, -36, 340, 64), "JOIN A GAME", "joingame", 0, 32);
        p.back("carga_menu", game::panel::main);
        h.Menus[game::panel::network] = &p.panel;
    }
    // The name lists show names other devices sent: never read as marks.
    auto name_list = [&](PanelBuilder& p, const char* name) -> ScreenText& {
        // Starts empty and hangs from its top edge, so further names extend the list downwards
        // without moving the first.
        ScreenText& t = p.info(name, Vec2(0.5f, 0.66f), TextAnchor::upper_center, 34, true, "");
        t.rich_text = false;
        t.line_spacing = 1.25f;
        return t;
    };
    {  // 5: host lobby; its panel effect's button 2 is the start button
        PanelBuilder p(s, menu, "menu_host");
        // Element indices follow from the calls: the title is 0, the name list 1, the start button
        // 2 and back 3. An element added before the start button would shift it away from index 2.
        p.title("HOSTING");
        h.lista_multi = &name_list(p, "lista_multi");
        p.button("empezar", br, Rect(-290, 30, 260, 60), "START", "arranca", 0, 32);
        p.back("carga_multi1", 0);
        h.Menus[game::panel::host_lobby] = &p.panel;
    }
    {  // 6: join search, with the host-list entries (kept hidden)
        PanelBuilder p(s, menu, "menu_buscar");
        p.title("FIND A GAME");
        p.info("texto_buscar", Vec2(0.5f, 0.6f), TextAnchor::middle_center, 28, false,
               "Looking for a host on your network\u2026");
        // Made directly and not through `p.button`, so these entries stay out of the panel's
        // effect list and showing the panel does not light them. The loop fills the slots that
        // `hostings` already has.
        for (size_t i = 0; i < h.hostings.size(); ++i) {
            std::string n = "host" + std::to_string(i);
            // Entries step down by 70 pixels: 60, -10, -80 and so on, with gaps of 14 between
            // buttons 56 high.
            Object& e = ui_menu_element(s, n.c_str(), &p.panel, kCentre, Rect(-170, 60 - 70 * float(i), 340, 56), "",
                                        menu, "conecta", 26);
            e.set_active(false);
            // The slot number equals the entry's place on screen, so the controller can tell which
            // host an entry stands for.
            h.hostings[i] = &e;
        }
        p.back("carga_multi1", 0);
        h.Menus[game::panel::join] = &p.panel;
    }
    {  // 7: client waiting room
        PanelBuilder p(s, menu, "menu_espera");
        p.title("WAITING FOR THE HOST");
        h.lista_multi_client = &name_list(p, "lista_multi_client");
        p.back("carga_multi1", 0);
        h.Menus[game::panel::client_room] = &p.panel;
    }
    {  // 8: settings
        PanelBuilder p(s, menu, "menu_ajustes");
        p.title("SETTINGS");
        // The row order is also the index order in `opciones`: row r starts at 4 * r, so "Music"
        // has 4 to 7 and "Shadows" 12 to 15. That holds if the list is empty on entry, as nothing
        // here clears it. New rows belong at the end, 72 pixels further down.
        settings_row(p, h.opciones, 150, "Sound effects", "act_sound_fx", "ON", "OFF");
        settings_row(p, h.opciones, 78, "Music", "act_musica", "ON", "OFF");
        // Not an on/off pair, but it sends the same values: 1 for MPH and 0 for KM/H.
        settings_row(p, h.opciones, 6, "Speed in", "act_unidades", "MPH", "KM/H");
        settings_row(p, h.opciones, -66, "Shadows", "act_sombras", "ON", "OFF");
        settings_row(p, h.opciones, -138, "Tilt turns the view", "act_auto_rotate", "ON", "OFF");
        settings_row(p, h.opciones, -210, "Fast 3D on big screens", "act_half_resolution", "ON", "OFF");
        p.back("carga_menu", game::panel::main);
        h.Menus[game::panel::settings] = &p.panel;
    }
    {  // 10: rating prompt
        // Has no back element; the two buttons are the answers it offers.
        PanelBuilder p(s, menu, "menu_rate");
        p.title("ENJOYING KELVORA?");
        p.info("texto_rate", Vec2(0.5f, 0.68f), TextAnchor::middle_center, 28, false,
               "A rating in your store helps a small team keep racing.");
        p.button("rate", kCentre, Rect(-170, 0, 340, 64), "RATE NOW", "ratenow", 0, 32);
        p.button("later", kCentre, Rect(-170, -80, 340, 64), "LATER", "ratelater", 0, 32);
        h.Menus[game::panel::rating] = &p.panel;
    }

    // Made with no parent, as is the name below, so both can stay while panels change. Order 40
    // puts the line above the panel texts at 32 and the lamps at 33 and 34.
    h.informa = &ui_text(s, "informa", nullptr, Vec2(0.5f, 0.74f), TextAnchor::middle_center, 26, true);
    h.informa->color = kTitle;
    h.informa->outline = kRim;
    h.informa->order = 40;
    h.nombre = &ui_text(s, "nombre", nullptr, Vec2(0.02f, 0.97f), TextAnchor::upper_left, 26, true);
    h.nombre->color = kTitle;
    h.nombre->outline = kRim;

    // The paint picker slides in at the right edge; it stores the inverse of what it paints.
    Object& gotero = s.create("gotero");
    auto& picker = gotero.add<ScreenImage>();
    picker.texture = std::move(shown);
    // The centre starts a tenth of the screen width beyond the right edge; with 32 pixels on
    // either side of it the strip is out of view until it is moved in.
    picker.position = Vec2(1.1f, 0.5f);
    picker.pixel_inset = Rect(-32, -200, 64, 400);
    picker.order = 35;
    auto& cp = gotero.add<game::colorP>();
    // The strip displays one texture and samples another. Both need the same size and layout, or
    // the colour picked would not belong to the spot that was touched.
    cp.textura = palette;
    cp.fireButton = &picker;
    h.gotero = &gotero;

    // The covers stack by order: black at 80, this one at 90 and its text at 91, all above the
    // picker at 35 and the info line at 40. Loading therefore stays readable over a black screen.
    Object& loading = full_screen_image(s, "loading", Color(0.02f, 0.03f, 0.06f, 1), 90);
    ScreenText& lt = ui_text(s, "texto", &loading, kCentre, TextAnchor::middle_center, 40, true);
    lt.text = "Loading\u2026";
    lt.order = 91;
    h.loading = &loading;
    h.negro = full_screen_image(s, "negro", Color(0, 0, 0, 1), 80).get<ScreenImage>();

    // The name field: big, bright text on a dark box.
    gui::Style name_style;
    name_style.font_size = 30;
    name_style.bold = true;
    name_style.align = gui::Align::center;
    name_style.select_all_on_focus = true;
    name_style.background = Color(0.16f, 0.25f, 0.46f, 0.9f);
    name_style.hover = Color(0.22f, 0.33f, 0.58f, 0.95f);
    name_style.active = Color(0.26f, 0.4f, 0.7f, 1);
    name_style.rounding = 6;
    // Stored under a name and not in the scene: the code that draws the field has to ask for
    // exactly this name, and building the menu again sets it anew.
    gui::set_style("BigFontStyle", name_style);
}

}  // namespace kel::content
