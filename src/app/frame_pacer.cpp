#include "app/frame_pacer.h"

#include <thread>

namespace kel::app {

namespace {
// Sleeps wake up late by up to this much; the rest of the wait is spun.
constexpr auto kSpin = std::chrono::microseconds(500);
}  // namespace

FramePacer::Clock::time_point FramePacer::release_at(Clock::time_point last, Clock::time_point now,
                                                     Clock::duration period) {
    Clock::time_point due = last + period;
    return now - due > period ? now : due;
}

void FramePacer::wait(int fps) {
    Clock::time_point now = Clock::now();
    if (fps <= 0 || !started_) {
        last_ = now;
        started_ = fps > 0;
        return;
    }
    auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    Clock::time_point due = release_at(last_, now, period);
    if (due - now > kSpin) std::this_thread::sleep_until(due - kSpin);
    while (Clock::now() < due) std::this_thread::yield();
    last_ = due;
}

}  // namespace kel::app
