#pragma once
// The frame-rate readout: frames counted over real time (not the game clock),
// read every half second, shown on the object's screen text.
#include <functional>
#include <string>

#include "engine/core/component.h"
#include "engine/core/engine.h"
#include "engine/core/object.h"

namespace kel::game {

class fps2 : public Behaviour {
    KEL_METHODS(fps2)
public:
    float updateInterval = 0.5f;
    double lastInterval = 0;
    int32_t frames = 0;
    float fps = 0;

    // Real seconds since start-up; tests put a clock of their own here.
    std::function<double()> now = [] { return real_time(); };

    void awake() override { lastInterval = now(); }
    void update() override;
    // "Check 2/23\n" and the rate with two decimals.
    std::string text() const;

    static void describe_methods(MethodTable&) {}
};

// Puts the readout in a corner of every scene, hidden until `--show-fps` or F3
// (which toggles it).
class FpsReadout : public EngineService {
public:
    explicit FpsReadout(bool shown) : shown_(shown) {}
    void begin_frame(Engine&) override;
    void scene_loaded(Engine&, Scene& scene) override;
    bool shown() const { return shown_; }
    static constexpr const char* kObjectName = "fps2";

private:
    void apply(Scene& scene) const;
    bool shown_;
};

}  // namespace kel::game
