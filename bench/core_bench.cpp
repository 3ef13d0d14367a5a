// One frame of the core loop: 10 000 objects with behaviours and 1 000 sequences
// waiting on the game clock, real time and frames.
#include <benchmark/benchmark.h>

#include "engine/core/engine.h"
#include "engine/core/log.h"

using namespace kel;

namespace {

// Work per object is one addition a frame and one subtraction a fixed step, so the frame time
// measured is mostly the engine's own cost of calling behaviours.
class Spinner : public Behaviour {
public:
    float angle = 0;
    void update() override { angle += 0.5f; }
    void fixed_update() override { angle -= 0.1f; }
    // Never returns: after each wake it waits again, so the number of live sequences stays the
    // same through the run.
    Sequence idle(int kind) {
        for (;;) {
            if (kind == 0)
                co_await wait_seconds(3600);
            else if (kind == 1)
                co_await wait_real_seconds(3600);
            else
                co_await next_frame();
        }
    }
};

void build(Scene& s) {
    int made_sequences = 0;
    // Each group holds 99 children, so 100 groups make 100 + 9 900 = 10 000 objects.
    for (int g = 0; g < 100; ++g) {
        Object& group = s.create("group" + std::to_string(g));
        for (int i = 0; i < 99; ++i) {
            Object& o = s.create("o" + std::to_string(i), &group);
            o.set_local_position({float(i), 0, float(g)});
            auto& sp = o.add<Spinner>();
            // Eleven children a group qualify (i = 0, 9 … 90), and the cap of 1 000 is met in the
            // 91st group. Kinds repeat every ten: one per frame, five on real time, four on game
            // time.
            if (made_sequences < 1000 && i % 9 == 0) {
                // Nine in ten wait long; one in ten wakes every frame.
                sp.start_sequence("idle", sp.idle(made_sequences % 10 == 0 ? 2 : made_sequences % 2));
                ++made_sequences;
            }
        }
    }
}

void BM_CoreFrame(benchmark::State& state) {
    log::set_quiet(true);
    SceneRegistry::add("bench-core", build);
    Engine engine;
    engine.load_scene("bench-core");
    // One untimed frame, so first-frame work stays out of the measurement.
    engine.frame(1.0 / 60);
    state.counters["objects"] = double(engine.scene()->object_count());
    state.counters["sequences"] = double(engine.scene()->sequences().count());
    for (auto _ : state) engine.frame(1.0 / 60);
}
BENCHMARK(BM_CoreFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
