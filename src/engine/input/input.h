#pragma once
// What the player is pressing: keys by name, the "Horizontal" and "Vertical"
// axes, mouse, touches, tilt and gamepads. Every source writes the same state,
// so a car cannot tell a keyboard from a gamepad, the autopilot or a test.
//
// Frame order: begin_frame() clears last frame's edges and promotes touch
// phases, then delivers events injected since the previous frame; the window
// then feeds this frame's device events through handle_sdl_event().
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/input/input_event.h"
#include "engine/math/math.h"

union SDL_Event;
typedef struct _SDL_GameController SDL_GameController;

namespace kel {

enum class TouchPhase { began, moved, stationary, ended, canceled };
const char* to_string(TouchPhase p);

struct Touch {
    int id = 0;              // small number, reused once the touch is gone
    TouchPhase phase = TouchPhase::began;
    Vec2 position{0};        // pixels, origin bottom left
    Vec2 delta{0};           // movement since the previous frame
};

// Same numbering as SDL's game-controller axes and buttons.
enum class PadAxis { left_x, left_y, right_x, right_y, trigger_left, trigger_right, count };
enum class PadButton {
    a, b, x, y, back, guide, start, left_stick, right_stick, left_shoulder, right_shoulder,
    dpad_up, dpad_down, dpad_left, dpad_right, count
};

enum class MouseButton { left = 0, right = 1, middle = 2 };

class Input {
public:
    Input();
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // --- Frame ---------------------------------------------------------------
    void begin_frame(float real_dt);
    void handle_sdl_event(const SDL_Event& e);
    // Everything back to nothing pressed, nothing connected; settings kept.
    void reset();

    // Size of the game's screen in pixels (touch and mouse positions use it) and
    // of the window in SDL coordinates; the screen follows the window unless set.
    void set_screen_size(int width, int height);
    void set_window_size(int width, int height);
    int screen_width() const;
    int screen_height() const;

    // --- Keys ------------------------------------------------------------------
    // Names are lower case: "space", "escape", "up", "a", "left shift", "f1",
    // "joystick button 0" … Unknown names read as not pressed.
    bool key(std::string_view name) const;       // held
    bool key_down(std::string_view name) const;  // went down this frame
    bool key_up(std::string_view name) const;    // went up this frame
    bool any_key() const;
    bool any_key_down() const;
    // The system back key (Escape, or a phone's back button).
    bool back_pressed() const { return key_down("escape"); }

    // --- Axes ------------------------------------------------------------------
    // "Horizontal" (left/right, a/d, left stick x) and "Vertical" (up/down, w/s,
    // left stick y, triggers), −1…1. Keys are smoothed toward their value;
    // analog sources count when they are stronger. Unknown names read 0.
    float axis(std::string_view name) const;
    float axis_raw(std::string_view name) const;  // −1, 0, 1 from keys, or the analog value
    // An analog source (autopilot, replay) that holds its value until changed.
    void set_virtual_axis(std::string_view name, float value);
    static constexpr float kAxisSensitivity = 3;  // units per second toward a pressed key
    static constexpr float kAxisGravity = 3;      // units per second back to 0
    static constexpr float kStickDeadZone = 0.15f;

    // --- Mouse -----------------------------------------------------------------
    Vec2 mouse_position() const { return mouse_pos_; }  // pixels, origin bottom left
    Vec2 mouse_delta() const { return mouse_delta_; }   // this frame
    float mouse_scroll() const { return scroll_; }      // wheel notches this frame, up positive
    bool mouse_button(MouseButton b) const;
    bool mouse_button_down(MouseButton b) const;
    bool mouse_button_up(MouseButton b) const;
    // The left button also acts as a touch (for tilt emulation on a desktop).
    void set_mouse_touches(bool on) { mouse_touches_ = on; }

    // --- Touches ---------------------------------------------------------------
    const std::vector<Touch>& touches() const { return touches_; }
    size_t touch_count() const { return touches_.size(); }
    const Touch* touch(size_t index) const { return index < touches_.size() ? &touches_[index] : nullptr; }

    // --- Accelerometer ---------------------------------------------------------
    // In units of g, x to the screen's right, y up the screen, z out of its back:
    // a device lying face up reads (0, 0, −1).
    Vec3 acceleration() const;
    bool has_accelerometer() const { return has_accel_ || tilt_keys_; }
    void set_acceleration(Vec3 a);
    void set_has_accelerometer(bool on);
    // The arrows and a/d tilt an emulated device sideways.
    void set_tilt_keys(bool on);
    bool tilt_keys() const { return tilt_keys_; }
    static constexpr float kTiltKeyMax = 0.5f;   // g at full tilt
    static constexpr float kTiltKeyRate = 2.0f;  // g per second

    // --- Gamepads --------------------------------------------------------------
    size_t gamepad_count() const { return pads_.size(); }
    float pad_axis(PadAxis a) const;  // first gamepad, −1…1 (triggers 0…1), dead zone applied
    bool pad_button(PadButton b) const;
    // Went down this frame on any gamepad (read directly, not through a key alias).
    bool pad_button_down(PadButton b) const;

    // --- Injection (tests, autopilot) -------------------------------------------
    // Delivered like device events: at the start of the next frame, after its reset.
    void inject_key_down(std::string_view name);
    void inject_key_up(std::string_view name);
    void inject_mouse_move(Vec2 position);  // origin bottom left
    void inject_mouse_button(MouseButton b, bool down);
    // Returns a finger handle for move and up; the touch gets its id on delivery.
    int inject_touch_down(Vec2 position);
    void inject_touch_move(int finger, Vec2 position);
    void inject_touch_up(int finger, bool canceled = false);
    // A virtual gamepad is connected on first use when none is present.
    void inject_pad_axis(PadAxis a, float value);
    void inject_pad_button(PadButton b, bool down);

    // SDL's key name for a key code, in the form this class uses.
    static std::string key_name_for(int32_t sdl_keycode);

    // --- Recording and replay ----------------------------------------------------
    // The tap sees every change as it is made, devices and injections alike.
    using EventTap = std::function<void(const InputEvent&)>;
    void set_event_tap(EventTap tap) { tap_ = std::move(tap); }
    // Makes the change an event describes (and shows it to the tap).
    void play(const InputEvent& e);
    // Off: device events are ignored, as while a replay drives.
    void set_live_devices(bool on) { live_devices_ = on; }
    bool live_devices() const { return live_devices_; }
    InputState save_state() const;
    void load_state(const InputState& s);  // device handles are closed; pads come back as virtual ones

private:
    enum Source : uint8_t { kKeyboard = 1, kPad = 2, kInjected = 4 };
    struct KeyState {
        uint8_t held_by = 0;
        bool down = false, up = false;
    };
    struct TouchSlot {
        int64_t device = 0;  // SDL touch device, or -1 for injected and mouse touches
        int64_t finger = 0;
        bool end_pending = false, cancel_pending = false;
    };
    struct Pad {
        int32_t instance = -1;  // SDL joystick instance; −1 for the virtual pad
        SDL_GameController* handle = nullptr;
        float axes[static_cast<int>(PadAxis::count)] = {};
        bool buttons[static_cast<int>(PadButton::count)] = {};
    };
    struct Pending {
        enum Kind { key, mouse_move, mouse_button, touch_down, touch_move, touch_up, pad_axis, pad_button } kind;
        std::string name;
        int a = 0;
        bool flag = false;
        Vec2 pos{0};
        float value = 0;
    };
    void deliver(const InputEvent& e);
    void change(const InputEvent& e);
    void press(const std::string& name, Source src, bool down);
    void release_all(Source src);
    void apply(const Pending& p);
    int finger_down(int64_t device, int64_t finger, Vec2 pos);
    void finger_move(int64_t device, int64_t finger, Vec2 pos);
    void finger_up(int64_t device, int64_t finger, bool canceled);
    int find_touch(int64_t device, int64_t finger) const;
    int free_touch_id() const;
    void pad_button_changed(Pad& pad, int button, bool down);
    Pad* pad_by_instance(int32_t instance);
    Pad& virtual_pad();
    void open_pad(int device_index);
    void close_pad(int32_t instance);
    void settle() const;  // key smoothing and tilt emulation for this frame, once
    float key_axis(std::string_view name) const;  // −1, 0, 1
    float analog_axis(std::string_view name) const;
    Vec2 window_to_screen(float x, float y) const;

    std::unordered_map<std::string, KeyState> keys_;
    std::vector<std::string> edged_;  // keys with an edge this frame
    std::vector<Pending> pending_;
    // Smoothing runs on first read, so it sees this frame's device events.
    mutable float horizontal_ = 0, vertical_ = 0;
    mutable float axis_dt_ = 0;
    mutable bool axes_dirty_ = false;
    std::unordered_map<std::string, float> virtual_axes_;

    Vec2 mouse_pos_{0}, mouse_delta_{0};
    float scroll_ = 0;
    uint8_t mouse_held_ = 0, mouse_down_ = 0, mouse_up_ = 0;
    bool mouse_touches_ = false;
    int mouse_touch_finger_ = -1;

    std::vector<Touch> touches_;
    std::vector<TouchSlot> slots_;  // parallel to touches_
    int next_injected_finger_ = 0;

    mutable Vec3 accel_{0, 0, -1};
    bool has_accel_ = false;
    bool tilt_keys_ = false;

    std::vector<Pad> pads_;

    EventTap tap_;
    bool live_devices_ = true;

    int screen_w_ = 1280, screen_h_ = 720;
    int window_w_ = 1280, window_h_ = 720;
    bool screen_set_ = false;
};

// The input of the running program.
Input& input();

}  // namespace kel
