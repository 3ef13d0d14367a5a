#include "game/frontend/buttons.h"

#include <algorithm>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/ui/screen_ui.h"
#include "game/state/shared_state.h"

namespace kel::game {

namespace {

void play_click(const ClipPtr& click, const Object& at) {
    if (click && home_static::sound_fx) audio().play_clip_at_point(click, at.position());
}

void set_image(ScreenImage* img, Color c, Vec3 scale) {
    if (!img) return;
    img->color = c;
    img->object().set_local_scale(scale);
}

// A button's feedback is its own colour, lightened for the highlight.
Color shade(Color base, float k, float alpha) {
    return Color(std::min(1.0f, base.r * k), std::min(1.0f, base.g * k), std::min(1.0f, base.b * k), alpha);
}

// The panels' look: the animation's grey level brightens a deep blue plate under a
// near-white label with a dark rim, so a label reads over a sunny street and over
// the night sea at every step of the light-up and dim-down.
constexpr Color kPlate{0.12f, 0.26f, 0.55f, 1};  // at grey level 1
constexpr Color kLabel{1, 0.98f, 0.92f, 1};
constexpr Color kLabelRim{0.02f, 0.03f, 0.08f, 1};
// The label keeps the animation's alpha steps, raised so that even the first reads.
constexpr float kLabelAlphaLift = 0.65f;

}  // namespace

Color fx_boton::plate_color(float grey, float alpha) { return Color(kPlate.r * grey, kPlate.g * grey, kPlate.b * grey, alpha); }

// ---- shared ----------------------------------------------------------------------

// Touches and, on a desktop, the mouse: press on release over the image,
// highlight when a touch begins or the mouse goes down over it.
void button_base::update() {
    // A hidden button cannot be pressed.
    if (!fireButton || !fireButton->object().active()) return;
    const Input& in = input();
    for (const Touch& t : in.touches()) {
        bool hit = fireButton->hit_test(t.position);
        if (t.phase == TouchPhase::ended && hit) press();
        if (hit && t.phase == TouchPhase::began) fx_over();
    }
    if (!movil) {
        bool over = fireButton->hit_test(in.mouse_position());
        if (over && in.mouse_button_down(MouseButton::left)) fx_over();
        if (over && in.mouse_button_up(MouseButton::left)) press();
    }
}

void button_base::reset_for_start() {
    ejecuta_block = fx_over_block = false;
    if (fireButton) {
        orig_scale = fireButton->object().local_scale();
        orig_color = fireButton->color;
    }
    orig_alpha = 0.5f;
}

// ---- botones ----------------------------------------------------------------------

void botones::describe_methods(MethodTable& t) {
    t.add("fx_over", &botones::fx_over);
    t.add("ejecuta", &botones::press);
}

void botones::start() {
    movil = input().has_accelerometer();
    reset_for_start();
}

void botones::fx_over() {
    // While a press is being carried out the touch-down of a second tap must not
    // release the guard, or a double tap would call twice.
    if (ejecuta_block) return;
    set_image(fireButton.get(), shade(orig_color, 1.2f, 0.5f), orig_scale * 1.2f);
}

Sequence botones::ejecuta() {
    if (ejecuta_block) {
        ejecuta_block = false;
        co_return;
    }
    ejecuta_block = true;
    play_click(click, object());
    set_image(fireButton.get(), shade(orig_color, 1, orig_alpha), orig_scale);
    if (objeto && !funcion.empty()) {
        MethodArg arg = parametro2.empty() ? MethodArg(parametro) : MethodArg(parametro2);
        objeto->send_with_optional_arg(funcion, arg);
    }
    // Real time: the pause button stops the game clock, and a guard waiting on it
    // would swallow the tap that resumes.
    co_await wait_real_seconds(0.5);
    ejecuta_block = false;
}

// ---- botones_host ---------------------------------------------------------------

void botones_host::describe_methods(MethodTable& t) {
    t.add("fx_over", &botones_host::fx_over);
    t.add("ejecuta", &botones_host::press);
}

void botones_host::start() {
    reset_for_start();
    start_sequence("start", start_steps());
}

// Menus run on real time, like the panels they sit in.
Sequence botones_host::start_steps() {
    co_await wait_real_seconds(1);
    if (fireButton) orig_alpha = fireButton->color.a;
    movil = input().has_accelerometer();
}

void botones_host::fx_over() {
    if (fx_over_block) {
        fx_over_block = false;
        return;
    }
    set_image(fireButton.get(), shade(orig_color, 1.2f, 1), orig_scale * 1.2f);
}

Sequence botones_host::ejecuta() {
    if (ejecuta_block) {
        ejecuta_block = false;
        co_return;
    }
    play_click(click, object());
    set_image(fireButton.get(), shade(orig_color, 1, orig_alpha), orig_scale);
    if (objeto && !funcion.empty())
        objeto->send_with_optional_arg(funcion, MethodArg(parametro ? parametro->text : std::string()));
    co_await wait_real_seconds(0.2);
    ejecuta_block = false;
}

// ---- fx_boton ---------------------------------------------------------------------

void fx_boton::describe_methods(MethodTable& t) {
    t.add("enciende", &fx_boton::enciende);
    t.add("apaga", &fx_boton::apaga);
    t.add("apaga2", &fx_boton::apaga2);
}

void fx_boton::start() { apaga2(); }

void fx_boton::show(bool on) {
    if (texto) texto->set_active(on);
    if (fondo) fondo->set_active(on);
    if (texto2) texto2->set_active(on);
}

void fx_boton::apaga2() { show(false); }

void fx_boton::paint(float grey, float alpha, float text_alpha, float scale) {
    elcolor = grey;
    elcalpha = alpha;
    if (fondo) {
        if (auto* img = fondo->get<ScreenImage>()) img->color = plate_color(grey, alpha);
        fondo->set_local_scale(Vec3(scale));
    }
    if (texto)
        if (auto* t = texto->get<ScreenText>()) {
            t->color = Color(kLabel.r, kLabel.g, kLabel.b, std::min(1.0f, text_alpha + kLabelAlphaLift));
            t->outline = kLabelRim;
        }
}

Sequence fx_boton::enciende_steps() {
    show(true);
    if (es_info) co_return;
    if (fondo)
        if (auto* img = fondo->get<ScreenImage>()) img->color.a = 0;
    if (texto)
        if (auto* t = texto->get<ScreenText>()) t->color.a = 0;
    for (int i = 2; i <= 9; ++i) {
        float a = 0.05f * float(i), g = a + 0.5f;
        paint(g, a, a, 1 + a);
        co_await next_frame();
    }
    for (int i = 2; i <= 9; ++i) {
        float g = 1 - 0.05f * float(i);
        paint(g, 0.5f, 0.45f, 0.5f + g);
        co_await next_frame();
    }
}

Sequence fx_boton::apaga_steps() {
    if (!es_info) {
        for (int i = 2; i <= 9; ++i) {
            float g = 0.5f + 0.05f * float(i);
            paint(g, 0.5f, 0.45f, 0.5f + g);
            co_await next_frame();
        }
        for (int i = 2; i <= 9; ++i) {
            float a = 0.5f - 0.05f * float(i), g = a + 0.5f;
            paint(g, a, a, 1 + a);
            co_await next_frame();
        }
    }
    show(false);
}

// ---- fx_menu ----------------------------------------------------------------------

void fx_menu::describe_methods(MethodTable& t) {
    t.add("enciende", &fx_menu::enciende);
    t.add("apaga", &fx_menu::apaga);
    t.add("apaga2", &fx_menu::apaga2);
    t.add("nada", &fx_menu::nada);
}

Sequence fx_menu::waitasec(float q) {
    lastInterval = real_time();
    while (real_time() < lastInterval + q) co_await next_frame();
}

Sequence fx_menu::each(bool light) {
    for (auto& b : botones) {
        if (b && b->active())  // a hidden element stays out of it
            if (auto* fx = b->get<fx_boton>()) light ? fx->enciende() : fx->apaga();
        co_await waitasec(0.05f);
    }
}

Sequence fx_menu::enciende_steps() { return each(true); }
Sequence fx_menu::apaga_steps() { return each(false); }

void fx_menu::apaga2() {
    for (auto& b : botones)
        if (b)
            if (auto* fx = b->get<fx_boton>()) fx->apaga2();
}

}  // namespace kel::game
