#pragma once
// Holds a windowed run to its frame rate: sleeps most of the wait and spins
// (yielding) only for the last fraction of a millisecond the sleep cannot hit.
#include <chrono>

namespace kel::app {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    // Returns when the next frame is due at `fps` frames a second (0: at once).
    void wait(int fps);

    // When the frame after one released at `last` should start, seen at `now`:
    // one period later, so frames keep a steady rhythm through small delays; a
    // loop that fell a whole frame behind starts afresh instead of rushing.
    static Clock::time_point release_at(Clock::time_point last, Clock::time_point now, Clock::duration period);

private:
    Clock::time_point last_{};
    bool started_ = false;
};

}  // namespace kel::app
