#pragma once
// KEL_LONG_FRAMES=MS: every frame of a window that took longer than MS is told on
// stderr with what it was spent on (the profiler's parts, the mesh data sent), for
// hunting hitches. Off without the variable.
#include <chrono>

namespace kel {
class GlRenderer;
}

namespace kel::app {

class LongFrames {
public:
    explicit LongFrames(const GlRenderer* renderer);
    // After each frame: the time since the last one ended is about what shows
    // between two pictures.
    void frame_done();

private:
    const GlRenderer* renderer_;
    double over_ms_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace kel::app
