#include "game/frontend/panel_navigation.h"

#include <algorithm>
#include <cmath>

#include "engine/core/clock.h"
#include "engine/core/scene.h"
#include "engine/input/input.h"
#include "engine/ui/gui.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"

namespace kel::game {

namespace {

constexpr int kFrameOrder = 40;  // above the buttons' images (30) and labels (31)
constexpr float kGap = 4, kLine = 4, kOutline = 2;  // pixels on a 720-pixel-high screen

bool reachable(const button_base& b, const fx_menu* panel) {
    if (!b.active_and_enabled()) return false;
    const auto* fx = b.object().get<fx_boton>();
    if (!fx || !fx->fondo || !fx->fondo->active()) return false;
    const ScreenImage* img = b.fireButton.get();
    if (!img || !img->active_and_enabled() || img->color.a <= panel_navigation::kMinAlpha) return false;
    // A panel on its way out stays visible for a few frames; the focus must not land on it.
    if (fx->sequence_running("apaga")) return false;
    return !panel || !panel->sequence_running("apaga");
}

Vec2 centre(const button_base& b) {
    Rect r = b.fireButton->screen_rect();
    return {r.x + r.width * 0.5f, r.y + r.height * 0.5f};
}

}  // namespace

// Buttons are found through the screen images the UI already lists, not by a walk
// of the whole scene: a race scene holds thousands of objects and this runs every frame.
std::vector<panel_navigation::Entry> panel_navigation::entries() const {
    std::vector<Entry> out;
    entries(out);
    return out;
}

void panel_navigation::entries(std::vector<Entry>& out) const {
    out.clear();
    const ScreenUi* ui = scene().find_service<ScreenUi>();
    if (!ui) return;
    Scratch& sc = scratch_;
    std::vector<button_base*>& buttons = sc.buttons;
    std::vector<const fx_menu*>& panels = sc.panels;  // in the order their buttons' images came
    buttons.clear();
    panels.clear();
    for (const ScreenImage* img : ui->images) {
        button_base* b = img->object().get_in_parent<button_base>();
        if (!b || b->fireButton.get() != img || std::find(buttons.begin(), buttons.end(), b) != buttons.end())
            continue;
        buttons.push_back(b);
        Object* up = b->object().parent();
        const fx_menu* panel = up ? up->get_in_parent<fx_menu>() : nullptr;
        if (panel && std::find(panels.begin(), panels.end(), panel) == panels.end()) panels.push_back(panel);
    }
    std::vector<const button_base*>& members = sc.members;  // of some panel, reachable or not
    members.clear();
    auto member = [&members](const button_base* b) {
        return std::find(members.begin(), members.end(), b) != members.end();
    };
    for (const fx_menu* panel : panels)
        for (const Ref<Object>& element : panel->botones) {
            auto* b = element ? element->get<button_base>() : nullptr;
            if (!b || member(b)) continue;
            members.push_back(b);
            if (reachable(*b, panel)) out.push_back({b, panel});
        }
    std::vector<Entry>& loose = sc.loose;
    loose.clear();
    for (button_base* b : buttons)
        if (!member(b) && reachable(*b, nullptr)) loose.push_back({b, nullptr});
    std::stable_sort(loose.begin(), loose.end(), [](const Entry& a, const Entry& b) {
        Vec2 ca = centre(*a.button), cb = centre(*b.button);
        return ca.y != cb.y ? ca.y > cb.y : ca.x < cb.x;  // screen y grows upward
    });
    out.insert(out.end(), loose.begin(), loose.end());
}

std::vector<button_base*> panel_navigation::buttons_of(const std::vector<Entry>& list) {
    std::vector<button_base*> out;
    for (const Entry& e : list) out.push_back(e.button);
    return out;
}

namespace {

bool key_down_any(const Input& in, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&in](const char* n) { return in.key_down(n); });
}

}  // namespace

std::vector<button_base*> panel_navigation::navigable() const { return buttons_of(entries()); }

button_base* panel_navigation::neighbour(const button_base& from, Dir d, const std::vector<button_base*>& candidates) {
    if (d == Dir::none || !from.fireButton) return nullptr;
    Rect here = from.fireButton->screen_rect();
    Vec2 c = centre(from);
    bool horizontal = d == Dir::right || d == Dir::left;
    struct Best {
        button_base* b = nullptr;
        float score = 0;
    } cone, side;
    for (button_base* b : candidates) {
        if (b == &from || !b->fireButton) continue;
        Rect there = b->fireButton->screen_rect();
        Vec2 delta = centre(*b) - c;
        float along = d == Dir::right ? delta.x : d == Dir::left ? -delta.x : d == Dir::up ? delta.y : -delta.y;
        float across = std::fabs(horizontal ? delta.y : delta.x);
        if (along < 1) continue;
        // A wide button right below a narrow one is straight ahead even when its centre is off the cone.
        bool ahead = horizontal ? there.y < here.y_max() && here.y < there.y_max()
                                : there.x < here.x_max() && here.x < there.x_max();
        // Off-axis distance counts double, so a button straight ahead wins over a nearer diagonal one.
        float score = along + 2 * across;
        Best& slot = across <= along || ahead ? cone : side;
        if (!slot.b || score < slot.score) slot = {b, score};
    }
    // Outside the 90° cone only when nothing is inside it, so an offset button is still reachable.
    return cone.b ? cone.b : side.b;
}

void panel_navigation::start() {
    Object& frame = scene().create("focus_frame", &object());
    for (auto& bar : bars_) {
        auto& img = frame.add<ScreenImage>();
        img.position = Vec2(0, 0);
        img.order = kFrameOrder;
        bar = &img;
    }
    frame.set_active(false);
}

panel_navigation::Dir panel_navigation::held_direction() const {
    const Input& in = input();
    // The d-pad presses the arrow keys.
    if (in.key("up")) return Dir::up;
    if (in.key("down")) return Dir::down;
    if (in.key("left")) return Dir::left;
    if (in.key("right")) return Dir::right;
    float x = in.pad_axis(PadAxis::left_x), y = -in.pad_axis(PadAxis::left_y);  // the stick's y grows downward
    if (std::max(std::fabs(x), std::fabs(y)) < kStickThreshold) return Dir::none;
    if (std::fabs(x) >= std::fabs(y)) return x > 0 ? Dir::right : Dir::left;
    return y > 0 ? Dir::up : Dir::down;
}

void panel_navigation::update() {
    const Input& in = input();
    bool pointer = in.mouse_button_down(MouseButton::left) ||
                   std::any_of(in.touches().begin(), in.touches().end(),
                               [](const Touch& t) { return t.phase == TouchPhase::began; });
    if (pointer) {
        keys_last_ = false;
        focus_.reset();
    }
    // The panels are listed only when something needs them: in a race nothing
    // usually has the focus and no key is for the menus.
    std::vector<Entry>& list = list_;
    std::vector<button_base*>& buttons = list_buttons_;
    list.clear();
    buttons.clear();
    bool listed = false;
    auto listing = [&] {
        if (listed) return;
        listed = true;
        entries(list);
        for (const Entry& e : list) buttons.push_back(e.button);
    };
    if (focus_) {
        listing();
        if (std::find(buttons.begin(), buttons.end(), focus_.get()) == buttons.end()) focus_.reset();
    }

    if (gui::wants_keyboard()) {
        // Arrows and Backspace belong to the text field being typed in.
        repeat_dir_ = Dir::none;
    } else {
        double now = real_time();
        Dir step = Dir::none;
        Dir pressed = in.key_down("up")      ? Dir::up
                      : in.key_down("down")  ? Dir::down
                      : in.key_down("left")  ? Dir::left
                      : in.key_down("right") ? Dir::right
                                             : Dir::none;
        Dir held = held_direction();
        if (pressed != Dir::none || (held != Dir::none && held != repeat_dir_)) {
            step = pressed != Dir::none ? pressed : held;
            repeat_dir_ = step;
            next_repeat_ = now + kFirstRepeat;
        } else if (held == Dir::none) {
            repeat_dir_ = Dir::none;
        } else if (now >= next_repeat_ - 1e-9) {
            step = held;
            next_repeat_ += kRepeat;
            if (next_repeat_ < now) next_repeat_ = now + kRepeat;  // after a long frame, no burst
        }
        bool tab = in.key_down("tab");
        bool enter = key_down_any(in, {"return", "keypad enter"}) || in.pad_button_down(PadButton::a);
        bool back_key = in.key_down("backspace") || in.pad_button_down(PadButton::b);
        if (step != Dir::none || tab || enter || back_key) {
            keys_last_ = true;
            listing();
        }

        if (back_key) {
            back(list);
        } else if ((step != Dir::none || tab || enter) && !focus_ && !buttons.empty()) {
            // The first key only shows where the focus is.
            focus_ = buttons.front();
        } else if (step != Dir::none) {
            move(step, buttons);
        } else if (tab) {
            cycle(in.key("left shift") || in.key("right shift"), buttons);
        } else if (enter && focus_) {
            focus_->press();
        }
    }
    if (!focus_ && keys_last_) {
        listing();
        if (!buttons.empty()) focus_ = buttons.front();
    }
    show_frame();
}

void panel_navigation::move(Dir d, const std::vector<button_base*>& list) {
    if (!focus_) return;
    if (button_base* next = neighbour(*focus_, d, list)) focus_ = next;
}

void panel_navigation::cycle(bool backwards, const std::vector<button_base*>& list) {
    if (!focus_ || list.empty()) return;
    auto it = std::find(list.begin(), list.end(), focus_.get());
    auto n = static_cast<std::ptrdiff_t>(list.size());
    std::ptrdiff_t i = it - list.begin();
    focus_ = list[static_cast<size_t>((i + (backwards ? n - 1 : 1)) % n)];
}

void panel_navigation::back(const std::vector<Entry>& list) {
    const fx_menu* panel = nullptr;
    bool any_panel = !focus_;
    for (const Entry& e : list)
        if (e.button == focus_.get()) panel = e.panel;
    for (const Entry& e : list)
        if ((any_panel || e.panel == panel) && e.button->object().get<back_button>()) {
            e.button->press();
            return;
        }
}

void panel_navigation::show_frame() {
    if (!bars_[0]) return;
    Object& frame = bars_[0]->object();
    button_base* f = focus_.get();
    if (!f || !f->fireButton) {
        if (frame.active_self()) frame.set_active(false);
        return;
    }
    if (!frame.active_self()) frame.set_active(true);
    // Insets are on the 720-pixel reference; the button's rect is in screen pixels and
    // already carries its animated scale.
    float ps = ui::pixel_scale();
    Rect r = f->fireButton->screen_rect();
    Rect ref(r.x / ps, r.y / ps, r.width / ps, r.height / ps);
    auto ring = [](Rect o, float t, ScreenImage** bars, Color c) {
        Rect sides[4] = {{o.x, o.y, o.width, t},
                         {o.x, o.y_max() - t, o.width, t},
                         {o.x, o.y + t, t, o.height - 2 * t},
                         {o.x_max() - t, o.y + t, t, o.height - 2 * t}};
        for (int i = 0; i < 4; ++i) {
            bars[i]->pixel_inset = sides[i];
            bars[i]->color = c;
        }
    };
    ScreenImage* imgs[8];
    for (size_t i = 0; i < 8; ++i) imgs[i] = bars_[i].get();
    // A slow pulse, on real time so it also breathes in a paused race.
    float pulse = 0.8f + 0.2f * std::sin(float(real_time()) * 5.0f);
    float g = kGap, o = kGap + kLine + kOutline;
    ring(Rect(ref.x - o, ref.y - o, ref.width + 2 * o, ref.height + 2 * o), kOutline, imgs,
         Color(0.05f, 0.04f, 0.02f, 0.6f));
    ring(Rect(ref.x - g - kLine, ref.y - g - kLine, ref.width + 2 * (g + kLine), ref.height + 2 * (g + kLine)), kLine,
         imgs + 4, Color(1.0f, 0.84f, 0.3f, pulse));
}

}  // namespace kel::game
