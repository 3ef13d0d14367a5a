/*
 * Prints one stderr line for each frame that reaches the limit read from the environment. The
 * constructor reads the limit once and turns on the profiler's record of the last frame, which
 * frame_done then reads.
 */
#include "app/long_frames.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/core/clock.h"
#include "engine/core/profile.h"
#include "engine/render/gl_renderer.h"

namespace kel::app {

namespace {
// Set during static initialisation, so the wall time counts from about the program's start.
const auto kProcessStart = std::chrono::steady_clock::now();
}

LongFrames::LongFrames(const GlRenderer* renderer) : renderer_(renderer) {
    const char* v = std::getenv("KEL_LONG_FRAMES");
    // Unset, empty or non-numeric text gives 0, which switches the report off.
    over_ms_ = v && *v ? std::atof(v) : 0.0;
    profile::keep_last_frame(over_ms_ > 0);
}

void LongFrames::frame_done() {
    if (over_ms_ <= 0) return;
    const auto t = std::chrono::steady_clock::now();
    const double since_last_ms = std::chrono::duration<double, std::milli>(t - last_).count();
    last_ = t;
    const double own = profile::last_frame_ms();
    // Either time is enough: with a limit of 20, a gap of 25 ms is reported even if the frame's
    // own work took 8.
    if (since_last_ms < over_ms_ && own < over_ms_) return;
    std::string parts;
    char buf[128];
    for (const auto& e : profile::last_frame_split()) {
        if (e.ms_per_frame < 0.5) break;
        std::snprintf(buf, sizeof buf, " %s=%.1f", e.name.c_str(), e.ms_per_frame);
        parts += buf;
    }
    if (renderer_) {
        std::snprintf(buf, sizeof buf, " uploaded_kb=%.1f upload_ms=%.1f",
                      double(renderer_->stats().uploaded_bytes) / 1024.0, renderer_->stats().upload_ms);
        parts += buf;
    }
    std::fprintf(stderr, "long frame %llu wall %.3f game %.3f: %.1f ms (own %.1f):%s\n",
                 (unsigned long long)clock().frame, std::chrono::duration<double>(t - kProcessStart).count(),
                 clock().game_time, since_last_ms, own, parts.c_str());
}

}  // namespace kel::app
