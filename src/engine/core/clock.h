#pragma once
// Process-wide clocks. The game clock runs from start-up, is scaled by the time
// scale and does not restart per scene; real time is unscaled.
#include <cstdint>

namespace kel {

struct Clock {
    static constexpr double kFixedStep = 0.02;
    static constexpr double kMaxFrameDelta = 1.0 / 3.0;  // keeps a stall from flooding physics

    double game_time = 0;    // scaled seconds since start-up
    double real_time = 0;    // unscaled seconds since start-up
    double delta = 0;        // scaled length of this frame (or of the step inside a physics step)
    double real_delta = 0;
    double time_scale = 1;
    double fixed_step = kFixedStep;
    double fixed_time = 0;   // game time of the last physics step
    uint64_t frame = 0;      // rendered frames so far
    uint64_t physics_steps = 0;
    bool in_physics_step = false;
};

// The one clock of the running program.
Clock& clock();

// Shorthands read by behaviours.
inline double game_time() { return clock().game_time; }
inline double real_time() { return clock().real_time; }
inline float delta_time() { return static_cast<float>(clock().in_physics_step ? clock().fixed_step : clock().delta); }
inline float fixed_delta_time() { return static_cast<float>(clock().fixed_step); }
inline double time_scale() { return clock().time_scale; }
void set_time_scale(double s);  // negative values are taken as 0

}  // namespace kel

namespace kel {
// Back to start-up values; for tests that need a fresh clock.
void reset_clock();
}  // namespace kel
