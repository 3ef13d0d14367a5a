/*
 * Builds a plain title screen whose keys and buttons both end in `drive`, which stores the chosen
 * mode and loads the city scene. The keys are polled each frame in `update`; the buttons reach the
 * same method by its registered name, with the mode as their parameter. Mode and level travel to
 * the next scene in static state, not through the scene itself.
 */
#include "content/front_door.h"

#include <string>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/platform/settings_store.h"
#include "engine/render/camera.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"
#include "game/state/stored_settings.h"

namespace kel::content {
namespace {

using game::home_static;

class front_door : public Behaviour {
    KEL_METHODS(front_door)
public:
    void drive(int mode) {
        // The stored choices are read first, because the scene name below depends on `denoche`.
        game::read_stored_choices(settings());
        home_static::tipo_juego = mode;
        home_static::current_level = 0;
        if (Engine* e = Engine::current()) e->load_scene(game::city_scene(home_static::denoche));
    }
    void update() override {
        const Input& in = input();
        // Keys count from 1 and modes from 0. The tests are independent: with 1 and 2 pressed in
        // the same frame `drive` runs twice and mode 1 is what stays.
        if (in.key_down("return") || in.key_down("1")) drive(0);
        if (in.key_down("2")) drive(1);
        if (in.key_down("3")) drive(2);
        if (in.back_pressed())
            if (Engine* e = Engine::current()) e->quit();
    }
    static void describe_methods(MethodTable& t) { t.add("drive", &front_door::drive); }
};

// Returns the text so that a caller can change what the parameters leave out, as the last line in
// `build` does with its colour.
ScreenText& line(Scene& s, const char* name, const std::string& text, float y, int size, bool bold) {
    auto& t = s.create(name).add<ScreenText>();
    t.text = text;
    t.position = {0.5f, y};
    t.anchor = TextAnchor::middle_center;
    t.alignment = TextAlignment::center;
    t.font_size = size;
    t.bold = bold;
    return t;
}

void button(Scene& s, Object& target, const char* label, int mode, float x) {
    Object& b = s.create(label);
    Object& bg = s.create("fondo", &b);
    auto& img = bg.add<ScreenImage>();
    img.position = {x, 0.36f};
    // Centred on the anchor: from -100 to 100 across and from -36 to 36 in height.
    img.pixel_inset = Rect(-100, -36, 200, 72);
    img.color = Color(0.5f, 0.5f, 0.5f, 0.5f);
    auto& t = s.create("texto", &b).add<ScreenText>();
    t.text = label;
    t.position = {x, 0.36f};
    t.anchor = TextAnchor::middle_center;
    t.alignment = TextAlignment::center;
    t.font_size = 28;
    t.bold = true;
    t.order = 1;
    auto& btn = b.add<game::botones>();
    btn.fireButton = &img;
    btn.objeto = &target;
    // Matched by text with the name added in `describe_methods`; renaming one means renaming both.
    btn.funcion = "drive";
    btn.parametro = mode;
}

void build(Scene& s) {
    Object& cam = s.create("Main Camera");
    auto& c = cam.add<Camera>();
    c.clear = ClearMode::solid_color;
    c.background = Color(0.06f, 0.08f, 0.14f, 1);
    // Created before the buttons, since each of them keeps a pointer to it as its target.
    Object& door = s.create("front_door");
    door.add<front_door>();
    line(s, "title", "KELVORA", 0.72f, 96, true);
    line(s, "hint", "The menu is on its way. Pick a race, or press 1, 2 or 3 (Enter: free drive).", 0.56f, 24, false);
    button(s, door, "Free drive", 0, 0.25f);
    button(s, door, "Countdown", 1, 0.5f);
    button(s, door, "Be the First", 2, 0.75f);
    line(s, "keys", "Arrows or WASD drive, space brakes, C changes the view, P pauses, Esc quits", 0.16f, 20, false)
        .color = Color(0.75f, 0.8f, 0.9f, 1);
}

}  // namespace

void register_front_door_scenes() {
    SceneRegistry::add("boot", build);
    SceneRegistry::add("loading2", build);
}

}  // namespace kel::content
