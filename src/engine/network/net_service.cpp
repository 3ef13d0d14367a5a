/*
 * Polls the session at the start of each frame and, when statistics are on, times the work from
 * there to end_frame(). The first measured frame only opens a window and notes the session's
 * running totals; later frames add up until the window is long enough, then report() emits the
 * differences and starts the next one.
 */
#include "engine/network/net_service.h"

#include <algorithm>

#include "engine/platform/event_stream.h"

namespace kel {

void NetService::begin_frame(Engine&) {
    frame_began_ = std::chrono::steady_clock::now();
    session_.poll();
}

void NetService::end_frame(Engine&) {
    if (stats_events <= 0 || session_.role() == NetRole::none) {
        // A zero time means no open window, so the next game takes fresh starting totals.
        window_began_ = {};
        return;
    }
    auto now = std::chrono::steady_clock::now();
    double ms = std::chrono::duration<double, std::milli>(now - frame_began_).count();
    if (window_began_.time_since_epoch().count() == 0) {
        window_began_ = now;
        bytes_at_ = session_.stats().udp_bytes_sent + session_.stats().udp_bytes_received;
        dropped_at_ = session_.stats().dropped_total();
        work_ms_ = worst_ms_ = 0;
        frames_ = 0;
        return;
    }
    work_ms_ += ms;
    worst_ms_ = std::max(worst_ms_, ms);
    ++frames_;
    if (now - window_began_ >= std::chrono::duration<double>(stats_events)) report(now);
}

void NetService::report(std::chrono::steady_clock::time_point now) {
    const NetStats& st = session_.stats();
    double seconds = std::chrono::duration<double>(now - window_began_).count();
    uint64_t bytes = st.udp_bytes_sent + st.udp_bytes_received;
    // At least 1, so the division holds with nobody connected; the "peers" field still says 0.
    size_t peers = std::max<size_t>(1, session_.connections().size());
    double per_s = seconds > 0 ? double(bytes - bytes_at_) / seconds : 0;
    events::emit("netstats", {{"wall", std::chrono::duration<double>(now.time_since_epoch()).count()},
                              {"frames", frames_},
                              {"frame_ms_mean", frames_ > 0 ? work_ms_ / frames_ : 0.0},
                              {"frame_ms_max", worst_ms_},
                              {"peers", session_.connections().size()},
                              {"bytes_per_s_per_peer", per_s / double(peers)},
                              {"dropped", st.dropped_total() - dropped_at_}});
    // The session's counters never restart here, so the next window subtracts these.
    bytes_at_ = bytes;
    dropped_at_ = st.dropped_total();
    window_began_ = now;
    work_ms_ = worst_ms_ = 0;
    frames_ = 0;
}

}  // namespace kel
