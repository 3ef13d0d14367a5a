// Building each race scene headless: the whole city from its layout (meshes,
// colliders, lamp posts, decoration, lights), then the first physics sync that
// makes the colliders usable. Counters give what a frame then has to deal with.
#include <benchmark/benchmark.h>

#include <memory>

#include "content/city/logical.h"
#include "content/scenes/city_scene.h"
#include "engine/core/log.h"
#include "engine/physics/world.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"

using namespace kel;

namespace {

void build_scene(benchmark::State& state, bool night, bool sync) {
    log::set_quiet(true);
    content::city::city_layout();  // the files are read once per process, outside the timing
    content::CityScene last;
    size_t objects = 0, renderers = 0, lights = 0;
    for (auto _ : state) {
        auto scene = std::make_unique<Scene>(night ? "c1noche9" : "c1dia1");
        last = content::build_city_scene(*scene, night);
        if (sync) scene->service<PhysicsWorld>().sync();
        state.PauseTiming();
        objects = scene->object_count();
        renderers = scene->find_components<Renderer>().size();
        lights = 0;
        for (Object* r : scene->roots()) lights += r->get_all_in_children<Light>(true).size();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["triangles"] = double(last.geometry.visual_triangles);
    state.counters["solid_triangles"] = double(last.geometry.solid_triangles);
    state.counters["objects"] = double(objects);
    state.counters["renderers"] = double(renderers);
    state.counters["city_meshes"] = double(last.geometry.mesh_objects);
    state.counters["lights"] = double(lights);
}

void BM_BuildDayCity(benchmark::State& s) { build_scene(s, false, false); }
void BM_BuildNightCity(benchmark::State& s) { build_scene(s, true, false); }
void BM_BuildDayCityAndSyncPhysics(benchmark::State& s) { build_scene(s, false, true); }
void BM_BuildNightCityAndSyncPhysics(benchmark::State& s) { build_scene(s, true, true); }

}  // namespace

BENCHMARK(BM_BuildDayCity)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BuildNightCity)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BuildDayCityAndSyncPhysics)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BuildNightCityAndSyncPhysics)->Unit(benchmark::kMillisecond)->Iterations(5);
