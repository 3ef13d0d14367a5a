/*
 * Draws immediate-mode controls at given rectangles on top of Dear ImGui. Between begin_pass() and
 * end_pass() each control draws itself, returns its new value and adds a record; end_pass() then
 * publishes the records and the name of the focused control. Outside a pass the controls draw
 * nothing. Looks come from a skin of named styles, filled in on first use and multiplied by a
 * shared tint. Guard objects push a widget's identity, disabled state, colours and font, and pop
 * them when they leave scope.
 */
#include "engine/ui/gui.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <map>
#include <vector>

#include "engine/core/log.h"
#include "engine/ui/gui_fonts.h"

namespace kel::gui {

namespace {

// State shared by all the controls. The two "_now" members collect during a pass, while focused
// and drawn hold the last finished one, so readers do not see a half-built list. The next control
// takes next_name, whereas pending_focus waits until a control of that name is drawn.
struct State {
    std::map<std::string, Style, std::less<>> skin;
    Color tint{1, 1, 1, 1};
    bool enabled = true;
    bool in_pass = false;
    int counter = 0;
    std::string next_name;
    std::string pending_focus;
    std::string focused, focused_now;
    std::vector<Drawn> drawn, drawn_now;
    bool warned = false;
};

State& st() {
    static State s;
    return s;
}

// Names not listed here get the plain Style defaults, so a misspelt style name still draws
// something instead of failing.
Style default_style(std::string_view name) {
    Style s;
    if (name == "label") {
        s.frame = false;
        s.align = Align::left;
    } else if (name == "textfield" || name == "textarea") {
        s.align = Align::left;
        s.background = {0.05f, 0.06f, 0.08f, 0.9f};
    } else if (name == "box") {
        s.align = Align::center;
        s.background = {0.08f, 0.09f, 0.12f, 0.75f};
    } else if (name == "toggle") {
        s.frame = false;
        s.align = Align::left;
    } else if (name == "musicSlider") {
        // A dark see-through pill that reads over the city by day and by night.
        s.background = {0.04f, 0.05f, 0.08f, 0.62f};
        s.hover = {0.08f, 0.10f, 0.14f, 0.72f};
        s.active = {0.10f, 0.12f, 0.17f, 0.78f};
        s.rounding = 14;
    } else if (name == "onOffSliderThumb") {
        s.active = {0.97f, 0.95f, 0.90f, 1};
        s.hover = {1.0f, 0.84f, 0.35f, 1};
        s.rounding = 12;
    } else if (name == "SliderLabel") {
        s.frame = false;
        s.align = Align::right;  // hugs the slider or switch beside it
        s.bold = true;
        s.font_size = 20;
        s.text = {0.97f, 0.96f, 0.92f, 1};
    } else if (name == "TextFieldWithX") {
        s.align = Align::left;
        s.font_size = 20;
        s.padding = 8;
        s.rounding = 6;
        s.background = {0.03f, 0.04f, 0.06f, 0.88f};
        s.hover = {0.06f, 0.07f, 0.10f, 0.92f};
        s.active = {0.08f, 0.09f, 0.13f, 0.95f};
    } else if (name == "xButton") {
        s.glyph = "\u00d7";
        s.bold = true;
        s.font_size = 14;
        s.padding = 0;
        s.rounding = 9.5f;
        s.background = {0.34f, 0.36f, 0.40f, 0.9f};
        s.hover = {0.78f, 0.32f, 0.26f, 1};
        s.active = {0.92f, 0.38f, 0.30f, 1};
    } else if (name == "Dot") {
        s.round = true;
        s.background = {1, 1, 1, 0.35f};
        s.hover = {1, 1, 1, 0.6f};
        s.active = {1, 1, 1, 0.95f};
    }
    return s;
}

// The tint multiplies channel by channel, alpha included: a background alpha of 0.9 under a tint
// alpha of 0.5 is drawn at 0.45.
ImU32 col(Color c) {
    Color t = st().tint;
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r * t.r, c.g * t.g, c.b * t.b, c.a * t.a));
}
// Goes through the packed form so that colours pushed to ImGui get the same tint and 8-bit
// rounding as those drawn by hand.
ImVec4 col4(Color c) { return ImGui::ColorConvertU32ToFloat4(col(c)); }

// Each drawing control checks this first, because ImGui calls need the window opened by
// begin_pass(). The warning is logged once for the whole run, not once a frame.
bool usable() {
    if (st().in_pass) return true;
    if (!st().warned) log::warn("gui: controls are drawn only during the GUI pass");
    st().warned = true;
    return false;
}

// The enabled flag is stored as it is at this moment, so each record keeps the state its control
// was drawn with.
void record(Kind kind, Rect r, std::string_view style, std::string text, float value, const std::string& name) {
    st().drawn_now.push_back({kind, r, std::string(style), std::move(text), value, st().enabled, name});
}

// Control identity: its name, else its order in the pass (stable while the layout is).
struct Control {
    std::string name;
    // Construct this before the widget: the id and the disabled state apply to what follows, and
    // the keyboard focus request is for the next item. The name is moved out and cleared so that
    // it applies to one control.
    explicit Control() {
        State& s = st();
        name = std::move(s.next_name);
        s.next_name.clear();
        // Named controls do not use up a number, so showing or hiding one leaves the ids of the
        // unnamed controls after it unchanged.
        if (name.empty()) ImGui::PushID(s.counter++);
        else ImGui::PushID(name.c_str());
        if (!name.empty() && name == s.pending_focus) {
            ImGui::SetKeyboardFocusHere();
            s.pending_focus.clear();
        }
        if (!s.enabled) ImGui::BeginDisabled(true);
    }
    // Asks ImGui about the last item submitted, so it must be called after the control's own
    // widget and before another one.
    void after_item() {
        if (!name.empty() && (ImGui::IsItemActive() || ImGui::IsItemFocused())) st().focused_now = name;
    }
    // Undoes the constructor in reverse order. The enabled flag must not change during a control's
    // lifetime, or BeginDisabled and EndDisabled would no longer pair up.
    ~Control() {
        if (!st().enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
};

// Applies a style for one widget and places the cursor at the rectangle's corner. Declared after
// Control, it is destroyed first, which keeps ImGui's stacks in order. The counts used by the
// destructor must match the number of pushes here.
struct Styled {
    int colors = 0, vars = 0;
    bool font = false;
    Styled(const Style& s, Rect r) {
        ImGui::PushStyleColor(ImGuiCol_Text, col4(s.text));
        // A style without a frame gets transparent button colours, so just the text shows. The
        // frame colours below are pushed regardless, as input fields, sliders and checkboxes use
        // them.
        ImGui::PushStyleColor(ImGuiCol_Button, col4(s.frame ? s.background : Color(0, 0, 0, 0)));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col4(s.frame ? s.hover : Color(0, 0, 0, 0)));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, col4(s.frame ? s.active : Color(0, 0, 0, 0)));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, col4(s.background));
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, col4(s.hover));
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, col4(s.active));
        ImGui::PushStyleColor(ImGuiCol_SliderGrab, col4(s.active));
        ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, col4(s.hover));
        ImGui::PushStyleColor(ImGuiCol_CheckMark, col4(s.text));
        colors = 10;
        ImFont* f = fonts::pick(s.font_size, s.bold);
        // With no matching font the current ImGui font stays, and the style's own size is used for
        // the padding sum.
        if (f) {
            ImGui::PushFont(f);
            font = true;
        }
        float fs = f ? f->FontSize : s.font_size;
        // ImGui derives a one-line field's height from font size plus padding, so this makes it
        // fill the rectangle with the text centred: height 30 and font size 20 give 5 above and
        // below.
        float pad_y = std::max(0.0f, (r.height - fs) * 0.5f);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(s.padding, pad_y));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, s.rounding);
        float ax = s.align == Align::left ? 0.0f : s.align == Align::center ? 0.5f : 1.0f;
        ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(ax, 0.5f));
        vars = 3;
        ImGui::SetCursorScreenPos(ImVec2(r.x, r.y));
    }
    ~Styled() {
        ImGui::PopStyleVar(vars);
        if (font) ImGui::PopFont();
        ImGui::PopStyleColor(colors);
    }
};

// Cuts UTF-8 text to at most `max` code points.
void truncate_utf8(std::string& s, int max) {
    // A negative limit means no limit, here and in limit_callback().
    if (max < 0) return;
    int count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. With max 2, "héé"
        // is cut at byte 3 and leaves "hé", so no character is split.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (count == max) {
            s.resize(i);
            return;
        }
        ++count;
    }
}

// Applies the same limit inside ImGui's live buffer after each edit, so surplus characters vanish
// as they are typed. UserData must point to an int that outlives the widget call.
int limit_callback(ImGuiInputTextCallbackData* d) {
    int max = *static_cast<int*>(d->UserData);
    if (max < 0) return 0;
    int count = 0;
    for (int i = 0; i < d->BufTextLen; ++i) {
        if ((static_cast<unsigned char>(d->Buf[i]) & 0xC0) == 0x80) continue;
        if (count == max) {
            d->DeleteChars(i, d->BufTextLen - i);
            return 0;
        }
        ++count;
    }
    return 0;
}

// Shared body of the three text inputs. The text is copied, edited in place and returned, so the
// caller has to store the result and pass it back on the next pass.
std::string edit(Rect r, std::string_view text, int max_length, std::string_view style_name, bool multiline,
                 bool password) {
    std::string s(text);
    if (!usable()) return s;
    Control c;
    const Style& sty = style(style_name);
    Styled styled(sty, r);
    // Replaces the padding that centres a single line, which would push the first line of a tall
    // area halfway down.
    if (multiline) ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(sty.padding, sty.padding));
    // The edit callback fires when the text changes, which is what lets limit_callback() cut the
    // text while the field is active.
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackEdit;
    if (password) flags |= ImGuiInputTextFlags_Password;
    if (sty.select_all_on_focus) flags |= ImGuiInputTextFlags_AutoSelectAll;
    int max = max_length;
    // Tab belongs to the game's own panel navigation: a field takes the keyboard by a click.
    ImGui::PushAllowKeyboardFocus(false);
    if (multiline) {
        ImGui::InputTextMultiline("##t", &s, ImVec2(r.width, r.height), flags, limit_callback, &max);
        ImGui::PopStyleVar();
    } else {
        ImGui::SetNextItemWidth(r.width);
        ImGui::InputText("##t", &s, flags, limit_callback, &max);
    }
    ImGui::PopAllowKeyboardFocus();
    // While it is being typed in, a control drawn over the field (a clear button) still takes the click.
    if (ImGuiContext* g = ImGui::GetCurrentContext(); g->ActiveId == ImGui::GetID("##t")) g->ActiveIdAllowOverlap = true;
    c.after_item();
    // The callback does not run without an edit, so text that was passed in too long is cut here.
    truncate_utf8(s, max_length);
    record(password ? Kind::password_field : multiline ? Kind::text_area : Kind::text_field, r, style_name, s, 0, c.name);
    return s;
}

}  // namespace

// Creates the style from its defaults on first use. Map entries do not move, so the reference
// stays valid while other styles are added, but reset_skin() ends it.
Style& style(std::string_view name) {
    auto& skin = st().skin;
    auto it = skin.find(name);
    if (it == skin.end()) it = skin.emplace(std::string(name), default_style(name)).first;
    return it->second;
}

void set_style(std::string_view name, const Style& s) { style(name) = s; }
void reset_skin() { st().skin.clear(); }

void set_color(Color c) { st().tint = c; }
Color color() { return st().tint; }
void set_enabled(bool on) { st().enabled = on; }
bool enabled() { return st().enabled; }
bool in_pass() { return st().in_pass; }
// The context check comes first in these three queries, so they answer false instead of crashing
// when ImGui has not been started.
bool wants_keyboard() { return ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput; }
bool wants_mouse() { return ImGui::GetCurrentContext() && ImGui::IsAnyItemHovered(); }
bool mouse_released() { return ImGui::GetCurrentContext() && ImGui::IsMouseReleased(ImGuiMouseButton_Left); }
// The reference stays the same, but the contents are replaced when the next pass ends; copy them
// to compare passes.
const std::vector<Drawn>& last_pass() { return st().drawn; }

// Labels and boxes do not take the name, so it passes over them to the next interactive control.
void set_next_control_name(std::string name) { st().next_name = std::move(name); }
void focus_control(std::string name) { st().pending_focus = std::move(name); }
std::string focused_control() { return st().focused; }

void label(Rect r, std::string_view text, std::string_view style_name) {
    if (!usable() || text.empty()) return;
    const Style& s = style(style_name);
    record(Kind::label, r, style_name, std::string(text), 0, {});
    ImFont* f = fonts::pick(s.font_size, s.bold);
    if (!f) f = ImGui::GetFont();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (s.frame) dl->AddRectFilled(ImVec2(r.x, r.y), ImVec2(r.x_max(), r.y_max()), col(s.background), s.rounding);
    std::string t(text);
    // ImGui reads a wrap width of zero as no wrapping, so a rectangle narrower than its padding is
    // held at one pixel.
    float wrap = std::max(1.0f, r.width - 2 * s.padding);
    ImVec2 size = f->CalcTextSizeA(f->FontSize, FLT_MAX, wrap, t.c_str());
    float x = r.x + s.padding;
    // Centring uses the full width and leaves padding out: a 40-pixel text in a 100-pixel
    // rectangle at x = 10 starts at 40.
    if (s.align == Align::center) x = r.x + (r.width - size.x) * 0.5f;
    else if (s.align == Align::right) x = r.x_max() - s.padding - size.x;
    // Left-aligned text starts near the top like a paragraph; the other alignments are centred
    // vertically.
    float y = s.align == Align::left ? r.y + s.padding * 0.5f : r.y + (r.height - size.y) * 0.5f;
    dl->PushClipRect(ImVec2(r.x, r.y), ImVec2(r.x_max(), r.y_max()), true);
    Color tc = s.text;
    // This text goes straight to the draw list, which ImGui's disabled state does not dim, so the
    // alpha is halved by hand.
    if (!st().enabled) tc.a *= 0.5f;
    // Rounding to whole pixels keeps the glyphs from blurring between two.
    dl->AddText(f, f->FontSize, ImVec2(std::round(x), std::round(y)), col(tc), t.c_str(), nullptr, wrap);
    dl->PopClipRect();
}

void box(Rect r, std::string_view text, std::string_view style_name) {
    if (!usable()) return;
    const Style& s = style(style_name);
    record(Kind::box, r, style_name, std::string(text), 0, {});
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(r.x, r.y), ImVec2(r.x_max(), r.y_max()), col(s.background), s.rounding);
    if (!text.empty()) {
        // The label gets a copy without a frame; otherwise it would fill the same rectangle again,
        // and a translucent background would come out darker.
        Style copy = s;
        copy.frame = false;
        std::string tmp = "__box_label";
        // The helper style is overwritten on each call, so the box's current style applies. A box
        // with text therefore leaves two records, its own and a label's under this style name.
        set_style(tmp, copy);
        label(r, text, tmp);
    }
}

bool button(Rect r, std::string_view text, std::string_view style_name) {
    if (!usable()) return false;
    Control c;
    const Style& s = style(style_name);
    Styled styled(s, r);
    // An empty text falls back to the style's glyph. ImGui hides what follows "##" but hashes the
    // whole string for the id, so the id is never empty and depends on the text.
    std::string lbl = (text.empty() ? s.glyph : std::string(text)) + "##b";
    // Flattened: a button laid over a multi-line field (its own child window) still takes the click.
    bool pressed = ImGui::ButtonEx(lbl.c_str(), ImVec2(r.width, r.height), ImGuiButtonFlags_FlattenChildren);
    c.after_item();
    // Records the text as passed in, so a button showing its glyph is recorded with an empty text.
    record(Kind::button, r, style_name, std::string(text), pressed ? 1.0f : 0.0f, c.name);
    return pressed;
}

std::string text_field(Rect r, std::string_view text, int max_length, std::string_view s) {
    return edit(r, text, max_length, s, false, false);
}
std::string text_area(Rect r, std::string_view text, int max_length, std::string_view s) {
    return edit(r, text, max_length, s, true, false);
}
std::string password_field(Rect r, std::string_view text, char, int max_length, std::string_view s) {
    // Dear ImGui masks with '*' whatever mask is asked for.
    return edit(r, text, max_length, s, false, true);
}

float horizontal_slider(Rect r, float value, float from, float to, std::string_view style_name,
                        std::string_view thumb_style) {
    if (!usable()) return value;
    Control c;
    const Style& track = style(style_name);
    const Style& th = style(thumb_style);
    Styled styled(track, r);
    // The track keeps its own colours; the thumb takes the thumb style's.
    ImGui::PushStyleColor(ImGuiCol_SliderGrab, col4(th.active));
    // These go on top of the grab colours from Styled, which came from the track style, and are
    // popped before it is destroyed.
    ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, col4(th.hover));
    // The thumb's width follows the height, 12 pixels for a 20-pixel slider, and does not fall
    // below 8 so that it can still be grabbed.
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, std::max(8.0f, r.height * 0.6f));
    ImGui::PushStyleVar(ImGuiStyleVar_GrabRounding, th.rounding);
    ImGui::SetNextItemWidth(r.width);
    // The bounds may come in either order; 10 to 0 becomes 0 to 10, so the value still grows to
    // the right.
    float lo = std::min(from, to), hi = std::max(from, to);
    float v = value;
    // An empty range has nothing to slide: no widget is drawn, and the single possible value is
    // returned and recorded.
    if (lo == hi) {
        v = lo;
    } else {
        // The empty format hides ImGui's number, and the clamp flag also holds values typed with
        // Ctrl+click within the range.
        ImGui::SliderFloat("##s", &v, lo, hi, "", ImGuiSliderFlags_AlwaysClamp);
        c.after_item();
    }
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    record(Kind::slider, r, style_name, {}, v, c.name);
    return v;
}

bool toggle(Rect r, bool value, std::string_view text, std::string_view style_name) {
    if (!usable()) return value;
    Control c;
    const Style& s = style(style_name);
    bool v = value;
    if (s.round) {
        // A dot: the whole rectangle is the hit area, the circle fills it.
        ImGui::SetCursorScreenPos(ImVec2(r.x, r.y));
        // ImGui does not accept a zero-sized invisible button, hence the minimum of one pixel each
        // way.
        if (ImGui::InvisibleButton("##d", ImVec2(std::max(1.0f, r.width), std::max(1.0f, r.height)))) v = !v;
        // The value has already flipped, so the dot shows its new state in the same frame as the
        // click.
        Color fill = v ? s.active : ImGui::IsItemHovered() ? s.hover : s.background;
        // A hand-drawn circle is not dimmed by ImGui's disabled state, so the fill and the rim
        // lower their own alpha.
        if (!st().enabled) fill.a *= 0.4f;
        ImVec2 centre(r.x + r.width * 0.5f, r.y + r.height * 0.5f);
        // One pixel is left around the circle for the smoothed edge: a 20x20 rectangle gives a
        // radius of 9.
        float radius = std::max(1.0f, std::min(r.width, r.height) * 0.5f - 1);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddCircleFilled(centre, radius, col(fill), 20);
        // A dark rim keeps a light dot visible over a bright sky or street.
        dl->AddCircle(centre, radius, col(Color(0, 0, 0, st().enabled ? 0.35f : 0.15f)), 20, 1.0f);
    } else {
        Styled styled(s, r);
        std::string lbl = std::string(text) + "##g";
        ImGui::Checkbox(lbl.c_str(), &v);
    }
    c.after_item();
    record(Kind::toggle, r, style_name, std::string(text), v ? 1.0f : 0.0f, c.name);
    return v;
}

namespace detail {

// Opens one invisible window over the given area, so that rectangles are measured from its
// top-left corner. The position, size and style calls must come before Begin() to affect it, and
// end_pass() has to follow to balance the window and the two style pushes.
void begin_pass(float w, float h) {
    State& s = st();
    s.in_pass = true;
    // Restarting the numbering gives an unnamed control the same id each pass, which ImGui needs
    // to follow a drag or an edit across frames.
    s.counter = 0;
    s.focused_now.clear();
    s.drawn_now.clear();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(w, h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##kelvora_gui", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing);
}

void end_pass() {
    State& s = st();
    ImGui::End();
    ImGui::PopStyleVar(2);
    s.in_pass = false;
    // Enabled state and tint return to their defaults, so a caller that forgets to restore them
    // does not affect the next pass.
    s.enabled = true;
    s.tint = Color(1, 1, 1, 1);
    s.focused = s.focused_now;
    // Swapping reuses both lists' memory. The older list is left in drawn_now, where the next pass
    // clears it.
    s.drawn.swap(s.drawn_now);
}

// Stands in for a begin and end pair when nothing is drawn, without calling ImGui. It publishes an
// empty list and no focus, so readers do not keep seeing controls from an earlier pass.
void empty_pass() {
    State& s = st();
    s.counter = 0;
    s.focused_now.clear();
    s.drawn_now.clear();
    s.enabled = true;
    s.tint = Color(1, 1, 1, 1);
    s.focused = s.focused_now;
    s.drawn.swap(s.drawn_now);
}

}  // namespace detail

}  // namespace kel::gui
