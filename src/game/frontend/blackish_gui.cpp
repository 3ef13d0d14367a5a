/*
 * Immediate-mode widgets built on the gui calls: a switch that snaps to its ends, sliders with a
 * label, text fields with a clear button and rows of dots. The functions keep no state of their
 * own, so the caller passes in the current value, stores the result and passes that in on the next
 * frame. Shorter overloads fill in styles or build a rectangle and hand on to a fuller one, so a
 * change there reaches them too.
 */
#include "game/frontend/blackish_gui.h"

#include <algorithm>
#include <charconv>

#include "engine/ui/gui.h"

namespace kel::game {

namespace {

constexpr const char* kTrack = "musicSlider";
constexpr const char* kThumb = "onOffSliderThumb";
constexpr const char* kSliderLabel = "SliderLabel";
constexpr const char* kField = "TextFieldWithX";
constexpr const char* kClear = "xButton";
// Side of one dot, and also the step between dots, before factor is applied.
constexpr float kDot = 13;

// Shortest decimal form: 10 → "10", 10.5 → "10.5".
std::string decimal(float v) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating zero, so the string is built from the range up to res.ptr.
    return std::string(buf, res.ptr);
}

}  // namespace

float BlackishGUI::OnOffSwitch(Vec2 position, float onOff, std::string_view style, std::string_view thumbStyle,
                               float factor) {
    return OnOffSwitch(Rect(position.x, position.y, kSwitchWidth * factor, kSwitchHeight * factor), onOff, style,
                       thumbStyle);
}

float BlackishGUI::OnOffSwitch(Rect r, float onOff, std::string_view style, std::string_view thumbStyle) {
    float v = gui::horizontal_slider(r, onOff, 0, 1, style, thumbStyle);
    // The value follows the drag between 0 and 1 and snaps when the mouse is released: 0.5 gives
    // 0, 0.6 gives 1.
    if (gui::mouse_released()) return v <= 0.5f ? 0.0f : 1.0f;
    return v;
}

float BlackishGUI::OnOffSwitchWithLabel(Rect r, float onOff, std::string_view labelText, std::string_view style,
                                        std::string_view thumbStyle, std::string_view labelStyle, float factor) {
    float w = kSwitchWidth * factor;
    // The switch is flush with the right edge of r, and the label runs 3 * factor pixels under it.
    gui::label(Rect(r.x, r.y, r.width - w + 3 * factor, r.height), labelText, labelStyle);
    return OnOffSwitch(Vec2(r.x + r.width - w, r.y), onOff, style, thumbStyle, factor);
}

float BlackishGUI::HorizontalSliderWithLabel(Rect r, float labelWidth, float value, const Label& labelText,
                                             float factor) {
    return HorizontalSliderWithLabel(r, labelWidth, value, 0, 1, labelText, kTrack, kThumb, kSliderLabel, factor);
}

float BlackishGUI::HorizontalSliderWithLabel(Rect r, float labelWidth, float value, float from, float to,
                                             const Label& labelText, float factor) {
    return HorizontalSliderWithLabel(r, labelWidth, value, from, to, labelText, kTrack, kThumb, kSliderLabel, factor);
}

float BlackishGUI::HorizontalSliderWithLabel(Rect r, float labelWidth, float value, float from, float to,
                                             const Label& labelText, std::string_view style,
                                             std::string_view thumbStyle, std::string_view labelStyle, float factor) {
    // Only labelWidth is scaled, not r. With r.width 300, labelWidth 100 and factor 2, the label
    // is 206 wide, while the slider starts 200 in and keeps the remaining 100.
    gui::label(Rect(r.x, r.y, (labelWidth + 3) * factor, r.height), labelText.text, labelStyle);
    float lw = labelWidth * factor;
    return gui::horizontal_slider(Rect(r.x + lw, r.y, r.width - lw, r.height), value, from, to, style, thumbStyle);
}

// A field at (10, 10.5) is called "Field1010.5". The name follows the position, so a field that
// moves needs an explicit fieldName to keep the same one.
std::string BlackishGUI::default_field_name(Rect r) { return "Field" + decimal(r.x) + decimal(r.y); }

std::string BlackishGUI::TextFieldWithX(Rect r, std::string_view nameString, int flen, std::string_view fieldName) {
    // The mask is passed only to fill the parameter; field_with_x ignores it when masked is false.
    return field_with_x(r, nameString, false, kMask, flen, fieldName);
}

std::string BlackishGUI::PasswordFieldWithX(Rect r, std::string_view nameString, char maskChar, int flen,
                                            std::string_view fieldName) {
    return field_with_x(r, nameString, true, maskChar, flen, fieldName);
}

std::string BlackishGUI::field_with_x(Rect r, std::string_view text, bool masked, char mask, int flen,
                                      std::string_view fieldName) {
    std::string name = fieldName.empty() ? default_field_name(r) : std::string(fieldName);
    // Not scaled: the button keeps its size whatever the field's.
    Rect x(r.x + r.width - 29, r.y + 12, 19, 19);
    std::string current(text);
    if (gui::button(x, "", kClear)) {
        // Cleared before the field is drawn, so the field already receives the empty text in this
        // call.
        current.clear();
        gui::focus_control(name);
    }
    // Has to stay directly before the field: the name goes to the next control, and focus_control
    // looks for the field under it.
    gui::set_next_control_name(name);
    std::string typed = masked ? gui::password_field(r, current, mask, flen, kField)
                               : gui::text_area(r, current, flen, kField);
    // Drawn again so that it lies on top of the field.
    if (gui::button(x, "", kClear)) {
        gui::focus_control(name);
        return {};
    }
    return typed;
}

void BlackishGUI::Dots(Vec2 centerPos, int dotAmount, int currentPosition, float factor, std::string_view guiStyle) {
    // A negative amount becomes 0, as the cast to size_t would otherwise ask for a huge vector.
    // The zeros mean that no dot is greyed.
    Dots(centerPos, std::vector<int>(static_cast<size_t>(std::max(0, dotAmount)), 0), currentPosition, factor,
         guiStyle);
}

void BlackishGUI::Dots(Vec2 centerPos, const std::vector<int>& dotStatusArray, int currentPosition, float factor,
                       std::string_view guiStyle) {
    // The row is centred on centerPos: three dots at factor 1 around x = 100 start at 80.5, 93.5
    // and 106.5. An empty array draws nothing, and a currentPosition outside the array marks no
    // dot.
    float s = kDot * factor;
    float n = float(dotStatusArray.size());
    for (size_t i = 0; i < dotStatusArray.size(); ++i) {
        bool current = int(i) == currentPosition;
        // A status of -1 greys a dot, except the current one, which stays enabled.
        bool greyed = !current && dotStatusArray[i] == -1;
        // The earlier state is put back instead of plain true, so dots drawn inside a disabled
        // group do not enable what follows.
        bool was = gui::enabled();
        if (greyed) gui::set_enabled(false);
        gui::toggle(Rect(centerPos.x - n * s / 2 + float(i) * s, centerPos.y - s / 2, s, s), current, "", guiStyle);
        if (greyed) gui::set_enabled(was);
    }
}

}  // namespace kel::game
