/*
 * Places and draws a scene's 2D texts and images in screen pixels, with y growing upwards.
 * Components enter the service's lists when attached and leave them when detached; drawing merges
 * both lists into one sorted order and turns the entries into canvas quads. A text passes through
 * markup parsing into coloured runs, line splitting with optional wrapping, then anchoring and
 * glyph placement. Asking for a text's rectangle runs the same layout without the glyph pieces, so
 * measured and drawn bounds agree.
 */
#include "engine/ui/screen_ui.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/core/object.h"
#include "engine/render/canvas.h"
#include "engine/render/font.h"

namespace kel {

// Depends on the height alone: a wider screen of the same height keeps texts and images the same
// size.
float ui::pixel_scale() { return float(screen::height()) / kReferenceHeight; }

// ---- registration ----------------------------------------------------------------

ScreenText::~ScreenText() = default;
// The list holds bare pointers, so a text must leave it before it dies. Attach order matters too:
// among texts of equal order, the later one is drawn on top.
void ScreenText::on_attach() { scene().service<ScreenUi>().texts.push_back(this); }
void ScreenText::on_detach() {
    // The lookup may yield null, and then there is no list left to leave.
    if (auto* u = scene().find_service<ScreenUi>()) std::erase(u->texts, this);
}
ScreenImage::~ScreenImage() = default;
void ScreenImage::on_attach() { scene().service<ScreenUi>().images.push_back(this); }
void ScreenImage::on_detach() {
    if (auto* u = scene().find_service<ScreenUi>()) std::erase(u->images, this);
}

// ---- rich text ---------------------------------------------------------------------

bool parse_color(std::string_view s, Color& out) {
    struct Named {
        const char* name;
        Color c;
    };
    static const Named names[] = {{"red", {1, 0, 0, 1}},       {"green", {0, 0.5f, 0, 1}}, {"lime", {0, 1, 0, 1}},
                                  {"blue", {0, 0, 1, 1}},      {"white", {1, 1, 1, 1}},    {"black", {0, 0, 0, 1}},
                                  {"yellow", {1, 0.92f, 0.016f, 1}}, {"cyan", {0, 1, 1, 1}}, {"magenta", {1, 0, 1, 1}},
                                  {"grey", {0.5f, 0.5f, 0.5f, 1}}, {"gray", {0.5f, 0.5f, 0.5f, 1}},
                                  {"orange", {1, 0.65f, 0, 1}}};
    // Accepts color="red" as well as color=red. The size check keeps a lone quote character from
    // counting as both ends.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) s = s.substr(1, s.size() - 2);
    for (const auto& n : names)
        if (s == n.name) {
            out = n.c;
            return true;
        }
    // What is not a name must be #rrggbb or #rrggbbaa. On failure `out` keeps its old value.
    if (s.empty() || s[0] != '#' || (s.size() != 7 && s.size() != 9)) return false;
    float v[4] = {0, 0, 0, 1};
    // Two hex digits per channel: #ff8000 gives 255, 128 and 0, so about (1, 0.5, 0), and alpha
    // stays 1 when its pair is absent.
    for (size_t i = 1, k = 0; i < s.size(); i += 2, ++k) {
        int b = 0;
        for (size_t j = i; j < i + 2; ++j) {
            char c = s[j];
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            b = b * 16 + d;
        }
        v[k] = float(b) / 255.0f;
    }
    out = {v[0], v[1], v[2], v[3]};
    return true;
}

// Collects bytes until a tag or line end changes the state, then emits them as one run with the
// colour and weight in force. Colours nest on a stack whose bottom entry is the base; bold is a
// depth count, so a base that is bold stays bold whatever the tags say.
std::vector<TextRun> parse_rich_text(std::string_view text, Color base, bool base_bold, bool rich) {
    std::vector<TextRun> runs;
    std::vector<Color> colors{base};
    int bold = 0;
    std::string pending;
    // Must run before a tag changes the colour or weight, or the text before the tag would take
    // the new look. An empty run is dropped unless it ends a line, since blank lines need it.
    auto flush = [&](bool line_break) {
        std::u32string s = utf8_decode(pending);
        pending.clear();
        if (s.empty() && !line_break) return;
        runs.push_back({std::move(s), colors.back(), base_bold || bold > 0, line_break});
    };
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '\n') {
            flush(true);
            ++i;
            continue;
        }
        if (rich && c == '<') {
            size_t close = text.find('>', i);
            if (close != std::string_view::npos) {
                std::string_view tag = text.substr(i + 1, close - i - 1);
                bool handled = true;
                if (tag == "b") {
                    flush(false);
                    ++bold;
                } else if (tag == "/b" && bold > 0) {
                    flush(false);
                    --bold;
                } else if (tag == "i" || tag == "/i") {
                    flush(false);  // no oblique face: the text shows upright
                } else if (tag.substr(0, 6) == "color=") {
                    Color col;
                    if (parse_color(tag.substr(6), col)) {
                        flush(false);
                        // A tag's alpha is multiplied by the base alpha, so fading the whole text
                        // fades its coloured parts too: a tag alpha of 0.5 under a base of 0.5
                        // gives 0.25.
                        col.a *= base.a;
                        colors.push_back(col);
                    } else {
                        handled = false;
                    }
                } else if (tag == "/color" && colors.size() > 1) {
                    flush(false);
                    colors.pop_back();
                } else {
                    // Unknown or unbalanced tags are not swallowed: the '<' goes out as plain text
                    // and scanning resumes right after it.
                    handled = false;
                }
                if (handled) {
                    i = close + 1;
                    continue;
                }
            }
        }
        if (c != '\r') pending.push_back(c);
        ++i;
    }
    flush(false);
    return runs;
}

// ---- layout ----------------------------------------------------------------------------

namespace {

struct Layout {
    Rect rect;
    struct Glyphs {
        Font* font;
        float x, baseline;
        const TextRun* run;  // its colour
        std::u32string text;
    };
    std::vector<Glyphs> pieces;
    // Pieces point into this vector, so it must be complete before the lines are built and must
    // not change while the pieces are in use.
    std::vector<TextRun> runs;
    float glyph_scale = 1;  // drawn size over the size the font was baked at
};

// The pixel size a text's glyphs are baked at, and the scale they are drawn at.
struct Baked {
    int size;
    float scale;
};
Baked baked_size(const ScreenText& t) {
    float ps = ui::pixel_scale();
    // The object's scale grows the text too, as effects that pop a text expect.
    float object_scale = std::abs(t.object().local_scale().x);
    float wanted = float(t.font_size) * t.scale * object_scale * ps;
    int size = std::max(4, int(std::lround(wanted)));
    // Without a declared maximum, or beyond it, the glyphs are baked at the exact size and drawn
    // unscaled. Otherwise one large size serves the whole effect: font size 20 with a maximum of
    // 2, at pixel scale 1 and object scale 1, bakes at 40 and draws at 0.5.
    if (t.max_object_scale <= 1 || object_scale > t.max_object_scale) return {size, 1};
    int largest = std::max(4, int(std::lround(float(t.font_size) * t.scale * t.max_object_scale * ps)));
    return {largest, wanted / float(largest)};
}

// A piece of one run on one line.
struct Span {
    const TextRun* run;
    std::u32string text;
};
using Line = std::vector<Span>;

// Greedy word wrap of one line; a word wider than the limit gets a line of its own.
void wrap_line(const Line& in, float limit, const std::function<float(const Span&)>& measure, std::vector<Line>& out) {
    // Added even for empty input, so a blank line keeps its height after wrapping.
    out.emplace_back();
    float used = 0;
    for (const Span& s : in) {
        size_t i = 0;
        while (i < s.text.size()) {
            // The next word and the spaces before it.
            size_t w0 = s.text.find_first_not_of(U' ', i);
            size_t end = w0 == std::u32string::npos ? s.text.size() : s.text.find(U' ', w0);
            if (end == std::u32string::npos) end = s.text.size();
            Span word{s.run, s.text.substr(i, end - i)};
            float w = measure(word);
            // The `used > 0` test lets an overlong word stay on a fresh line instead of breaking
            // forever. Trailing spaces, where w0 is npos, never force a break. With 10 px
            // characters and a limit of 40, "aa bb" needs 20 + 30, so "bb" moves down without its
            // space.
            if (used > 0 && used + w > limit && w0 != std::u32string::npos) {
                out.emplace_back();
                word.text = s.text.substr(w0, end - w0);  // no spaces at the start of a line
                w = measure(word);
                used = 0;
            }
            Line& line = out.back();
            // Words of the same run are joined again, so they are drawn as one piece and kerned
            // across the space.
            if (!line.empty() && line.back().run == word.run) line.back().text += word.text;
            else line.push_back(std::move(word));
            used += w;
            i = end;
        }
    }
}

void layout(const ScreenText& t, Layout& out, bool need_pieces) {
    float ps = ui::pixel_scale();
    float object_scale = std::abs(t.object().local_scale().x);
    float k = t.scale * object_scale * ps;
    const Baked baked = baked_size(t);
    const float gs = baked.scale;
    out.glyph_scale = gs;
    int size = baked.size;
    Font* regular = Font::get(size, false);
    Font* bold = Font::get(size, true);
    if (!bold) bold = regular;
    out.runs = parse_rich_text(t.text, t.color, t.bold, t.rich_text);
    auto font_of = [&](const TextRun* r) { return r->bold ? bold : regular; };
    auto measure = [&](const Span& s) {
        Font* f = font_of(s.run);
        // Fonts measure in baked pixels; `gs` brings the result to drawn pixels. The fixed factor
        // is an estimate for when no font is available.
        return (f ? f->measure(s.text) : float(s.text.size()) * float(size) * 0.55f) * gs;
    };
    // Split into lines of runs, then wrap each.
    std::vector<Line> lines(1);
    for (const auto& r : out.runs) {
        lines.back().push_back({&r, r.text});
        if (r.line_break) lines.emplace_back();
    }
    if (t.wrap_width > 0) {
        std::vector<Line> wrapped;
        // The limit grows by the same factor as the glyphs, so line breaks stay about the same
        // across screen heights and object scales.
        for (const Line& l : lines) wrap_line(l, t.wrap_width * k, measure, wrapped);
        lines = std::move(wrapped);
    }
    float lh = (regular ? regular->line_height() : float(size) * 1.2f) * t.line_spacing * gs;
    float ascent = (regular ? regular->ascent() : float(size) * 0.8f) * gs;
    std::vector<float> widths;
    float widest = 0;
    for (const auto& l : lines) {
        float w = 0;
        for (const Span& s : l) w += measure(s);
        widths.push_back(w);
        widest = std::max(widest, w);
    }
    // A text ending in a newline counts one more, empty line here, and an empty text still has the
    // height of one.
    float height = lh * float(lines.size());
    Vec2 a(t.position.x * float(screen::width()) + t.pixel_offset.x * ps,
           t.position.y * float(screen::height()) + t.pixel_offset.y * ps);
    // Anchors count row by row from the top left: 5 gives column 2 and row 1, so the block ends at
    // a.x and is centred vertically on a.y.
    int col = int(t.anchor) % 3, row = int(t.anchor) / 3;
    float x0 = col == 0 ? a.x : col == 1 ? a.x - widest * 0.5f : a.x - widest;
    float top = row == 0 ? a.y : row == 1 ? a.y + height * 0.5f : a.y + height;
    out.rect = {x0, top - height, widest, height};
    // The rectangle is complete by now. Without a font it rests on the estimates, and no glyphs
    // are placed.
    if (!need_pieces || !regular) return;
    for (size_t li = 0; li < lines.size(); ++li) {
        float x = x0 + (t.alignment == TextAlignment::left     ? 0
                        : t.alignment == TextAlignment::center ? (widest - widths[li]) * 0.5f
                                                               : widest - widths[li]);
        // Whole pixels keep the glyph rows sharp; further lines go down by subtracting, as y grows
        // upwards.
        float baseline = std::round(top - ascent - lh * float(li));
        for (Span& s : lines[li]) {
            // Measured first, because the next statement moves the text out of the span.
            float w = measure(s);
            out.pieces.push_back({font_of(s.run), x, baseline, s.run, std::move(s.text)});
            x += w;
        }
    }
}

}  // namespace

Rect ScreenText::screen_rect() const {
    Layout l;
    layout(*this, l, false);
    return l.rect;
}

Rect ScreenImage::screen_rect() const {
    float ps = ui::pixel_scale();
    Rect r{position.x * float(screen::width()) + pixel_inset.x * ps,
           position.y * float(screen::height()) + pixel_inset.y * ps, pixel_inset.width * ps, pixel_inset.height * ps};
    // The object's scale grows the image about its centre (button highlights, panel effects).
    Vec3 k = object().local_scale();
    // A width of 100 at x = 10 with scale 1.2 becomes 120 at x = 0. The absolute value keeps a
    // mirrored object's size positive.
    float w = r.width * std::abs(k.x), h = r.height * std::abs(k.y);
    return {r.x + (r.width - w) * 0.5f, r.y + (r.height - h) * 0.5f, w, h};
}

ScreenImage* ScreenUi::image_at(Vec2 p) const {
    ScreenImage* best = nullptr;
    for (ScreenImage* i : images) {
        if (!i->active_and_enabled() || !i->hit_test(p)) continue;
        // Using >= lets the later of two equal orders win, which matches the stable sort in
        // draw(): the image found is the one seen on top.
        if (!best || i->order >= best->order) best = i;
    }
    return best;
}

void ScreenUi::draw(Canvas& canvas) const {
    struct Entry {
        int order;
        int kind;  // images under texts at the same order
        size_t index;
        const Component* c;
    };
    std::vector<Entry> list;
    // A text that will pop has its one atlas made on the first drawn frame, not
    // in the middle of the effect (a large atlas takes a while to bake).
    for (const ScreenText* t : texts)
        if (t->max_object_scale > 1 && !t->baked_ahead_) {
            // Done once per text, and for inactive or empty texts as well, so a hidden one is
            // prepared before it appears.
            t->baked_ahead_ = true;
            int size = baked_size(*t).size;
            (void)Font::get(size, false);
            (void)Font::get(size, true);
        }
    for (size_t i = 0; i < images.size(); ++i)
        if (images[i]->active_and_enabled()) list.push_back({images[i]->order, 0, i, images[i]});
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i]->active_and_enabled() && !texts[i]->text.empty()) list.push_back({texts[i]->order, 1, i, texts[i]});
    // Stability matters: entries equal in order and kind keep their list order, so later ones
    // cover earlier ones.
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
        return a.order != b.order ? a.order < b.order : a.kind < b.kind;
    });
    for (const Entry& e : list) {
        if (e.kind == 0) {
            const auto* img = static_cast<const ScreenImage*>(e.c);
            if (img->color.a <= 0) continue;
            canvas.add({img->screen_rect(), Rect(0, 0, 1, 1), img->color, img->texture});
            continue;
        }
        const auto* t = static_cast<const ScreenText*>(e.c);
        Layout l;
        layout(*t, l, true);
        const float gs = l.glyph_scale;
        auto glyphs = [&](const Layout::Glyphs& p, Vec2 shift, Color color) {
            float x = p.x;
            const auto& s = p.text;
            for (size_t i = 0; i < s.size(); ++i) {
                const Glyph& g = p.font->glyph(s[i]);
                // Blank glyphs such as a space add no quad but still advance the pen.
                if (g.x1 > g.x0) {
                    // The pen is rounded for placing alone; `x` itself keeps its fraction, so
                    // rounding errors do not add up along the line.
                    float gx = std::round(x) + g.x0 * gs + shift.x, gy = p.baseline + g.y0 * gs + shift.y;
                    canvas.add({Rect(gx, gy, (g.x1 - g.x0) * gs, (g.y1 - g.y0) * gs),
                                Rect(g.u0, g.v0, g.u1 - g.u0, g.v1 - g.v0), color, p.font->atlas()});
                }
                x += (g.advance + (i + 1 < s.size() ? p.font->kerning(s[i], s[i + 1]) : 0)) * gs;
            }
        };
        // The rim: the glyphs shifted to the eight neighbours, all under the text.
        if (t->outline.a > 0) {
            // At least one pixel, so a thin outline does not vanish on small screens.
            float w = std::max(1.0f, std::round(t->outline_width * ui::pixel_scale()));
            for (const auto& p : l.pieces) {
                if (p.run->color.a <= 0) continue;
                // Scaled by the run's alpha, so the rim fades along with its text.
                Color rim(t->outline.r, t->outline.g, t->outline.b, t->outline.a * p.run->color.a);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (dx || dy) glyphs(p, Vec2(float(dx) * w, float(dy) * w), rim);
            }
        }
        // A second loop over the pieces, after all rims, so one piece's rim cannot cover its
        // neighbour's glyphs.
        for (const auto& p : l.pieces)
            if (p.run->color.a > 0) glyphs(p, Vec2(0), p.run->color);
    }
}

}  // namespace kel
