/*
 * Polls the settings store every frame and, when its problem serial differs from the last one
 * told, shows a line for `seconds` of real time and then clears it. The told serial is shared by
 * all notices while the deadline belongs to one, so a notice in a new scene stays silent until the
 * serial changes again.
 */
#include "game/state/store_notice.h"

#include <algorithm>

#include "engine/core/clock.h"
#include "engine/core/scene.h"
#include "engine/ui/screen_ui.h"

namespace kel::game {

const char* store_notice::message(StoreProblem p) {
    switch (p) {
    case StoreProblem::unreadable:
        return "Progress could not be read; playing without saving";
    case StoreProblem::not_saved:
        return "Progress could not be saved; trying again";
    case StoreProblem::none:
        break;
    }
    return "";
}

ScreenText* store_notice::text() const { return object().get<ScreenText>(); }

void store_notice::update() {
    ScreenText* t = text();
    if (!t) return;
    const SettingsStore& store = settings();
    if (store.problem() != StoreProblem::none && told_serial_ != store.problem_serial()) {
        told_serial_ = store.problem_serial();
        t->text = message(store.problem());
        until_ = real_time() + seconds;
    }
    // A negative deadline means nothing is showing, so text and colour are left alone.
    if (until_ < 0) return;
    const double left = until_ - real_time();
    if (left <= 0) {
        t->text.clear();
        until_ = -1;
        return;
    }
    // With 0.25 s left alpha is 0.5; earlier the clamp holds it at 1, which also undoes the
    // previous fade.
    t->color.a = float(std::clamp(left / 0.5, 0.0, 1.0));  // fades out over its last half second
}

store_notice& add_store_notice(Scene& s) {
    Object& o = s.create("store_notice");
    auto& t = o.add<ScreenText>();
    t.position = Vec2(0.5f, 0.975f);
    t.anchor = TextAnchor::upper_center;
    t.alignment = TextAlignment::center;
    t.font_size = 22;
    t.bold = true;
    t.rich_text = false;
    t.color = Color(1.0f, 0.85f, 0.3f, 1);
    t.outline = Color(0, 0, 0, 0.85f);
    t.wrap_width = 900;
    t.order = 50;  // over the HUD and the panels
    return o.add<store_notice>();
}

}  // namespace kel::game
