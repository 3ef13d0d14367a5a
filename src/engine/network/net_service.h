#pragma once
// Runs the game's network session from the engine loop: polled at the start of
// every frame, serving whichever scene is loaded. The session outlives scene
// loads, so a race scene can follow the lobby on the same connections.
#include <chrono>

#include "engine/core/engine.h"
#include "engine/network/net_session.h"

namespace kel {

class NetService : public EngineService {
public:
    // When > 0, while a game is up, every that many real seconds the event stream
    // gets a "netstats" line: the frames' work time (mean and worst, the wait
    // for the next frame left out), traffic per peer and drops. Off in play.
    static inline double stats_events = 0;

    NetSession& session() { return session_; }

    void begin_frame(Engine&) override;
    void end_frame(Engine&) override;
    void scene_loaded(Engine&, Scene& s) override { session_.attach_scene(&s); }
    void scene_unloading(Engine&, Scene& s) override {
        if (session_.scene() == &s) session_.attach_scene(nullptr);
    }

private:
    void report(std::chrono::steady_clock::time_point now);

    NetSession session_;
    std::chrono::steady_clock::time_point frame_began_{}, window_began_{};
    double work_ms_ = 0, worst_ms_ = 0;
    int frames_ = 0;
    uint64_t bytes_at_ = 0, dropped_at_ = 0;
};

}  // namespace kel
