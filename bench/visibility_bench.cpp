// Frame preparation over the built day city, headless: the became-visible pass
// (prepare_frame) and one camera's draw list (visible_to), with a camera driving
// down a street and a few dozen cars of several parts moving each frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "content/city/logical.h"
#include "content/scenes/city_scene.h"
#include "engine/core/log.h"
#include "engine/render/camera.h"
#include "engine/render/render_world.h"
#include "engine/render/renderer.h"
#include "engine/render/screen.h"

using namespace kel;

namespace {

// The world both benchmarks run on. `scene` owns the objects, while `cam` and `cars` only point
// into it, so they are valid no longer than the scene is.
struct City {
    std::unique_ptr<Scene> scene = std::make_unique<Scene>("c1dia1");
    Camera* cam = nullptr;
    std::vector<Object*> cars;
    Vec3 centre{0};
    int frame = 0;

    City() {
        log::set_quiet(true);
        screen::report_size(1280, 720, false);
        content::city::city_layout();
        content::build_city_scene(*scene, false);
        RenderWorld& rw = scene->service<RenderWorld>();
        size_t n = 0;
        // The bench camera and cars are created after this average, so they cannot shift it. With
        // no enabled renderer the centre stays at zero instead of being divided by zero.
        for (Renderer* r : rw.renderers())
            if (r->active_and_enabled()) {
                centre += r->object().position();
                ++n;
            }
        if (n) centre /= float(n);
        Object& eye = scene->create("bench-camera");
        eye.tag = "MainCamera";
        cam = &eye.add<Camera>();
        auto box = Mesh::box();
        for (int i = 0; i < 40; ++i) {
            Object& car = scene->create("bench-car");
            // Parts form a grid two wide and three deep: p = 5 sits at x 1, z 2. As children of
            // the car they follow its one move, so 40 cars give 240 moving renderers.
            for (int p = 0; p < 6; ++p) {
                Object& part = scene->create("part", &car);
                part.set_local_position(Vec3(float(p % 2), 0.5f, float(p / 2)));
                part.add<MeshFilter>(box);
                part.add<MeshRenderer>();
            }
            cars.push_back(&car);
        }
        for (int i = 0; i < 30; ++i) step();  // settled, as a race after its start
    }
    void step() {
        ++frame;
        // Time comes from the frame count, not a clock, so each run takes the same path however
        // fast the machine is.
        float t = float(frame) * (1.0f / 60);
        cam->object().set_position(centre + Vec3(0, 2, 250 * std::sin(t * 0.1f)));  // up and down a street
        cam->object().set_euler_angles(Vec3(5, 10 * std::sin(t * 0.3f), 0));
        // Car i circles at radius 40 + 8i, from 40 for the first to 352 for the last, 0.7 rad
        // ahead of the one before.
        for (size_t i = 0; i < cars.size(); ++i) {
            float a = float(i) * 0.7f + t * 0.2f;
            cars[i]->set_position_and_rotation(centre + Vec3(std::cos(a), 0, std::sin(a)) * (40.0f + float(i) * 8),
                                               euler(0, a * kRad2Deg, 0));
        }
        // Runs last, so that the pass sees this frame's camera and car positions.
        scene->service<RenderWorld>().prepare_frame(1.0f / 60);
    }
};

size_t count_visible(const RenderWorld& rw) {
    size_t n = 0;
    for (Renderer* r : rw.renderers()) n += r->is_visible();
    return n;
}

void BM_PrepareFrameCity(benchmark::State& state) {
    City c;
    RenderWorld& rw = c.scene->service<RenderWorld>();
    state.counters["renderers"] = double(rw.renderers().size());
    state.counters["visible_at_start"] = double(count_visible(rw));
    // The timed step includes moving the camera and the cars, not just prepare_frame.
    for (auto _ : state) c.step();
}
BENCHMARK(BM_PrepareFrameCity)->Unit(benchmark::kMicrosecond);

void BM_VisibleToCity(benchmark::State& state) {
    City c;
    RenderWorld& rw = c.scene->service<RenderWorld>();
    size_t drawn = 0;
    // Nothing moves here: every pass asks for the same view, the one left by the constructor's
    // 30th step.
    for (auto _ : state) {
        auto list = rw.visible_to(*c.cam);
        drawn = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["drawn"] = double(drawn);
}
BENCHMARK(BM_VisibleToCity)->Unit(benchmark::kMicrosecond);

}  // namespace
