#pragma once
// One change to what the player is pressing, in the form the input keeps it
// after a device or an injection was translated: the unit a recording stores and
// a replay plays back. And the input's whole state, to start a replay from.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/math/math.h"

namespace kel {

struct InputEvent {
    enum class Kind : uint8_t {
        key = 1,         // name, source (bit of who holds it), down
        focus_lost,      // the window lost focus: keyboard keys and mouse buttons let go
        mouse_move,      // pos
        mouse_button,    // index 0 left, 1 right, 2 middle; down; pos where it happened
        scroll,          // value: wheel notches
        finger_down,     // device, id (finger), pos
        finger_move,     // device, id, pos
        finger_up,       // device, id; down: canceled
        pad_added,       // device: pad instance
        pad_removed,     // device
        pad_axis,        // device, index, value
        pad_button,      // device, index, down
        accel,           // pos3 in g; down: a real sensor reported it
        has_accel,       // down
        virtual_axis,    // name, value
    };
    static constexpr uint8_t kLastKind = static_cast<uint8_t>(Kind::virtual_axis);

    Kind kind = Kind::key;
    uint8_t source = 0;
    bool down = false;
    int32_t index = 0;
    int64_t device = 0, id = 0;
    Vec3 pos{0};  // x, y for points; x for axis values
    std::string name;

    float value() const { return pos.x; }
    bool operator==(const InputEvent&) const = default;
};

// Everything the input holds that a game can read or that shapes later frames,
// without the device handles.
struct InputState {
    struct Key {
        std::string name;
        uint8_t held_by = 0;
        bool down = false, up = false;
        bool operator==(const Key&) const = default;
    };
    struct VirtualAxis {
        std::string name;
        float value = 0;
        bool operator==(const VirtualAxis&) const = default;
    };
    struct TouchEntry {
        int32_t id = 0;
        uint8_t phase = 0;
        Vec2 position{0}, delta{0};
        int64_t device = 0, finger = 0;
        bool end_pending = false, cancel_pending = false;
        bool operator==(const TouchEntry&) const = default;
    };
    struct PadEntry {
        int32_t instance = -1;
        std::vector<float> axes;
        std::vector<uint8_t> buttons;
        bool operator==(const PadEntry&) const = default;
    };
    std::vector<Key> keys;
    std::vector<std::string> edged;
    std::vector<VirtualAxis> virtual_axes;
    float horizontal = 0, vertical = 0, axis_dt = 0;
    bool axes_dirty = false;
    Vec2 mouse_pos{0}, mouse_delta{0};
    float scroll = 0;
    uint8_t mouse_held = 0, mouse_down = 0, mouse_up = 0;
    int32_t mouse_touch_finger = -1;
    std::vector<TouchEntry> touches;
    int32_t next_injected_finger = 0;
    Vec3 accel{0, 0, -1};
    bool has_accel = false;
    std::vector<PadEntry> pads;
    bool operator==(const InputState&) const = default;
};

}  // namespace kel
