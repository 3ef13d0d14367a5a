#include "game/race/fx_321.h"

#include <algorithm>
#include <cmath>

#include "engine/core/clock.h"
#include "engine/ui/screen_ui.h"

namespace kel::game {

void fx_321::describe_methods(MethodTable& t) {
    t.add("enciende", &fx_321::enciende);
    t.add("apaga", &fx_321::apaga);
}

namespace {
constexpr float kGrowth = 0.5f;  // the steps below add at most 0.45 to the scale
}  // namespace

ScreenText* fx_321::text() const { return texto ? texto->get<ScreenText>() : nullptr; }

void fx_321::set_alpha(float a) {
    if (ScreenText* t = text()) t->color.a = a;
}

void fx_321::start() {
    if (!texto) return;
    texto->set_active(false);
    take_base();
    set_alpha(0);
}

// The text's scale and colour as the scene set them, taken before the first step
// changes them, which may come before this start: the race controller's own start
// already pops the info text out.
void fx_321::take_base() {
    if (base_taken_ || !texto) return;
    ori_scale = texto->local_scale();
    if (ScreenText* t = text()) {
        base_color_ = t->color;
        // The pop grows the text by up to half again: one atlas at that size serves every step.
        t->max_object_scale = std::abs(ori_scale.x) + kGrowth;
    }
    base_taken_ = true;
}

// The effect's grey level and alpha settle at 0.55: that level shows the text at
// full strength in its own colour, so the settled text reads over any street.
Color fx_321::shown(float g, float a) const {
    constexpr float kSettled = 0.55f;
    float k = std::min(1.0f, g / kSettled);
    return Color(base_color_.r * k, base_color_.g * k, base_color_.b * k, std::min(1.0f, a / kSettled));
}

void fx_321::enciende() { start_sequence("enciende", enciende_steps()); }
void fx_321::apaga() { start_sequence("apaga", apaga_steps()); }

Sequence fx_321::waitasec(float q) {
    lastInterval = real_time();
    do {
        co_await next_frame();
    } while (real_time() < lastInterval + q);
}

Sequence fx_321::step(float g, float a) {
    elcolor = g;
    if (ScreenText* t = text()) t->color = shown(g, a);
    if (texto) texto->set_local_scale(ori_scale + Vec3(elcalpha));
    co_await waitasec(velocidad);
}

// Both effects grow and fade in first; the pop-in then overshoots and settles
// visible, the pop-out fades to nothing and hides the text.
Sequence fx_321::pop(bool in) {
    if (!texto) co_return;
    take_base();
    texto->set_active(true);
    set_alpha(0);
    for (int i = 0; i < 10; ++i) {
        elcalpha = 0.05f * float(i);
        co_await step(elcalpha + 0.5f, elcalpha);
    }
    for (int i = 0; i < 10; ++i) {
        elcalpha = 0.5f - 0.05f * float(i);
        float g = in ? elcalpha + 0.5f : elcalpha;
        co_await step(g, g);
    }
    if (!texto) co_return;
    texto->set_local_scale(ori_scale);
    if (!in) texto->set_active(false);
}

Sequence fx_321::enciende_steps() { return pop(true); }
Sequence fx_321::apaga_steps() { return pop(false); }

}  // namespace kel::game
