#include "engine/input/input_recording.h"

namespace kel {

void InputRecorder::start() {
    body_.clear();
    on_ = started_ = first_ = true;
}

void InputRecorder::frame(const Input& in, double dt) {
    if (!on_) return;
    if (first_) {
        body_.state(in.save_state());
        first_ = false;
    }
    body_.frame(dt);
}

void InputRecorder::event(const InputEvent& e) {
    // Changes between the start and the first frame are in the state it takes.
    if (on_ && !first_) body_.event(e);
}

void InputPlayback::before_frame(Input& in) {
    if (restored_) return;
    restored_ = true;
    in.load_state(replay_.start);
}

void InputPlayback::deliver(Input& in) {
    if (finished()) return;
    const replay::Frame& f = replay_.frames[next_++];
    for (uint32_t i = 0; i < f.events; ++i) in.play(replay_.events[f.first_event + i]);
}

}  // namespace kel
