/*
 * Counts update calls against a clock and writes the averaged rate into the ScreenText on the same
 * object; a service creates that object in each loaded scene and switches only its text on or off,
 * so counting continues while hidden.
 */
#include "game/fx/fps2.h"

#include <cstdio>

#include "engine/core/scene.h"
#include "engine/input/input.h"
#include "engine/ui/screen_ui.h"

namespace kel::game {

void fps2::update() {
    ++frames;
    const double t = now();
    if (t > lastInterval + updateInterval) {
        // Divides by the time that really passed, not by updateInterval: 31 frames in 0.52 s give
        // 59.6.
        fps = float(frames / (t - lastInterval));
        frames = 0;
        lastInterval = t;
    }
    if (auto* st = object().get<ScreenText>()) st->text = text();
}

std::string fps2::text() const {
    char buf[48];
    std::snprintf(buf, sizeof buf, "Check 2/23\n%.2f", double(fps));
    return buf;
}

void FpsReadout::scene_loaded(Engine&, Scene& scene) {
    Object& o = scene.create(kObjectName);
    auto& st = o.add<ScreenText>();
    // The top left corner, under the race's checkpoint count and above its side buttons.
    st.anchor = TextAnchor::upper_left;
    st.alignment = TextAlignment::left;
    st.position = Vec2(0, 1);
    st.pixel_offset = Vec2(18, -72);
    st.font_size = 16;
    st.color = Color(1, 1, 0.6f, 1);
    st.outline = Color(0, 0, 0, 0.8f);
    st.rich_text = false;
    st.order = 1000;
    o.add<fps2>();
    // Carries the current F3 choice into this scene, whose new text has seen no earlier toggle.
    apply(scene);
}

void FpsReadout::begin_frame(Engine& engine) {
    if (!input().key_down("f3")) return;
    shown_ = !shown_;
    if (Scene* s = engine.scene()) apply(*s);
}

void FpsReadout::apply(Scene& scene) const {
    if (Object* o = scene.find(kObjectName))
        if (auto* st = o->get<ScreenText>()) st->set_enabled(shown_);
}

}  // namespace kel::game
