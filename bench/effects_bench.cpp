// Frame time of the race city with one race car whose particle effects all run
// at full strength (wheel smoke on the rear wheels, damage smoke, fire, sparks),
// against the same frame with every effect off; by day and by night.
// Needs a display: run under
//   xvfb-run -a -s "-screen 0 1280x720x24" build/release/bench/effects_bench
// KEL_BENCH_SHOT=prefix writes one picture per effect and lighting
// (prefix-day-fire.png …) instead of timing; the look is checked by eye.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "content/scenes/city_scene.h"
#include "content/templates/car_models.h"
#include "content/templates/race_templates.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/core/scene.h"
#include "engine/render/camera.h"
#include "engine/render/effects.h"
#include "engine/render/gl_renderer.h"
#include "engine/render/window.h"

namespace kel {
namespace {

constexpr float kDt = 1 / 60.0f;

struct Stage {
    std::unique_ptr<Scene> scene;
    Object* car = nullptr;
    Object* cam = nullptr;
    Object* spark = nullptr;
};

Stage build_stage(bool night) {
    log::set_quiet(true);
    Stage st;
    st.scene = std::make_unique<Scene>(night ? "c1noche9" : "c1dia1");
    Scene& s = *st.scene;
    content::CityScene city = content::build_city_scene(s, night);
    if (night) content::add_light_pools(s, city, content::city::city_layout());
    Scene::BuildScope scope(s);
    // On the street of the free-drive start, under a lamp post by night.
    Vec3 at = city.prac_inicio.empty() ? Vec3(0) : city.prac_inicio[0]->position();
    Quat facing = city.prac_inicio.empty() ? quat_identity() : city.prac_inicio[0]->rotation();
    st.car = &content::build_race_car(s, content::car_models()[0]);
    st.car->set_position(at);
    st.car->set_rotation(facing);
    st.spark = &content::build_spark(s);
    st.cam = &s.create("Main Camera");
    st.cam->tag = "MainCamera";
    auto& c = st.cam->add<Camera>();
    c.field_of_view = 60;
    c.near_clip = 0.3f;
    c.far_clip = 1600;
    return st;
}

std::vector<ParticleSystem*> effects_of(const Stage& st) {
    auto all = st.car->get_all_in_children<ParticleSystem>(true);
    all.push_back(st.spark->get<ParticleSystem>());
    return all;
}

// Switches on the named effects (the rest off) the way the game does, and
// keeps the spark effect at the car's front corner.
void switch_on(const Stage& st, const std::vector<std::string>& names) {
    for (ParticleSystem* p : effects_of(st)) {
        const std::string& n = p->object().name;
        bool on = std::find(names.begin(), names.end(), n) != names.end();
        // Wheel smoke only under the driven rear wheels.
        if (on && n == "humo") on = p->object().parent() && p->object().parent()->local_position().z < 0;
        p->clear();
        p->emit = on;
        if (n == "humo_dano") p->min_emission = 10, p->max_emission = 20;
        if (n == "fuego") p->min_emission = p->max_emission = 19;
    }
    Object& car = *st.car;
    st.spark->set_position(car.transform_point(Vec3(0.6f, 0.45f, 1.9f)));
}

void run(const Stage& st, float seconds) {
    for (float t = 0; t < seconds; t += kDt)
        for (ParticleSystem* p : effects_of(st)) p->simulate(kDt);
}

void look_from(const Stage& st, Vec3 local_eye, Vec3 local_target) {
    st.cam->set_position(st.car->transform_point(local_eye));
    st.cam->look_at(st.car->transform_point(local_target));
}

void shoot(Window& window, GlRenderer& renderer, const Stage& st, const std::string& path) {
    renderer.render_scene(*st.scene, kDt);
    window.request_screenshot(path);
    Engine e;
    window.end_frame(e);
}

void write_shots(Window& window, GlRenderer& renderer, bool night, const std::string& prefix) {
    Stage st = build_stage(night);
    std::string p = prefix + (night ? "-night-" : "-day-");
    for (int i = 0; i < 3; ++i) renderer.render_scene(*st.scene, kDt);
    // Launch smoke, seen from the chase camera's place.
    switch_on(st, {"humo"});
    look_from(st, Vec3(0, 2.2f, -6.5f), Vec3(0, 0.8f, 1));
    run(st, 1.0f);
    shoot(window, renderer, st, p + "wheels.png");
    // Damage smoke from the engine bay, from the front three-quarters.
    switch_on(st, {"humo_dano"});
    look_from(st, Vec3(-4.5f, 2.5f, 6.5f), Vec3(0, 1.5f, 0.5f));
    run(st, 3.0f);
    shoot(window, renderer, st, p + "damage.png");
    // Fire at its strongest.
    switch_on(st, {"fuego"});
    run(st, 3.0f);
    shoot(window, renderer, st, p + "fire.png");
    // The explosion: both bursts on for 0.1 s, then a look shortly after.
    look_from(st, Vec3(-7, 3.5f, 9), Vec3(0, 2, 0));
    switch_on(st, {"explosion1", "explosion2"});
    run(st, 0.1f);
    for (ParticleSystem* p2 : effects_of(st)) p2->emit = false;
    run(st, 0.25f);
    shoot(window, renderer, st, p + "explosion.png");
    run(st, 0.9f);
    shoot(window, renderer, st, p + "explosion-late.png");
    // Sparks at an impact on the front corner, close up.
    switch_on(st, {"spark"});
    look_from(st, Vec3(-2.5f, 1.4f, 4.6f), Vec3(0.8f, 0.5f, 2));
    run(st, 0.3f);
    shoot(window, renderer, st, p + "sparks.png");
}

void frame_bench(benchmark::State& state, bool night, bool effects) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under xvfb-run");
        return;
    }
    WindowOptions wo;
    wo.width = 1280;
    wo.height = 720;
    wo.vsync = false;
    Window window(wo);
    GlRenderer renderer(window);
    if (const char* shot = std::getenv("KEL_BENCH_SHOT")) {
        if (effects) write_shots(window, renderer, night, shot);
        state.SkipWithError("pictures written");
        return;
    }
    Stage st = build_stage(night);
    look_from(st, Vec3(-4.5f, 2.5f, 6.5f), Vec3(0, 1.2f, 0.5f));
    switch_on(st, effects ? std::vector<std::string>{"humo", "humo_dano", "fuego", "spark"} : std::vector<std::string>{});
    run(st, 3.0f);
    for (int i = 0; i < 3; ++i) {  // uploads and shader compiles happen here
        renderer.render_scene(*st.scene, kDt);
        SDL_GL_SwapWindow(window.sdl_window());
    }
    double t_cpu = 0, t_finish = 0;
    int frames = 0, particles = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        renderer.render_scene(*st.scene, kDt);
        auto t1 = std::chrono::steady_clock::now();
        glFinish();  // the software rasteriser's work counts
        auto t2 = std::chrono::steady_clock::now();
        SDL_GL_SwapWindow(window.sdl_window());
        t_cpu += std::chrono::duration<double, std::milli>(t1 - t0).count();
        t_finish += std::chrono::duration<double, std::milli>(t2 - t1).count();
        ++frames;
    }
    for (ParticleSystem* p : effects_of(st)) particles += p->particle_count();
    if (frames) {
        state.counters["submit_ms"] = t_cpu / frames;
        state.counters["finish_ms"] = t_finish / frames;
    }
    state.counters["particles"] = particles;
    state.counters["draw_calls"] = renderer.stats().draw_calls;
}

void BM_CarEffectsOffDay(benchmark::State& s) { frame_bench(s, false, false); }
void BM_CarEffectsOnDay(benchmark::State& s) { frame_bench(s, false, true); }
void BM_CarEffectsOffNight(benchmark::State& s) { frame_bench(s, true, false); }
void BM_CarEffectsOnNight(benchmark::State& s) { frame_bench(s, true, true); }
BENCHMARK(BM_CarEffectsOffDay)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CarEffectsOnDay)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CarEffectsOffNight)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CarEffectsOnNight)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace kel
