#pragma once
// Recording what the input hands the game, frame by frame, and playing a
// recording back as the input's only source. The input service drives both at
// the start of every frame, so a replayed frame sees what the recorded one saw.
#include <cstddef>

#include "engine/input/input.h"
#include "engine/input/replay_file.h"

namespace kel {

class InputRecorder {
public:
    // A new recording from the next frame on (what came before is dropped).
    void start();
    // Keeps what was recorded; later frames are not added.
    void stop() { on_ = false; }
    bool recording() const { return on_; }
    bool empty() const { return !started_ || body_.frames() == 0; }

    // At the start of a frame, before the input's own reset: the first takes the
    // input's state to start from.
    void frame(const Input& in, double dt);
    void event(const InputEvent& e);

    const replay::BodyWriter& body() const { return body_; }

private:
    replay::BodyWriter body_;
    bool on_ = false, started_ = false, first_ = false;
};

class InputPlayback {
public:
    explicit InputPlayback(replay::Replay r) : replay_(std::move(r)) {}

    bool finished() const { return next_ >= replay_.frames.size(); }
    // The delta time of the frame about to run (call only while not finished).
    double next_dt() const { return replay_.frames[next_].dt; }
    size_t frames_played() const { return next_; }
    const replay::Replay& replay() const { return replay_; }

    // Before the input's reset of the first frame: the recorded starting state.
    void before_frame(Input& in);
    // After the reset: this frame's events, then on to the next frame.
    void deliver(Input& in);

private:
    replay::Replay replay_;
    size_t next_ = 0;
    bool restored_ = false;
};

}  // namespace kel
