#pragma once
// Compound widgets for menu code, drawn with the immediate-mode GUI during a GUI
// pass: an on/off switch, a slider with a label, a text or password field with a
// clear button, a row of page dots. Each call draws and returns the new value.
// Sizes are GUI pixels times `factor`; rectangles are (x, y, width, height) from
// the top left.
#include <concepts>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/render/screen.h"

namespace kel::game {

class BlackishGUI : public Behaviour {
public:
    static constexpr float kSwitchWidth = 121, kSwitchHeight = 41;
    static constexpr int kMaxLength = 255;
    static constexpr char kMask = '*';

    // A slider label: a text, or anything that prints (a number, a level).
    struct Label {
        std::string text;
        Label(std::string_view t) : text(t) {}
        Label(const char* t) : text(t ? t : "") {}
        Label(const std::string& t) : text(t) {}
        template <class T>
            requires(!std::convertible_to<T, std::string_view>) && requires(std::ostream& o, const T& v) { o << v; }
        Label(const T& v) {
            std::ostringstream o;
            o << v;
            text = o.str();
        }
    };

    // Moves freely while dragged, snaps to 0 (at most 0.5) or 1 when the mouse button is let go.
    static float OnOffSwitch(Vec2 position, float onOff, std::string_view style, std::string_view thumbStyle,
                             float factor = 1);
    static float OnOffSwitch(Rect r, float onOff, std::string_view style, std::string_view thumbStyle);
    // The label fills the rectangle, the switch sits at its right end.
    static float OnOffSwitchWithLabel(Rect r, float onOff, std::string_view labelText, std::string_view style,
                                      std::string_view thumbStyle, std::string_view labelStyle, float factor = 1);

    static float HorizontalSliderWithLabel(Rect r, float labelWidth, float value, const Label& labelText,
                                           float factor = 1);
    static float HorizontalSliderWithLabel(Rect r, float labelWidth, float value, float from, float to,
                                           const Label& labelText, float factor = 1);
    static float HorizontalSliderWithLabel(Rect r, float labelWidth, float value, float from, float to,
                                           const Label& labelText, std::string_view style, std::string_view thumbStyle,
                                           std::string_view labelStyle, float factor = 1);

    // An empty `fieldName` names the field "Field" + x + y.
    static std::string TextFieldWithX(Rect r, std::string_view nameString, int flen = kMaxLength,
                                      std::string_view fieldName = {});
    static std::string PasswordFieldWithX(Rect r, std::string_view nameString, char maskChar = kMask,
                                          int flen = kMaxLength, std::string_view fieldName = {});

    // Dots centred on `centerPos`, the current one on; a status of −1 greys any other dot.
    static void Dots(Vec2 centerPos, int dotAmount, int currentPosition, float factor = 1,
                     std::string_view guiStyle = "Dot");
    static void Dots(Vec2 centerPos, const std::vector<int>& dotStatusArray, int currentPosition, float factor = 1,
                     std::string_view guiStyle = "Dot");

    static std::string default_field_name(Rect r);

private:
    static std::string field_with_x(Rect r, std::string_view text, bool masked, char mask, int flen,
                                    std::string_view fieldName);
};

}  // namespace kel::game
