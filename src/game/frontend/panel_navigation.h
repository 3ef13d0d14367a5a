#pragma once
// Keyboard and gamepad control of the lit menu panels: arrows, d-pad or stick
// move a focus frame between the panel buttons, Tab cycles, Enter or A presses,
// Backspace or B presses the panel's back button. One per scene.
//
// Only panel elements count (a button with an fx_boton on its object, shown and
// not fading out), so the race HUD's own buttons never take the arrows from the
// car. When a panel lights after a key or pad press, its first button gets the
// focus; after a click or a touch nothing is focused until a key is pressed.
#include <array>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"

namespace kel {
class ScreenImage;
}

namespace kel::game {

class button_base;
class fx_menu;

// Marks a panel element as the panel's way back.
class back_button : public Component {};

class panel_navigation : public Behaviour {
public:
    static constexpr double kFirstRepeat = 0.4;  // s of real time before a held direction repeats
    static constexpr double kRepeat = 0.15;
    static constexpr float kMinAlpha = 0.05f;    // a fainter image is a panel on its way out
    static constexpr float kStickThreshold = 0.5f;

    enum class Dir { none, up, down, left, right };

    void start() override;
    void update() override;

    button_base* focused() const { return focus_.get(); }
    // The buttons the keys reach now, in panel order: each panel's elements in its
    // lighting order, then any other elements top to bottom, left to right.
    std::vector<button_base*> navigable() const;
    // The nearest of `candidates` from `from` in that direction; null if none lies that way.
    static button_base* neighbour(const button_base& from, Dir d, const std::vector<button_base*>& candidates);

private:
    struct Entry {
        button_base* button;
        const fx_menu* panel;  // null for an element outside every panel
    };
    std::vector<Entry> entries() const;
    void entries(std::vector<Entry>& out) const;
    static std::vector<button_base*> buttons_of(const std::vector<Entry>& list);
    Dir held_direction() const;
    void move(Dir d, const std::vector<button_base*>& list);
    void cycle(bool backwards, const std::vector<button_base*>& list);
    void back(const std::vector<Entry>& list);
    void show_frame();

    Ref<button_base> focus_;
    bool keys_last_ = false;  // the last input was a key or the pad, not the mouse or a touch
    Dir repeat_dir_ = Dir::none;
    double next_repeat_ = 0;
    // Two rings of four bars: a dark outline around a warm yellow one.
    std::array<Ref<ScreenImage>, 8> bars_;
    // Kept between frames so listing the buttons allocates nothing.
    std::vector<Entry> list_;
    std::vector<button_base*> list_buttons_;
    struct Scratch {
        std::vector<button_base*> buttons;
        std::vector<const fx_menu*> panels;
        std::vector<const button_base*> members;
        std::vector<Entry> loose;
    };
    mutable Scratch scratch_;
};

}  // namespace kel::game
