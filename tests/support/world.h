#pragma once
// A small headless world for behaviour tests: an engine with a scene built by a
// lambda, stepped frame by frame with a fixed frame length. Input injected with
// kel::input() arrives with the next frame, as a player's would.
#include <functional>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/random.h"
#include "engine/core/scene.h"
#include "engine/input/input.h"
#include "engine/input/input_service.h"

namespace kel::test {

class World {
public:
    static constexpr double kFrame = 1.0 / 60.0;

    explicit World(std::function<void(Scene&)> build = {}, std::string name = "test-world") {
        // Each world starts from one generator state, whatever ran before it.
        random::seed(1);
        reset_clock();
        input().reset();
        engine.add_service(std::make_unique<InputService>());
        SceneRegistry::add(name, [build](Scene& s) {
            if (build) build(s);
        });
        engine.load_scene(name);
    }
    Scene& scene() { return *engine.scene(); }
    void frame(double dt = kFrame) { engine.frame(dt); }
    void frames(int n, double dt = kFrame) {
        for (int i = 0; i < n; ++i) engine.frame(dt);
    }
    // Runs frames until `seconds` of real time have passed.
    void run(double seconds, double dt = kFrame) {
        double end = kel::clock().real_time + seconds - 1e-9;
        while (kel::clock().real_time < end) engine.frame(dt);
    }

    // Frames until `done` holds or `seconds` of real time have passed.
    template <class F>
    bool run_until(F done, double seconds, double dt = kFrame) {
        double end = kel::clock().real_time + seconds;
        while (kel::clock().real_time < end) {
            engine.frame(dt);
            if (done()) return true;
        }
        return false;
    }

    Engine engine;
};

}  // namespace kel::test
