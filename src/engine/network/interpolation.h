#pragma once
// Movement of an object another peer simulates: its samples arrive ~20 times a
// second, late, jittered or not at all; the copy is shown a little behind the
// newest sample, interpolated between two samples, and extrapolated from the
// last velocity (for a bounded time) when the next one is late.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "engine/math/math.h"

namespace kel {

struct NetSample {
    double time = 0;  // the sender's clock
    Vec3 position{0};
    Quat rotation{1, 0, 0, 0};
    Vec3 velocity{0};
    float steer = 0;
    float spin = 0;
    uint8_t flags = 0;
};

class SnapshotBuffer {
public:
    static constexpr size_t kCapacity = 32;
    double delay = 0.1;               // seconds behind the newest sample
    double max_extrapolation = 0.25;  // seconds past the last sample
    // Seconds shown ahead of the time interpolated: the delay plus the network's
    // one-way time, so a copy stands where its owner is now, not where it was.
    // Guessed from the velocity (and the turn between the samples around it).
    double lead = 0;
    static constexpr double kMaxLead = 0.5;

    // `arrival` is the local clock when it came in; older than the oldest kept, it is dropped.
    void push(const NetSample& s, double arrival);
    // What to show at local time `now`; nothing until a first sample.
    std::optional<NetSample> sample(double now);
    // The sender time interpolated at local time `now`, and the one shown (lead included).
    double render_time(double now) const { return now - offset_ - delay; }
    double shown_time(double now) const { return render_time(now) + std::clamp(lead, 0.0, kMaxLead); }
    size_t size() const { return samples_.size(); }
    void clear();

private:
    std::optional<NetSample> interpolated(double now);
    // The turn between the two samples last interpolated: its axis in the car's
    // frame and its speed in radians a second.
    Vec3 turn_axis_{0, 1, 0};
    float turn_speed_ = 0;
    std::deque<NetSample> samples_;  // by time
    // Local arrival minus sender time, smallest over the last couple of seconds:
    // the fastest packet sets the clock, slower ones fall into the delay.
    static constexpr size_t kWindow = 40;
    std::array<double, kWindow> offsets_{};
    size_t offset_count_ = 0, offset_next_ = 0;
    double offset_ = 0;
};

}  // namespace kel
