#pragma once
// The immediate-mode GUI that behaviours draw into from on_gui(), on Dear
// ImGui. Rectangles are GUI pixels with the origin at the top left. Styles are
// named entries of the current skin; unknown names get the skin's defaults.
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/math.h"
#include "engine/render/screen.h"

namespace kel::gui {

enum class Align { left, center, right };

struct Style {
    float font_size = 18;
    bool bold = false;
    Align align = Align::center;
    Color text{1, 1, 1, 1};
    Color background{0.12f, 0.14f, 0.18f, 0.85f};
    Color hover{0.22f, 0.27f, 0.36f, 0.95f};
    Color active{0.30f, 0.42f, 0.62f, 1};
    bool frame = true;        // draws the background
    float rounding = 4;
    float padding = 6;
    bool round = false;   // a toggle drawn as a dot filling its rectangle: background off, active on
    std::string glyph;    // shown on a button drawn without a caption of its own
    bool select_all_on_focus = false;  // text fields: a click selects the text, so typing replaces it
};

// The current skin's style of that name (created from the defaults on first use).
Style& style(std::string_view name);
void set_style(std::string_view name, const Style& s);
void reset_skin();

// Colour every control is tinted with, and whether controls react (greyed when not).
void set_color(Color c);
Color color();
void set_enabled(bool on);
bool enabled();

void label(Rect r, std::string_view text, std::string_view style = "label");
void box(Rect r, std::string_view text = {}, std::string_view style = "box");
bool button(Rect r, std::string_view text, std::string_view style = "button");
// Single line, at most `max_length` characters (−1: no limit).
std::string text_field(Rect r, std::string_view text, int max_length = -1, std::string_view style = "textfield");
std::string text_area(Rect r, std::string_view text, int max_length = -1, std::string_view style = "textarea");
// Shows one `mask` per character.
std::string password_field(Rect r, std::string_view text, char mask = '*', int max_length = -1,
                           std::string_view style = "textfield");
float horizontal_slider(Rect r, float value, float from, float to, std::string_view style = "horizontalslider",
                        std::string_view thumb_style = "horizontalsliderthumb");
bool toggle(Rect r, bool value, std::string_view text, std::string_view style = "toggle");

// Names the next control; focus moves to a named control when it is next drawn.
void set_next_control_name(std::string name);
void focus_control(std::string name);
// The named control that had the keyboard focus in the last GUI pass ("" if none).
std::string focused_control();

// The primary mouse button went up in this frame.
bool mouse_released();

// What the last pass drew, control by control, in drawing order: a seam for
// tests and tools, since headless nothing reaches the screen.
enum class Kind { label, box, button, text_field, text_area, password_field, slider, toggle };
struct Drawn {
    Kind kind;
    Rect rect;
    std::string style;
    std::string text;   // caption, or the field's text as returned
    float value = 0;    // slider value, toggle state, 1 for a pressed button
    bool enabled = true;
    std::string name;   // control name, if one was set
};
const std::vector<Drawn>& last_pass();

// True between the pass's begin and end (controls outside it are ignored, with a log line).
bool in_pass();
// The GUI takes the keyboard (a text field has focus) or the mouse (it is over a control).
bool wants_keyboard();
bool wants_mouse();

namespace detail {
void begin_pass(float width, float height);
void end_pass();
// What a pass with no control in it leaves behind, without laying one out.
void empty_pass();
}  // namespace detail

}  // namespace kel::gui
