// One choice of line by the autopilot: twelve lines tried against the other cars
// in sight, a dozen of them on the road network with two ways on each.
#include <benchmark/benchmark.h>

#include <vector>

#include "game/race/autopilot_plan.h"

using namespace kel;
using namespace kel::game::autopilot;

namespace {

struct Street {
    Plan plan;
    Progress at;
    std::vector<Mover> movers;
    Street() {
        Car car;
        plan = build_plan({{0, 0, -30}, {0, 0, 0}, {0, 0, 150}, {120, 0, 170}, {130, 0, 400}}, car);
        at = locate(plan, {0, 0, 0});
        for (int i = 0; i < 12; ++i) {
            Mover m;
            float z = 20.0f + 12.0f * float(i);
            m.pos = {i % 2 ? 3.5f : -3.5f, 0, z};  // both lanes, none in ours
            m.vel = {0, 0, i % 2 ? 8.0f : -8.0f};
            m.facing = {0, 0, i % 2 ? 1.0f : -1.0f};
            float on = i % 2 ? 1.0f : -1.0f;
            m.routes = {{{m.pos.x, 0, z + 30 * on}, {m.pos.x, 0, z + 90 * on}},
                        {{m.pos.x, 0, z + 30 * on}, {m.pos.x + 40, 0, z + 40 * on}}};
            movers.push_back(m);
        }
    }
};

constexpr float kLines[] = {2, 2, 0, 4, -2, -4, 5.5f, -5.5f, 3, -3, 1, -1};

void BM_ChoiceOfLine(benchmark::State& state) {
    Street st;
    Foresight f;
    for (auto _ : state) {
        f.predict(st.plan, st.at, 20, st.movers);
        for (float o : kLines) benchmark::DoNotOptimize(f.first_conflict(2, o));
    }
}
BENCHMARK(BM_ChoiceOfLine);

// The same twelve questions asked one by one, each predicting the cars afresh.
void BM_ChoiceOfLineOneByOne(benchmark::State& state) {
    Street st;
    for (auto _ : state)
        for (float o : kLines) benchmark::DoNotOptimize(first_conflict(st.plan, st.at, 20, 2, o, st.movers));
}
BENCHMARK(BM_ChoiceOfLineOneByOne);

}  // namespace
