#pragma once
// Runs the game's network session from the engine loop: polled at the start of
// every frame, serving whichever scene is loaded. The session outlives scene
// loads, so a race scene can follow the lobby on the same connections.
#include "engine/core/engine.h"
#include "engine/network/net_session.h"

namespace kel {

class NetService : public EngineService {
public:
    NetSession& session() { return session_; }

    void begin_frame(Engine&) override { session_.poll(); }
    void scene_loaded(Engine&, Scene& s) override { session_.attach_scene(&s); }
    void scene_unloading(Engine&, Scene& s) override {
        if (session_.scene() == &s) session_.attach_scene(nullptr);
    }

private:
    NetSession session_;
};

}  // namespace kel
