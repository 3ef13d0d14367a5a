/*
 * Turns timestamped samples from another peer into one smooth pose per query. push keeps samples
 * sorted by sender time and estimates the offset between the two clocks; sample maps local time
 * through that offset, has interpolated pick or blend the pose, then carries it forward by lead.
 * The turn found while blending is left in turn_axis_ and turn_speed_ for that last step. Querying
 * also discards samples already passed, so query times are expected to move forward.
 */
#include "engine/network/interpolation.h"

#include <algorithm>
#include <cmath>

namespace kel {

void SnapshotBuffer::push(const NetSample& s, double arrival) {
    // Such a sample would go in at the front and be popped at once; leaving here also keeps its
    // lateness out of the clock estimate.
    if (samples_.size() == kCapacity && s.time <= samples_.front().time) return;
    auto it = std::lower_bound(samples_.begin(), samples_.end(), s.time,
                               [](const NetSample& a, double t) { return a.time < t; });
    if (it != samples_.end() && it->time == s.time) return;  // a duplicate
    samples_.insert(it, s);
    if (samples_.size() > kCapacity) samples_.pop_front();

    // A sample stamped 10.00 arriving at 15.05 gives 5.05; with a delay of 0.1, local time 15.15
    // then shows sender time 10.00.
    offsets_[offset_next_] = arrival - s.time;
    offset_next_ = (offset_next_ + 1) % kWindow;
    offset_count_ = std::min(offset_count_ + 1, kWindow);
    // Until the ring has filled once, the slots past offset_count_ are unset and must stay out of
    // the minimum.
    offset_ = *std::min_element(offsets_.begin(), offsets_.begin() + static_cast<long>(offset_count_));
}

std::optional<NetSample> SnapshotBuffer::sample(double now) {
    std::optional<NetSample> out = interpolated(now);
    const double ahead = std::clamp(lead, 0.0, kMaxLead);
    if (out && ahead > 0) {
        out->position += out->velocity * static_cast<float>(ahead);
        if (turn_speed_ > 0)
            out->rotation = glm::normalize(out->rotation * glm::angleAxis(turn_speed_ * static_cast<float>(ahead), turn_axis_));
        out->time += ahead;
    }
    return out;
}

std::optional<NetSample> SnapshotBuffer::interpolated(double now) {
    // Cleared first so that the paths returning without a blend, before the first sample or past
    // the last, get no turn added by sample.
    turn_speed_ = 0;
    if (samples_.empty()) return std::nullopt;
    double rt = render_time(now);
    // Keep one sample at or before the time shown; older ones are done with.
    while (samples_.size() > 2 && samples_[1].time <= rt) samples_.pop_front();

    const NetSample& first = samples_.front();
    if (rt <= first.time) return first;
    auto next = std::find_if(samples_.begin(), samples_.end(), [rt](const NetSample& a) { return a.time > rt; });
    if (next == samples_.end()) {
        NetSample out = samples_.back();
        // Movement stops after max_extrapolation, while the reported time below still runs on with
        // rt; the rotation is held as last received.
        float dt = static_cast<float>(std::min(rt - out.time, max_extrapolation));
        out.position += out.velocity * dt;
        out.time = rt;
        return out;
    }
    // next cannot be the first element, because rt is already known to be later than first.time.
    const NetSample& a = *(next - 1);
    const NetSample& b = *next;
    float h = static_cast<float>(b.time - a.time);
    float u = static_cast<float>((rt - a.time) / (b.time - a.time));
    // Cubic Hermite with the sent velocities: smooth through curves at 20 Hz.
    // The turn per second between the two, in the car's own frame.
    if (h > 1e-4f) {
        Quat d = glm::normalize(glm::inverse(a.rotation) * b.rotation);
        if (d.w < 0) d = -d;  // the short way round
        const float half_sin = glm::length(Vec3(d.x, d.y, d.z));
        if (half_sin > 1e-6f) {
            turn_axis_ = Vec3(d.x, d.y, d.z) / half_sin;
            turn_speed_ = 2 * std::atan2(half_sin, d.w) / h;
        }
    }
    float u2 = u * u, u3 = u2 * u;
    float h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
    NetSample out;
    out.time = rt;
    // Velocities are per second and the curve runs over 0 to 1, hence the factor h. Halfway, the
    // positions weigh 0.5 each and the velocities h/8 and -h/8.
    out.position = h00 * a.position + h10 * h * a.velocity + h01 * b.position + h11 * h * b.velocity;
    out.rotation = glm::slerp(a.rotation, b.rotation, u);
    out.velocity = a.velocity + (b.velocity - a.velocity) * u;
    out.steer = a.steer + (b.steer - a.steer) * u;
    out.spin = a.spin + (b.spin - a.spin) * u;
    out.flags = u < 0.5f ? a.flags : b.flags;
    return out;
}

void SnapshotBuffer::clear() {
    samples_.clear();
    // The old offsets stay in the array, but a zero count keeps them out of the next minimum.
    offset_count_ = offset_next_ = 0;
    offset_ = 0;
}

}  // namespace kel
