// Frame time of the GL renderer: 2 000 drawn objects and 50 point and spot
// lights at 1280x720; by day with sun shadows over the view, by night without.
// Needs a display: run under
//   xvfb-run -a -s "-screen 0 1280x720x24" build/release/bench/render_bench
// KEL_BENCH_SHOT=file.png writes one frame of the scene for a look.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "engine/core/engine.h"
#include "engine/core/object.h"
#include "engine/core/scene.h"
#include "engine/render/camera.h"
#include "engine/render/gl_renderer.h"
#include "engine/render/light.h"
#include "engine/render/render_world.h"
#include "engine/render/renderer.h"
#include "engine/render/window.h"

namespace kel {
namespace {

void build_city(Scene& s, bool night) {
    Scene::BuildScope scope(s);
    auto& rs = s.service<RenderSettings>();
    rs.sky = night ? SkyKind::night : SkyKind::day;
    rs.ambient = night ? Color(0.08f, 0.09f, 0.14f, 1) : Color(0.35f, 0.38f, 0.45f, 1);
    rs.fog = true;
    rs.fog_density = 0.006f;
    rs.fog_color = night ? Color(0.04f, 0.05f, 0.09f, 1) : Color(0.65f, 0.74f, 0.86f, 1);
    rs.shadow_distance = 150;  // shadows over most of the view

    Object& cam = s.create("cam");
    cam.tag = "MainCamera";
    cam.set_position(Vec3(0, 62, -108));
    cam.look_at(Vec3(0, 0, 5));
    auto& camera = cam.add<Camera>();
    camera.far_clip = 400;
    camera.field_of_view = 64;

    Object& sun = s.create("sun");
    sun.set_rotation(look_rotation(normalized(Vec3(0.5f, -0.8f, 0.35f))));
    auto& sl = sun.add<Light>();
    sl.type = LightType::directional;
    sl.intensity = night ? 0.15f : 1.0f;
    // As in the game: the sun casts by day; at night the lamps light the city.
    sl.shadows = night ? ShadowMode::none : ShadowMode::hard;

    Object& ground = s.create("ground");
    ground.add<MeshFilter>(Mesh::plane(Vec2(260, 260), 4));
    auto& gr = ground.add<MeshRenderer>();
    gr.set_shared_material(Material::create("Standard", Color(0.3f, 0.32f, 0.3f, 1)));
    gr.cast_shadows = false;

    std::shared_ptr<Mesh> meshes[] = {Mesh::box(Vec3(2, 3, 2)), Mesh::box(Vec3(3, 6, 3)), Mesh::box(Vec3(1.5f, 1.2f, 3.5f)),
                                      Mesh::cylinder(0.3f, 4, 12), Mesh::sphere(0.8f, 8, 6), Mesh::box(Vec3(4, 10, 4))};
    std::shared_ptr<Material> mats[] = {
        Material::create("Standard", Color(0.8f, 0.75f, 0.65f, 1)), Material::create("Standard", Color(0.55f, 0.6f, 0.7f, 1)),
        Material::create("Standard", Color(0.8f, 0.2f, 0.15f, 1)),  Material::create("Standard", Color(0.2f, 0.4f, 0.85f, 1)),
        Material::create("Standard", Color(0.35f, 0.35f, 0.35f, 1)), Material::create("Standard", Color(0.9f, 0.8f, 0.2f, 1))};
    // 2 000 objects on a 50 × 40 grid, all in front of the camera.
    int n = 0;
    for (int z = 0; z < 40; ++z)
        for (int x = 0; x < 50; ++x, ++n) {
            Object& o = s.create("o");
            int k = (x * 7 + z * 13) % 6;
            auto& m = meshes[k];
            o.set_position(Vec3(float(x - 25) * 4.2f, m->bounds().extents.y, float(z) * 4.2f - 40));
            o.set_euler_angles(Vec3(0, float((x * 31 + z * 17) % 90), 0));
            o.add<MeshFilter>(m);
            o.add<MeshRenderer>().set_shared_material(mats[(x + z) % 6]);
        }
    // 50 lamps: point lights with a few spots among them.
    for (int i = 0; i < 50; ++i) {
        Object& l = s.create("lamp");
        l.set_position(Vec3(float(i % 10 - 5) * 20 + 10, 5, float(i / 10) * 32 - 35));
        l.set_rotation(look_rotation(Vec3(0, -1, 0.2f)));
        auto& li = l.add<Light>();
        li.type = i % 5 == 0 ? LightType::spot : LightType::point;
        li.spot_angle = 70;
        li.range = 18;
        li.intensity = 1.6f;
        li.color = i % 2 ? Color(1, 0.8f, 0.5f, 1) : Color(0.7f, 0.85f, 1, 1);
    }
}

void frame_bench(benchmark::State& state, bool night) {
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
    Scene scene("bench");
    build_city(scene, night);
    for (int i = 0; i < 3; ++i) {  // uploads and shader compiles happen here
        renderer.render_scene(scene, 1 / 60.0f);
        SDL_GL_SwapWindow(window.sdl_window());
    }
    if (const char* shot = std::getenv("KEL_BENCH_SHOT")) {
        renderer.render_scene(scene, 1 / 60.0f);
        window.request_screenshot(std::string(shot) + (night ? "-night.png" : "-day.png"));
        Engine e;
        window.end_frame(e);
    }
    double t_cpu = 0, t_finish = 0, t_swap = 0;
    int frames = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        renderer.render_scene(scene, 1 / 60.0f);
        auto t1 = std::chrono::steady_clock::now();
        glFinish();  // the software rasteriser's work counts
        auto t2 = std::chrono::steady_clock::now();
        SDL_GL_SwapWindow(window.sdl_window());
        auto t3 = std::chrono::steady_clock::now();
        t_cpu += std::chrono::duration<double, std::milli>(t1 - t0).count();
        t_finish += std::chrono::duration<double, std::milli>(t2 - t1).count();
        t_swap += std::chrono::duration<double, std::milli>(t3 - t2).count();
        ++frames;
    }
    if (frames) {
        state.counters["submit_ms"] = t_cpu / frames;
        state.counters["finish_ms"] = t_finish / frames;
        state.counters["swap_ms"] = t_swap / frames;
    }
    const RenderStats& st = renderer.stats();
    state.counters["objects"] = st.objects;
    state.counters["lights"] = st.lights;
    state.counters["draw_calls"] = st.draw_calls;
    state.counters["shadow_casters"] = st.shadow_casters;
}

void BM_Frame2000Objects50LightsDay(benchmark::State& s) { frame_bench(s, false); }
void BM_Frame2000Objects50LightsNight(benchmark::State& s) { frame_bench(s, true); }
BENCHMARK(BM_Frame2000Objects50LightsDay)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Frame2000Objects50LightsNight)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace kel
