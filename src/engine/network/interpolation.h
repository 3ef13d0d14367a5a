#pragma once
// Movement of an object another peer simulates: its samples arrive ~20 times a
// second, late, jittered or not at all; the copy is shown a little behind the
// newest sample, interpolated between two samples, and extrapolated from the
// last velocity (for a bounded time) when the next one is late.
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

    // `arrival` is the local clock when it came in; older than the oldest kept, it is dropped.
    void push(const NetSample& s, double arrival);
    // What to show at local time `now`; nothing until a first sample.
    std::optional<NetSample> sample(double now);
    // The sender time shown at local time `now`.
    double render_time(double now) const { return now - offset_ - delay; }
    size_t size() const { return samples_.size(); }
    void clear();

private:
    std::deque<NetSample> samples_;  // by time
    // Local arrival minus sender time, smallest over the last couple of seconds:
    // the fastest packet sets the clock, slower ones fall into the delay.
    static constexpr size_t kWindow = 40;
    std::array<double, kWindow> offsets_{};
    size_t offset_count_ = 0, offset_next_ = 0;
    double offset_ = 0;
};

}  // namespace kel
