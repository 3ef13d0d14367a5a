#pragma once
// Screen-space texts and images, drawn after the 3D pass. Positions are
// normalised screen coordinates (bottom-left origin) plus pixel offsets; pixel
// sizes are given for a 720-pixel-high screen and scale with the screen, while
// glyphs are baked at the real size so text stays sharp.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/scene.h"
#include "engine/render/effects.h"
#include "engine/render/screen.h"
#include "engine/render/texture.h"

namespace kel {

class Canvas;

namespace ui {
constexpr float kReferenceHeight = 720;
float pixel_scale();  // screen height / 720
}  // namespace ui

class ScreenText : public Component {
public:
    ~ScreenText() override;
    std::string text;
    Color color{1, 1, 1, 1};
    float scale = 1;
    int font_size = 24;  // pixels on a 720-pixel-high screen
    bool bold = false;
    bool rich_text = true;  // <color=…>…</color>, <b>…</b>, <i>…</i>
    TextAnchor anchor = TextAnchor::upper_left;
    TextAlignment alignment = TextAlignment::left;
    Vec2 position{0, 1};     // normalised, bottom-left origin
    Vec2 pixel_offset{0};
    float line_spacing = 1;
    // Lines longer than this break at spaces (pixels on a 720-pixel-high screen); 0: only at line breaks.
    float wrap_width = 0;
    int order = 0;           // higher draws later
    // A rim around every glyph (alpha 0: none), so the text reads over a bright
    // street and a dark sky alike; it fades with the text's own alpha.
    Color outline{0, 0, 0, 0};
    float outline_width = 1.5f;  // pixels on a 720-pixel-high screen
    // Effects that pop a text grow its object's scale up to this: the glyphs are
    // then baked once, at the largest size, and drawn scaled, instead of a new
    // atlas for every step of the effect.
    float max_object_scale = 1;

    // The laid-out text's rectangle in screen pixels (bottom-left origin).
    Rect screen_rect() const;
    bool hit_test(Vec2 screen_point) const { return screen_rect().contains(screen_point); }

protected:
    void on_attach() override;
    void on_detach() override;

private:
    friend class ScreenUi;
    mutable bool baked_ahead_ = false;
};

class ScreenImage : public Component {
public:
    ~ScreenImage() override;
    std::shared_ptr<Texture> texture;  // null: a plain rectangle of the colour
    Color color{1, 1, 1, 1};
    Vec2 position{0, 0};               // normalised anchor, bottom-left origin
    Rect pixel_inset{0, 0, 64, 64};    // pixels from the anchor, on a 720-pixel-high screen
    int order = 0;

    Rect screen_rect() const;
    bool hit_test(Vec2 screen_point) const { return screen_rect().contains(screen_point); }

protected:
    void on_attach() override;
    void on_detach() override;
};

// A run of text with one colour and weight, as the rich-text marks split it.
struct TextRun {
    std::u32string text;  // no line breaks inside a run
    Color color;
    bool bold = false;
    bool line_break = false;  // a line ends after this run
};
// Unknown or unclosed marks stay as literal text.
std::vector<TextRun> parse_rich_text(std::string_view text, Color base, bool base_bold, bool rich = true);
// Named or #RRGGBB / #RRGGBBAA colours.
bool parse_color(std::string_view s, Color& out);

class ScreenUi : public SceneService {
public:
    explicit ScreenUi(Scene&) {}
    std::vector<ScreenText*> texts;
    std::vector<ScreenImage*> images;
    // The first active image under a screen point, topmost first; null if none.
    ScreenImage* image_at(Vec2 screen_point) const;
    // Fills the canvas with this frame's images and texts.
    void draw(Canvas& canvas) const;
};

}  // namespace kel
