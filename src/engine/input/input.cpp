/*
 * Turns SDL events, injected input and replayed events into one shared picture of what is pressed,
 * pointed at and tilted. Changes travel as InputEvents through deliver(), which shows them to the
 * tap, and then change(), which alters the state; opening a real gamepad is handled apart because
 * it brings an SDL handle. begin_frame() has to run before a frame's device events, since it
 * clears the edges they set. Readers look at the state directly, except for smoothed axes and
 * tilt, which settle() works out once per frame on the first read.
 */
#include "engine/input/input.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "engine/core/log.h"

namespace kel {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Cuts off small values and stretches the rest over the full range, so the output starts from 0 at
// the edge of the zone instead of jumping. With dz 0.15, an input of 0.575 gives (0.575 - 0.15) /
// 0.85 = 0.5, and -0.575 gives -0.5.
float dead_zone(float v, float dz) {
    float a = std::fabs(v);
    if (a <= dz) return 0;
    return std::copysign(std::min(1.0f, (a - dz) / (1 - dz)), v);
}

// Just these two spellings count; the axis names are not folded to lower case the way key names
// are.
bool is_horizontal(std::string_view n) { return n == "Horizontal" || n == "horizontal"; }
bool is_vertical(std::string_view n) { return n == "Vertical" || n == "vertical"; }

// Keys a gamepad button also presses, so menus and cars need no pad-specific code.
const char* pad_alias(int button) {
    // Each key name appears once here. pad_button_changed() relies on that: before releasing an
    // alias it looks only for the same button on other pads, so two buttons sharing a key would
    // need a wider check.
    switch (static_cast<PadButton>(button)) {
        case PadButton::dpad_up: return "up";
        case PadButton::dpad_down: return "down";
        case PadButton::dpad_left: return "left";
        case PadButton::dpad_right: return "right";
        case PadButton::back: return "escape";
        case PadButton::b: return "space";
        default: return nullptr;
    }
}

}  // namespace

const char* to_string(TouchPhase p) {
    switch (p) {
        case TouchPhase::began: return "began";
        case TouchPhase::moved: return "moved";
        case TouchPhase::stationary: return "stationary";
        case TouchPhase::ended: return "ended";
        case TouchPhase::canceled: return "canceled";
    }
    return "?";
}

Input::Input() = default;

Input::~Input() {
    // The instance from input() lives until program exit, when SDL may already have shut down; the
    // handles are closed only while the controller subsystem is still running.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER))
        for (Pad& p : pads_)
            if (p.handle) SDL_GameControllerClose(p.handle);
}

Input& input() {
    static Input in;
    return in;
}

// Drops queued injections too, and raises no "up" edges for keys that were held. The mouse
// position stays, so the next motion's delta is measured from there.
void Input::reset() {
    keys_.clear();
    edged_.clear();
    pending_.clear();
    horizontal_ = vertical_ = 0;
    axis_dt_ = 0;
    virtual_axes_.clear();
    mouse_delta_ = Vec2(0);
    scroll_ = 0;
    mouse_held_ = mouse_down_ = mouse_up_ = 0;
    mouse_touch_finger_ = -1;
    touches_.clear();
    slots_.clear();
    next_injected_finger_ = 0;
    accel_ = Vec3(0, 0, -1);
    has_accel_ = false;
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER))
        for (Pad& p : pads_)
            if (p.handle) SDL_GameControllerClose(p.handle);
    pads_.clear();
}

// --- Frame ---------------------------------------------------------------------

void Input::begin_frame(float real_dt) {
    // Has to come before the edges are cleared and the queue is delivered: it must use last
    // frame's time step with last frame's keys, and axis_dt_ is overwritten below.
    settle();  // last frame's smoothing, in case nobody read the axes
    // Only names with an edge are visited, not the whole key map. A name may be listed twice,
    // after a press and a release in one frame, which does no harm here.
    for (const std::string& n : edged_) {
        auto it = keys_.find(n);
        if (it != keys_.end()) it->second.down = it->second.up = false;
    }
    edged_.clear();
    mouse_down_ = mouse_up_ = 0;
    mouse_delta_ = Vec2(0);
    scroll_ = 0;

    // Touches reported as ended last frame are gone; the rest rest until they move.
    for (size_t i = touches_.size(); i-- > 0;) {
        // Walking backwards keeps the remaining indices valid while erasing. touches_ and slots_
        // must lose the same index together, as they are matched by position.
        TouchPhase ph = touches_[i].phase;
        if (ph == TouchPhase::ended || ph == TouchPhase::canceled) {
            touches_.erase(touches_.begin() + static_cast<std::ptrdiff_t>(i));
            slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (size_t i = 0; i < touches_.size(); ++i) {
        Touch& t = touches_[i];
        t.delta = Vec2(0);
        // A tap that began and ended within last frame gets its end phase now. It is visible for
        // this frame and erased by the next begin_frame().
        if (slots_[i].end_pending)
            t.phase = slots_[i].cancel_pending ? TouchPhase::canceled : TouchPhase::ended;
        else
            t.phase = TouchPhase::stationary;
    }

    std::vector<Pending> queued;
    // The queue is swapped out first, so anything injected while these are delivered, by the tap
    // for instance, waits for the next frame and cannot disturb the loop.
    queued.swap(pending_);
    for (const Pending& p : queued) apply(p);

    // A negative or NaN step counts as zero, so the smoothing never runs backwards.
    axis_dt_ = std::max(0.0f, real_dt);
    axes_dirty_ = true;
}

// Advances the smoothed axes and the emulated tilt by this frame's time step. The dirty flag makes
// repeated calls within a frame do nothing, so reading an axis twice does not move it twice.
void Input::settle() const {
    if (!axes_dirty_) return;
    axes_dirty_ = false;
    float dt = axis_dt_;
    axis_dt_ = 0;
    // Held keys pull the value toward -1 or 1 and released keys let it fall back to 0, both at 3
    // units per second, so a full swing from 0 takes a third of a second. At 0.2 with the opposite
    // key held and dt 0.1, the value drops to 0 and then goes to -0.3.
    auto smooth = [dt](float v, float raw) {
        if (raw != 0) {
            if (v != 0 && (v > 0) != (raw > 0)) v = 0;  // reversing snaps through zero
            return move_towards(v, raw, kAxisSensitivity * dt);
        }
        return move_towards(v, 0, kAxisGravity * dt);
    };
    horizontal_ = smooth(horizontal_, key_axis("Horizontal"));
    vertical_ = smooth(vertical_, key_axis("Vertical"));
    if (tilt_keys_) {
        // Tilt follows the raw key axis, not the smoothed one, at its own rate: from level to 0.5
        // g in a quarter of a second.
        float x = move_towards(accel_.x, key_axis("Horizontal") * kTiltKeyMax, kTiltKeyRate * dt);
        // z is derived so that the vector keeps a length of 1 g: x = 0.5 gives z = -0.866. The
        // max() guards the square root when accel_ was set from outside with x beyond 1.
        accel_ = Vec3(x, 0, -std::sqrt(std::max(0.0f, 1 - x * x)));
    }
}

void Input::set_tilt_keys(bool on) {
    tilt_keys_ = on;
    // Starts the emulated device lying flat, so no earlier sensor reading is left as the starting
    // tilt.
    if (on) accel_ = Vec3(0, 0, -1);
}

void Input::set_screen_size(int width, int height) {
    if (width <= 0 || height <= 0) return;
    screen_w_ = width;
    screen_h_ = height;
    screen_set_ = true;
}

void Input::set_window_size(int width, int height) {
    // Refusing sizes of zero or less keeps the divisions in window_to_screen() valid.
    if (width <= 0 || height <= 0) return;
    window_w_ = width;
    window_h_ = height;
}

int Input::screen_width() const { return screen_set_ ? screen_w_ : window_w_; }
int Input::screen_height() const { return screen_set_ ? screen_h_ : window_h_; }

// Scales from window to screen units and flips y, since SDL counts down from the top. With a
// 1280x720 window and a 2560x1440 screen, (100, 20) becomes (200, 1400).
Vec2 Input::window_to_screen(float x, float y) const {
    float sx = static_cast<float>(screen_width()) / static_cast<float>(window_w_);
    float sy = static_cast<float>(screen_height()) / static_cast<float>(window_h_);
    return {x * sx, static_cast<float>(screen_height()) - y * sy};
}

// --- SDL events --------------------------------------------------------------

std::string Input::key_name_for(int32_t sdl_keycode) {
    if (sdl_keycode == SDLK_AC_BACK) return "escape";  // a phone's back button
    const char* n = SDL_GetKeyName(sdl_keycode);
    // SDL gives an empty name for codes it does not know, and handle_sdl_event() drops those.
    // Others are lowered to match the names in keys_: "Left Shift" becomes "left shift".
    return n ? lower(n) : std::string();
}

namespace {
InputEvent event(InputEvent::Kind k) {
    InputEvent e;
    e.kind = k;
    return e;
}
InputEvent point_event(InputEvent::Kind k, Vec2 p) {
    InputEvent e = event(k);
    e.pos = Vec3(p.x, p.y, 0);
    return e;
}
// A finger is identified by device and finger number together, as finger numbers alone may repeat
// between devices.
InputEvent finger_event(InputEvent::Kind k, int64_t device, int64_t finger, Vec2 p) {
    InputEvent e = point_event(k, p);
    e.device = device;
    e.id = finger;
    return e;
}
}  // namespace

void Input::handle_sdl_event(const SDL_Event& e) {
    // Handled ahead of the live_devices_ test, so the window size stays right even while a replay
    // drives the input.
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        set_window_size(e.window.data1, e.window.data2);
    if (!live_devices_) return;
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // press() would ignore a repeat anyway, but the tap would still be shown it.
            if (e.key.repeat) return;
            InputEvent k = event(InputEvent::Kind::key);
            k.name = key_name_for(e.key.keysym.sym);
            k.source = kKeyboard;
            k.down = e.type == SDL_KEYDOWN;
            if (!k.name.empty()) deliver(k);
            return;
        }
        case SDL_MOUSEMOTION: {
            if (e.motion.which == SDL_TOUCH_MOUSEID) return;  // touches are handled as touches
            deliver(point_event(InputEvent::Kind::mouse_move,
                                window_to_screen(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y))));
            return;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (e.button.which == SDL_TOUCH_MOUSEID) return;
            // SDL numbers the buttons left, middle, right; here they are mapped to the order of
            // MouseButton, left 0, right 1, middle 2. Other buttons are ignored.
            int b = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1
                    : e.button.button == SDL_BUTTON_MIDDLE ? 2 : -1;
            if (b < 0) return;
            InputEvent m = point_event(InputEvent::Kind::mouse_button,
                                       window_to_screen(static_cast<float>(e.button.x), static_cast<float>(e.button.y)));
            m.index = b;
            m.down = e.type == SDL_MOUSEBUTTONDOWN;
            deliver(m);
            return;
        }
        case SDL_MOUSEWHEEL: {
            float y = e.wheel.preciseY;
            // With a flipped wheel SDL reports the opposite sign, so it is turned back to keep up
            // positive.
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
            InputEvent w = event(InputEvent::Kind::scroll);
            // The vertical scroll amount travels in pos.x, where change() reads it.
            w.pos.x = y;
            deliver(w);
            return;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            // SDL gives finger positions as 0 to 1 from the top left. On a screen 720 high, y =
            // 0.25 becomes 540 from the bottom.
            Vec2 p(e.tfinger.x * static_cast<float>(screen_width()),
                   (1 - e.tfinger.y) * static_cast<float>(screen_height()));
            using K = InputEvent::Kind;
            if (e.type == SDL_FINGERDOWN) deliver(finger_event(K::finger_down, e.tfinger.touchId, e.tfinger.fingerId, p));
            else {
                // A lifted finger is moved first, because finger_up() takes no position; otherwise
                // the last bit of movement would be lost.
                deliver(finger_event(K::finger_move, e.tfinger.touchId, e.tfinger.fingerId, p));
                if (e.type == SDL_FINGERUP) deliver(finger_event(K::finger_up, e.tfinger.touchId, e.tfinger.fingerId, p));
            }
            return;
        }
        case SDL_WINDOWEVENT:
            // Keys let go while another window has focus would stay held for ever.
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) deliver(event(InputEvent::Kind::focus_lost));
            return;
        case SDL_CONTROLLERDEVICEADDED:
            // For this event SDL passes a device index, while the other controller events carry
            // the instance id that pads_ is searched by.
            open_pad(e.cdevice.which);
            return;
        case SDL_CONTROLLERDEVICEREMOVED: {
            InputEvent r = event(InputEvent::Kind::pad_removed);
            r.device = e.cdevice.which;
            deliver(r);
            return;
        }
        case SDL_CONTROLLERAXISMOTION:
            // Events from pads that are not in pads_ are dropped here, before the tap can see
            // them.
            if (pad_by_instance(e.caxis.which) && e.caxis.axis < static_cast<int>(PadAxis::count)) {
                InputEvent a = event(InputEvent::Kind::pad_axis);
                a.device = e.caxis.which;
                a.index = e.caxis.axis;
                // SDL's range is -32768 to 32767, so the lowest value would come out just under -1
                // without the max().
                a.pos.x = std::max(-1.0f, static_cast<float>(e.caxis.value) / 32767.0f);
                deliver(a);
            }
            return;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (pad_by_instance(e.cbutton.which) && e.cbutton.button < static_cast<int>(PadButton::count)) {
                InputEvent b = event(InputEvent::Kind::pad_button);
                b.device = e.cbutton.which;
                b.index = e.cbutton.button;
                b.down = e.type == SDL_CONTROLLERBUTTONDOWN;
                deliver(b);
            }
            return;
        case SDL_SENSORUPDATE: {
            SDL_Sensor* s = SDL_SensorFromInstanceID(e.sensor.which);
            if (!s || SDL_SensorGetType(s) != SDL_SENSOR_ACCEL) return;
            // SDL reports the reaction to gravity in m/s²; the game wants gravity in g.
            InputEvent a = event(InputEvent::Kind::accel);
            a.pos = Vec3(-e.sensor.data[0], -e.sensor.data[1], -e.sensor.data[2]) / SDL_STANDARD_GRAVITY;
            // Marks the reading as proof of a real sensor; change() then sets has_accel_.
            a.down = true;
            deliver(a);
            return;
        }
        default:
            return;
    }
}

void Input::play(const InputEvent& e) {
    // change() would not add the same pad twice, but stopping here also keeps the duplicate from
    // the tap.
    if (e.kind == InputEvent::Kind::pad_added && pad_by_instance(static_cast<int32_t>(e.device))) return;
    deliver(e);
}

// The tap runs before the change, so it still finds the old state, and it is also shown events
// that change() then ignores, such as a repeated press.
void Input::deliver(const InputEvent& e) {
    if (tap_) tap_(e);
    change(e);
}

// The one place the state changes, live or replayed, so both come out alike.
void Input::change(const InputEvent& e) {
    // Differs from the -1 used for injected fingers, so finger 0 of the mouse and injected finger
    // 0 can be down together as separate touches.
    constexpr int64_t kMouseDevice = -2;
    constexpr size_t kMaxPads = 16;
    using K = InputEvent::Kind;
    const Vec2 pos(e.pos.x, e.pos.y);
    switch (e.kind) {
        case K::key: {
            // Unknown source bits are masked off; an event left with no known source does nothing,
            // as nobody could be recorded as holding the key.
            uint8_t src = e.source & (kKeyboard | kPad | kInjected);
            if (!e.name.empty() && src) press(e.name, static_cast<Source>(src), e.down);
            break;
        }
        case K::focus_lost:
            // Only the keyboard's hold is dropped. Keys also held by a pad or an injection stay
            // pressed.
            release_all(kKeyboard);
            for (int b = 0; b < 3; ++b)
                if (mouse_held_ & (1 << b)) {
                    InputEvent up = point_event(K::mouse_button, mouse_pos_);
                    up.index = b;
                    // Calls change() and not deliver(): the tap has already seen focus_lost, and
                    // replaying that event releases the buttons again by itself.
                    change(up);
                }
            break;
        case K::mouse_move:
            // Adds up, because several motions can arrive in one frame.
            mouse_delta_ += pos - mouse_pos_;
            mouse_pos_ = pos;
            if (mouse_touch_finger_ >= 0) finger_move(kMouseDevice, mouse_touch_finger_, pos);
            break;
        case K::mouse_button: {
            if (e.index < 0 || e.index > 2) break;
            mouse_pos_ = pos;
            uint8_t bit = static_cast<uint8_t>(1 << e.index);
            bool held = mouse_held_ & bit;
            // A repeated press or release makes no second edge. A full click within one frame
            // leaves both the down and the up bit set, with the button not held.
            if (held == e.down) break;
            if (e.down) {
                mouse_held_ |= bit;
                mouse_down_ |= bit;
            } else {
                mouse_held_ &= static_cast<uint8_t>(~bit);
                mouse_up_ |= bit;
            }
            // The setting is checked only on the press. The release goes by mouse_touch_finger_,
            // so a touch already under way still ends if the setting is switched off meanwhile.
            if (e.index == 0 && mouse_touches_ && e.down) {
                mouse_touch_finger_ = 0;
                finger_down(kMouseDevice, 0, mouse_pos_);
            } else if (e.index == 0 && mouse_touch_finger_ >= 0 && !e.down) {
                finger_up(kMouseDevice, 0, false);
                mouse_touch_finger_ = -1;
            }
            break;
        }
        case K::scroll:
            // One NaN would swallow all other scrolling of the frame.
            if (std::isfinite(e.pos.x)) scroll_ += e.pos.x;
            break;
        case K::finger_down: finger_down(e.device, e.id, pos); break;
        case K::finger_move: finger_move(e.device, e.id, pos); break;
        case K::finger_up: finger_up(e.device, e.id, e.down); break;
        case K::pad_added:
            // A pad added by an event has no SDL handle; open_pad() is what adds pads with one. A
            // pad already known is left as it is.
            if (!pad_by_instance(static_cast<int32_t>(e.device)) && pads_.size() < kMaxPads) {
                Pad p;
                p.instance = static_cast<int32_t>(e.device);
                pads_.push_back(p);
            }
            break;
        case K::pad_removed: close_pad(static_cast<int32_t>(e.device)); break;
        case K::pad_axis:
        case K::pad_button: {
            const int count = e.kind == K::pad_axis ? static_cast<int>(PadAxis::count) : static_cast<int>(PadButton::count);
            if (e.index < 0 || e.index >= count) break;
            Pad* p = pad_by_instance(static_cast<int32_t>(e.device));
            // Device -1 means the virtual pad, connected here when needed, so a replayed injection
            // works without a pad_added event before it.
            if (!p && e.device == -1) p = &virtual_pad();
            if (!p) break;
            if (e.kind == K::pad_axis) p->axes[e.index] = std::isfinite(e.pos.x) ? std::clamp(e.pos.x, -1.0f, 1.0f) : 0.0f;
            else pad_button_changed(*p, e.index, e.down);
            break;
        }
        case K::accel:
            // A reading with any non-finite part is dropped whole and the previous one stays.
            if (std::isfinite(e.pos.x) && std::isfinite(e.pos.y) && std::isfinite(e.pos.z)) accel_ = e.pos;
            // A reading can turn this on but not off; that takes a has_accel event.
            if (e.down) has_accel_ = true;
            break;
        case K::has_accel: has_accel_ = e.down; break;
        case K::virtual_axis:
            virtual_axes_[e.name] = std::isfinite(e.pos.x) ? std::clamp(e.pos.x, -1.0f, 1.0f) : 0.0f;
            break;
    }
}

void Input::set_acceleration(Vec3 a) {
    // Goes through deliver() so that the tap sees it. With tilt keys on, the next settle()
    // rebuilds the vector, keeping only x as its starting point.
    InputEvent e = event(InputEvent::Kind::accel);
    e.pos = a;
    deliver(e);
}

void Input::set_has_accelerometer(bool on) {
    InputEvent e = event(InputEvent::Kind::has_accel);
    e.down = on;
    deliver(e);
}

// --- Keys ----------------------------------------------------------------------

void Input::press(const std::string& name, Source src, bool down) {
    // held_by has one bit per source, and edges come only when the key as a whole changes. If the
    // keyboard (1) holds "space" and a pad (2) joins, held_by is 3 with no new down edge; the up
    // edge comes when both have let go.
    KeyState& k = keys_[name];
    bool was = k.held_by != 0;
    if (down) k.held_by |= src;
    else k.held_by &= static_cast<uint8_t>(~src);
    bool now = k.held_by != 0;
    if (was == now) return;
    if (now) k.down = true;
    else k.up = true;
    // begin_frame() clears edges only for names listed here, so a flag set without this push would
    // stay set.
    edged_.push_back(name);
}

void Input::release_all(Source src) {
    // The names are copied first so that press() does not work on the map while it is being
    // walked.
    std::vector<std::string> names;
    for (auto& [n, k] : keys_)
        if (k.held_by & src) names.push_back(n);
    for (const auto& n : names) press(n, src, false);
}

bool Input::key(std::string_view name) const {
    // Uses find() and not operator[], so asking for an unknown key adds no entry. The name is
    // lowered, so "Space" finds "space".
    auto it = keys_.find(lower(name));
    return it != keys_.end() && it->second.held_by != 0;
}
bool Input::key_down(std::string_view name) const {
    auto it = keys_.find(lower(name));
    return it != keys_.end() && it->second.down;
}
bool Input::key_up(std::string_view name) const {
    auto it = keys_.find(lower(name));
    return it != keys_.end() && it->second.up;
}
// Gamepad buttons count as well, since they are pressed as keys; touches do not, unless they come
// from a mouse button.
bool Input::any_key() const {
    for (const auto& [n, k] : keys_)
        if (k.held_by) return true;
    return mouse_held_ != 0;
}
bool Input::any_key_down() const {
    for (const auto& [n, k] : keys_)
        if (k.down) return true;
    return mouse_down_ != 0;
}

// --- Axes ----------------------------------------------------------------------

float Input::key_axis(std::string_view name) const {
    // Opposite directions cancel out: "right" with "left" gives 0. Two keys for the same direction
    // still give 1, not 2.
    auto held = [this](const char* n) {
        auto it = keys_.find(n);
        return it != keys_.end() && it->second.held_by != 0;
    };
    // The pad's d-pad presses the arrow names, so it steers like the keyboard.
    if (is_horizontal(name)) return (held("right") || held("d") ? 1.0f : 0.0f) - (held("left") || held("a") ? 1.0f : 0.0f);
    if (is_vertical(name)) return (held("up") || held("w") ? 1.0f : 0.0f) - (held("down") || held("s") ? 1.0f : 0.0f);
    return 0;
}

// The source farthest from zero wins and the sources are not added: a virtual axis at 0.4 and the
// stick at -0.6 give -0.6. Virtual axes are looked up by exact spelling.
float Input::analog_axis(std::string_view name) const {
    float best = 0;
    auto take = [&best](float v) {
        if (std::fabs(v) > std::fabs(best)) best = v;
    };
    if (auto it = virtual_axes_.find(std::string(name)); it != virtual_axes_.end()) take(it->second);
    if (is_horizontal(name)) take(pad_axis(PadAxis::left_x));
    if (is_vertical(name)) {
        take(-pad_axis(PadAxis::left_y));  // SDL's stick y grows downward
        // The triggers work against each other: right at 0.8 and left at 0.3 give 0.5.
        take(pad_axis(PadAxis::trigger_right) - pad_axis(PadAxis::trigger_left));
    }
    return best;
}

float Input::axis(std::string_view name) const {
    // Must come before horizontal_ and vertical_ are read, or they would still hold last frame's
    // values.
    settle();
    float keys = is_horizontal(name) ? horizontal_ : is_vertical(name) ? vertical_ : 0.0f;
    float analog = analog_axis(name);
    // The keys win a tie. Names other than the two built-in axes have no key part, so a virtual
    // axis of that name comes through alone.
    return std::fabs(analog) > std::fabs(keys) ? analog : keys;
}

float Input::axis_raw(std::string_view name) const {
    float keys = key_axis(name);
    float analog = analog_axis(name);
    return std::fabs(analog) > std::fabs(keys) ? analog : keys;
}

void Input::set_virtual_axis(std::string_view name, float value) {
    // Held at the same value is no change (a source may set it every frame).
    if (auto it = virtual_axes_.find(std::string(name));
        it != virtual_axes_.end() && std::isfinite(value) && it->second == std::clamp(value, -1.0f, 1.0f))
        return;
    InputEvent e = event(InputEvent::Kind::virtual_axis);
    e.name = std::string(name);
    e.pos.x = value;
    deliver(e);
}

Vec3 Input::acceleration() const {
    // Needed for the tilt keys, which move accel_ only inside settle().
    settle();
    return accel_;
}

// --- Mouse -----------------------------------------------------------------------

bool Input::mouse_button(MouseButton b) const { return mouse_held_ & (1 << static_cast<int>(b)); }
bool Input::mouse_button_down(MouseButton b) const { return mouse_down_ & (1 << static_cast<int>(b)); }
bool Input::mouse_button_up(MouseButton b) const { return mouse_up_ & (1 << static_cast<int>(b)); }

// --- Touches -------------------------------------------------------------------

int Input::find_touch(int64_t device, int64_t finger) const {
    // Touches that have ended, or are waiting to, are passed over. The same finger can therefore
    // come down again in the same frame as a new touch while the old one still shows its end.
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].device == device && slots_[i].finger == finger &&
            touches_[i].phase != TouchPhase::ended && touches_[i].phase != TouchPhase::canceled &&
            !slots_[i].end_pending)
            return static_cast<int>(i);
    return -1;
}

// Gives the lowest number not in use: with 0 and 2 taken, the answer is 1. An ended touch keeps
// its number until begin_frame() removes it.
int Input::free_touch_id() const {
    for (int id = 0;; ++id) {
        bool used = false;
        for (const Touch& t : touches_) used |= t.id == id;
        if (!used) return id;
    }
}

// Returns the touch's id, or -1 when no more touches are accepted.
int Input::finger_down(int64_t device, int64_t finger, Vec2 pos) {
    if (int i = find_touch(device, finger); i >= 0) return touches_[static_cast<size_t>(i)].id;  // a repeated down
    // No screen takes more fingers; a replay file claiming more is not believed.
    constexpr size_t kMaxTouches = 64;
    if (touches_.size() >= kMaxTouches) return -1;
    Touch t;
    t.id = free_touch_id();
    t.phase = TouchPhase::began;
    t.position = pos;
    touches_.push_back(t);
    slots_.push_back(TouchSlot{device, finger, false, false});
    return t.id;
}

void Input::finger_move(int64_t device, int64_t finger, Vec2 pos) {
    int i = find_touch(device, finger);
    if (i < 0) return;
    Touch& t = touches_[static_cast<size_t>(i)];
    // Without this, a report of the same position would turn a resting touch into a moving one.
    if (pos == t.position) return;
    if (t.phase != TouchPhase::began) {  // a touch keeps its first frame as "began"
        t.delta += pos - t.position;
        t.phase = TouchPhase::moved;
    }
    t.position = pos;
}

void Input::finger_up(int64_t device, int64_t finger, bool canceled) {
    int i = find_touch(device, finger);
    if (i < 0) return;
    Touch& t = touches_[static_cast<size_t>(i)];
    if (t.phase == TouchPhase::began) {
        // A tap within one frame still shows "began" once, then ends next frame.
        slots_[static_cast<size_t>(i)].end_pending = true;
        slots_[static_cast<size_t>(i)].cancel_pending = canceled;
        return;
    }
    // The delta is kept, so movement made just before the lift can still be read this frame.
    t.phase = canceled ? TouchPhase::canceled : TouchPhase::ended;
}

// --- Gamepads --------------------------------------------------------------------

Input::Pad* Input::pad_by_instance(int32_t instance) {
    // The pointer goes into pads_ and is valid only until a pad is added or removed.
    for (Pad& p : pads_)
        if (p.instance == instance) return &p;
    return nullptr;
}

// Gives the first pad, real or not, and adds one without a handle only if there is none. The
// reference lasts only until pads_ changes.
Input::Pad& Input::virtual_pad() {
    if (pads_.empty()) pads_.push_back(Pad{});
    return pads_.front();
}

void Input::open_pad(int device_index) {
    SDL_GameController* c = SDL_GameControllerOpen(device_index);
    if (!c) {
        log::warn(std::string("gamepad ") + std::to_string(device_index) + " cannot be opened: " + SDL_GetError());
        return;
    }
    int32_t inst = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
    if (pad_by_instance(inst)) {  // already open (SDL reports pads present at start-up twice at times)
        // SDL counts how often a controller is opened, so this gives back the extra reference and
        // the handle already in pads_ stays open.
        SDL_GameControllerClose(c);
        return;
    }
    InputEvent added = event(InputEvent::Kind::pad_added);
    added.device = inst;
    // Shown to the tap directly and not through deliver(), because change() would add a pad
    // without the handle.
    if (tap_) tap_(added);
    Pad p;
    p.instance = inst;
    p.handle = c;
    pads_.push_back(p);
    const char* name = SDL_GameControllerName(c);
    log::info(std::string("gamepad connected: ") + (name ? name : "unnamed"));
}

void Input::close_pad(int32_t instance) {
    for (size_t i = 0; i < pads_.size(); ++i) {
        if (pads_[i].instance != instance) continue;
        Pad& p = pads_[i];
        // Held buttons are released before the pad is erased, so their keys get an up edge and do
        // not stay pressed with nothing left to release them.
        for (int b = 0; b < static_cast<int>(PadButton::count); ++b)
            if (p.buttons[b]) pad_button_changed(p, b, false);
        if (p.handle) SDL_GameControllerClose(p.handle);
        pads_.erase(pads_.begin() + static_cast<std::ptrdiff_t>(i));
        log::info("gamepad disconnected");
        return;
    }
}

// Carries a button change into the key map under "joystick button N" and, where there is one,
// under its alias. An unchanged state returns early, so repeats have no effect.
void Input::pad_button_changed(Pad& pad, int button, bool down) {
    if (pad.buttons[button] == down) return;
    pad.buttons[button] = down;
    press("joystick button " + std::to_string(button), kPad, down);
    if (const char* alias = pad_alias(button)) {
        // Another pad may still hold the same key.
        bool other = false;
        for (const Pad& p : pads_)
            if (&p != &pad && p.buttons[button]) other = true;
        if (!other) press(alias, kPad, down);
    }
}

float Input::pad_axis(PadAxis a) const {
    if (pads_.empty()) return 0;
    float v = pads_.front().axes[static_cast<int>(a)];
    bool trigger = a == PadAxis::trigger_left || a == PadAxis::trigger_right;
    // Triggers rest at 0 and have no negative side, so they get a smaller zone: 0.525 reads as
    // (0.525 - 0.05) / 0.95 = 0.5.
    return trigger ? dead_zone(std::max(0.0f, v), 0.05f) : dead_zone(v, kStickDeadZone);
}

bool Input::pad_button(PadButton b) const {
    return !pads_.empty() && pads_.front().buttons[static_cast<int>(b)];
}

bool Input::pad_button_down(PadButton b) const {
    // Asked every frame by the menus: the key names are built once, already in lower case.
    static const auto names = [] {
        std::array<std::string, size_t(PadButton::count)> n;
        for (size_t i = 0; i < n.size(); ++i) n[i] = "joystick button " + std::to_string(i);
        return n;
    }();
    const auto i = static_cast<size_t>(b);
    // A value outside PadButton has no prepared name, so it takes the ordinary lookup.
    if (i >= names.size()) return key_down("joystick button " + std::to_string(static_cast<int>(b)));
    auto it = keys_.find(names[i]);
    return it != keys_.end() && it->second.down;
}

// --- Injection -----------------------------------------------------------------

void Input::inject_key_down(std::string_view name) { pending_.push_back({Pending::key, lower(name), 0, true, {}, 0}); }
// A down and an up queued in the same frame arrive together: key_down() and key_up() both read
// true for that frame, while key() reads false unless another source holds the key.
void Input::inject_key_up(std::string_view name) { pending_.push_back({Pending::key, lower(name), 0, false, {}, 0}); }
void Input::inject_mouse_move(Vec2 position) { pending_.push_back({Pending::mouse_move, {}, 0, false, position, 0}); }
void Input::inject_mouse_button(MouseButton b, bool down) {
    pending_.push_back({Pending::mouse_button, {}, static_cast<int>(b), down, {}, 0});
}
int Input::inject_touch_down(Vec2 position) {
    // Handles count up and are not reused before reset(), so an old handle cannot move or end a
    // newer touch.
    int finger = next_injected_finger_++;
    pending_.push_back({Pending::touch_down, {}, finger, false, position, 0});
    return finger;
}
void Input::inject_touch_move(int finger, Vec2 position) {
    pending_.push_back({Pending::touch_move, {}, finger, false, position, 0});
}
void Input::inject_touch_up(int finger, bool canceled) {
    pending_.push_back({Pending::touch_up, {}, finger, canceled, {}, 0});
}
void Input::inject_pad_axis(PadAxis a, float value) {
    pending_.push_back({Pending::pad_axis, {}, static_cast<int>(a), false, {}, value});
}
void Input::inject_pad_button(PadButton b, bool down) {
    pending_.push_back({Pending::pad_button, {}, static_cast<int>(b), down, {}, 0});
}

// Turns a queued injection into an event at delivery time, so it meets the state left by the
// injections before it: a click queued after a mouse move lands at the new position.
void Input::apply(const Pending& p) {
    constexpr int64_t kInjectedDevice = -1;
    using K = InputEvent::Kind;
    InputEvent e;
    switch (p.kind) {
        case Pending::key:
            e = event(K::key);
            e.name = p.name;
            e.source = kInjected;
            e.down = p.flag;
            if (p.name.empty()) return;
            break;
        case Pending::mouse_move: e = point_event(K::mouse_move, p.pos); break;
        case Pending::mouse_button:
            e = point_event(K::mouse_button, mouse_pos_);  // an injected click lands where the mouse is
            e.index = p.a;
            e.down = p.flag;
            break;
        case Pending::touch_down: e = finger_event(K::finger_down, kInjectedDevice, p.a, p.pos); break;
        case Pending::touch_move: e = finger_event(K::finger_move, kInjectedDevice, p.a, p.pos); break;
        case Pending::touch_up:
            e = finger_event(K::finger_up, kInjectedDevice, p.a, p.pos);
            e.down = p.flag;
            break;
        case Pending::pad_axis:
        case Pending::pad_button:
            // Checked before virtual_pad() is called, so a bad index does not connect a pad.
            if (p.a < 0 || p.a >= (p.kind == Pending::pad_axis ? static_cast<int>(PadAxis::count) : static_cast<int>(PadButton::count)))
                return;
            e = event(p.kind == Pending::pad_axis ? K::pad_axis : K::pad_button);
            e.device = virtual_pad().instance;  // the first pad, real or not
            e.index = p.a;
            e.down = p.flag;
            e.pos.x = p.value;
            break;
    }
    deliver(e);
}

// --- Saved state -------------------------------------------------------------------

InputState Input::save_state() const {
    // Copies the state as it stands, without calling settle(). Queued injections, screen and
    // window sizes, the tap and the tilt and mouse-touch settings are not part of it.
    InputState s;
    for (const auto& [name, k] : keys_)
        if (k.held_by || k.down || k.up) s.keys.push_back({name, k.held_by, k.down, k.up});
    // The map's order is its own: sorted, the same state saves the same.
    std::sort(s.keys.begin(), s.keys.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // Without this list, the first begin_frame() after loading would not know which edges to
    // clear.
    s.edged = edged_;
    for (const auto& [name, v] : virtual_axes_) s.virtual_axes.push_back({name, v});
    std::sort(s.virtual_axes.begin(), s.virtual_axes.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    s.horizontal = horizontal_;
    s.vertical = vertical_;
    // The time step and the dirty flag go together: a state saved before the axes were read still
    // has its smoothing to do once loaded.
    s.axis_dt = axis_dt_;
    s.axes_dirty = axes_dirty_;
    s.mouse_pos = mouse_pos_;
    s.mouse_delta = mouse_delta_;
    s.scroll = scroll_;
    s.mouse_held = mouse_held_;
    s.mouse_down = mouse_down_;
    s.mouse_up = mouse_up_;
    s.mouse_touch_finger = mouse_touch_finger_;
    for (size_t i = 0; i < touches_.size(); ++i) {
        const Touch& t = touches_[i];
        const TouchSlot& sl = slots_[i];
        s.touches.push_back({t.id, static_cast<uint8_t>(t.phase), t.position, t.delta, sl.device, sl.finger,
                             sl.end_pending, sl.cancel_pending});
    }
    s.next_injected_finger = next_injected_finger_;
    s.accel = accel_;
    s.has_accel = has_accel_;
    for (const Pad& p : pads_) {
        InputState::PadEntry e;
        e.instance = p.instance;
        e.axes.assign(std::begin(p.axes), std::end(p.axes));
        for (bool b : p.buttons) e.buttons.push_back(b ? 1 : 0);
        s.pads.push_back(std::move(e));
    }
    return s;
}

void Input::load_state(const InputState& s) {
    // Empties the key map, touches and pads first, because the loops below only add to them.
    reset();
    for (const auto& k : s.keys) keys_[k.name] = KeyState{k.held_by, k.down, k.up};
    edged_ = s.edged;
    for (const auto& a : s.virtual_axes) virtual_axes_[a.name] = a.value;
    horizontal_ = s.horizontal;
    vertical_ = s.vertical;
    axis_dt_ = s.axis_dt;
    axes_dirty_ = s.axes_dirty;
    mouse_pos_ = s.mouse_pos;
    mouse_delta_ = s.mouse_delta;
    scroll_ = s.scroll;
    mouse_held_ = s.mouse_held;
    mouse_down_ = s.mouse_down;
    mouse_up_ = s.mouse_up;
    mouse_touch_finger_ = s.mouse_touch_finger;
    for (const auto& t : s.touches) {
        Touch touch;
        touch.id = t.id;
        // A phase byte beyond the known range is read as canceled, so the next begin_frame()
        // removes that touch.
        touch.phase = t.phase <= static_cast<uint8_t>(TouchPhase::canceled) ? static_cast<TouchPhase>(t.phase)
                                                                             : TouchPhase::canceled;
        touch.position = t.position;
        touch.delta = t.delta;
        touches_.push_back(touch);
        // Pushed together with its touch, so both lists keep the same order and length.
        slots_.push_back(TouchSlot{t.device, t.finger, t.end_pending, t.cancel_pending});
    }
    next_injected_finger_ = s.next_injected_finger;
    accel_ = s.accel;
    has_accel_ = s.has_accel;
    for (const auto& e : s.pads) {
        Pad p;
        // The old instance number is kept, so events that name this pad still find it although it
        // has no handle.
        p.instance = e.instance;
        // Copies as many values as both sides have: extra ones are ignored and missing ones stay
        // 0.
        for (size_t i = 0; i < e.axes.size() && i < std::size(p.axes); ++i) p.axes[i] = e.axes[i];
        for (size_t i = 0; i < e.buttons.size() && i < std::size(p.buttons); ++i) p.buttons[i] = e.buttons[i] != 0;
        pads_.push_back(p);
    }
}

}  // namespace kel
