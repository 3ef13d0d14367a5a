// The windowed loop's frame pacing: a steady rhythm through small delays, a
// fresh start after a long stall rather than a burst of catch-up frames.
#include <gtest/gtest.h>

#include "app/frame_pacer.h"

using kel::app::FramePacer;
using namespace std::chrono_literals;

TEST(FramePacer, NextFrameKeepsTheRhythmUnlessAWholeFrameWasLost) {
    const auto t0 = FramePacer::Clock::time_point{} + 10s;
    const auto period = std::chrono::duration_cast<FramePacer::Clock::duration>(16667us);
    struct Case {
        const char* what;
        FramePacer::Clock::duration now_after_last;
        FramePacer::Clock::duration release_after_last;
    } cases[] = {
        {"early: waits for its time", 5ms, period},
        {"on time", period, period},
        {"a little late: stays on the beat", period + 3ms, period},
        {"just under a frame late", 2 * period, period},
        {"over a frame late: starts afresh", 2 * period + 1ms, 2 * period + 1ms},
        {"a long stall", 2s, 2s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FramePacer::release_at(t0, t0 + c.now_after_last, period), t0 + c.release_after_last) << c.what;
}

TEST(FramePacer, WaitsOutThePeriodAndNotAtAllWithoutACap) {
    FramePacer pacer;
    pacer.wait(0);
    auto t = FramePacer::Clock::now();
    pacer.wait(0);
    EXPECT_LT(FramePacer::Clock::now() - t, 5ms) << "no cap, no wait";
    pacer.wait(50);  // the first capped frame sets the beat
    t = FramePacer::Clock::now();
    pacer.wait(50);
    EXPECT_GE(FramePacer::Clock::now() - t, 19ms) << "a frame of a 50 fps cap lasts 20 ms";
}
