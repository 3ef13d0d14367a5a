// Frame time of the GL renderer: 2 000 drawn objects and 50 point and spot
// lights at 1280x720; by day with sun shadows over the view, by night without,
// and by night with eight cars' lamp shadows and the waved harbour water.
// Needs a display: run under
//   xvfb-run -a -s "-screen 0 1280x720x24" build/release/bench/render_bench
// KEL_BENCH_SHOT=file.png writes one frame of the scene for a look.
// Also a race car close up by day: a frame as it is, one with a new dent each
// frame (only the positions go to the GPU) and one re-sending its whole body mesh;
// with KEL_BENCH_SHOT the car is written undented, dented and with the undivided
// shell the traffic cars use, to compare their looks.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "content/content.h"
#include "content/templates/race_templates.h"
#include "engine/core/clock.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/core/scene.h"
#include "engine/render/camera.h"
#include "engine/render/gl_renderer.h"
#include "engine/render/light.h"
#include "engine/render/render_world.h"
#include "engine/render/renderer.h"
#include "engine/render/screen.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/world.h"
#include "engine/render/window.h"
#include "game/fx/plane_shadows.h"
#include "game/fx/scrolling_uvs.h"
#include "game/fx/sinus_curve_modifier.h"
#include "game/vehicles/body_deformer.h"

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

// `half`: the 3D picture at half size, scaled up to the window (the front end's
// option for big screens), the scaling included in the time.
void frame_bench(benchmark::State& state, bool night, bool half = false) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under xvfb-run");
        return;
    }
    WindowOptions wo;
    wo.width = 1280;
    wo.height = 720;
    wo.vsync = false;
    Window window(wo);
    if (half) screen::set_resolution(wo.width / 2, wo.height / 2, false);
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
        if (half) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, renderer.target_framebuffer());
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            glBlitFramebuffer(0, 0, window.render_width(), window.render_height(), 0, 0, window.drawable_width(),
                              window.drawable_height(), GL_COLOR_BUFFER_BIT, GL_LINEAR);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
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
    state.counters["pixels_3d"] = double(window.render_width()) * window.render_height();
    state.counters["objects"] = st.objects;
    state.counters["lights"] = st.lights;
    state.counters["draw_calls"] = st.draw_calls;
    state.counters["triangles"] = double(st.triangles);
    state.counters["shader_binds"] = st.shader_binds;
    state.counters["material_binds"] = st.material_binds;
    state.counters["texture_binds"] = st.texture_binds;
    state.counters["light_slots"] = st.light_slots;
    state.counters["shadow_casters"] = st.shadow_casters;
}

// The night case with what the night race adds: eight race cars in the lamps'
// pools, each with a planar shadow from its nearest lamp, and a waved, scrolling
// water grid of the harbour's size in view. The behaviours' per-frame work and
// the water trigger's refit are timed with the frame (fx_ms is their share).
// Without `fx_on` the same cars and a still water grid: the difference is what
// the shadows and the waves cost.
void frame_bench_night_fx(benchmark::State& state, bool fx_on) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under xvfb-run");
        return;
    }
    log::set_quiet(true);
    reset_clock();
    content::register_all();
    std::vector<game::PlaneShadows*> shadows;
    game::SinusCurveModifier* waves = nullptr;
    game::ScrollingUVs* drift = nullptr;
    SceneRegistry::add("night-fx-bench", [&](Scene& s) {
        build_city(s, true);
        // The harbour's waved stretch, as the city builds it: 5 m cells in 5 m units.
        Object& water = s.create("agua_olas");
        water.layer = 2;
        water.set_position(Vec3(0, 0.05f, 70));
        water.set_local_scale(Vec3(5, 1, 5));
        water.add<MeshFilter>(Mesh::plane(Vec2(48, 28), 70));  // 5 041 vertices, as the harbour has
        auto& wr = water.add<MeshRenderer>();
        wr.set_shared_material(Material::create("Transparent/Diffuse", Color(0.2f, 0.32f, 0.46f, 0.86f)));
        wr.cast_shadows = false;
        waves = &water.add<game::SinusCurveModifier>();
        waves->scale = 0.18f;
        waves->speed = 1.1f;
        drift = &water.add<game::ScrollingUVs>();
        drift->uvAnimationRate = {0.011f, 0.017f};
        std::vector<Light*> lamps;
        for (Object* o : s.roots())
            if (o->name == "lamp") lamps.push_back(o->get<Light>());
        Camera* cam = Camera::main(s);
        for (int i = 0; i < 8; ++i) {
            const auto& model = content::car_models()[size_t(i)];
            Vec3 at(float(i % 4 - 2) * 20 + 8, model.wheel_radius + 0.4f, float(i / 4) * 32 - 30);
            Object* car = s.instantiate("car" + std::to_string(i), at, quat_identity());
            car->get<RigidBody>()->set_kinematic(true);
            Light* best = lamps.front();
            for (Light* l : lamps)
                if (distance(l->object().position(), at) < distance(best->object().position(), at)) best = l;
            Object& plane = s.create("plano");
            plane.set_position(Vec3(at.x, 0, at.z));
            auto& ps = plane.add<game::PlaneShadows>();
            ps.plane = &plane;
            ps.objToProjectRenderer = car->find_child("casco_sombra")->get<MeshRenderer>();
            ps.shadowMaterial = Material::create("Shadows/Planar");
            ps.theLight = best;
            ps.cam = cam;
            shadows.push_back(&ps);
        }
    });
    WindowOptions wo;
    wo.width = 1280;
    wo.height = 720;
    wo.vsync = false;
    Window window(wo);
    GlRenderer renderer(window);
    Engine engine;
    engine.load_scene("night-fx-bench");
    Scene& scene = *engine.scene();
    engine.frame(Clock::kFixedStep);  // wake-ups and starts: the shadows are set up
    auto& physics = scene.service<PhysicsWorld>();
    if (!fx_on) {
        for (auto* ps : shadows)
            if (Object* o = ps->_objShadow.get()) o->set_active(false);
        engine.frame(Clock::kFixedStep);
    }
    auto fx = [&] {
        if (!fx_on) return;
        for (auto* ps : shadows) ps->update();
        waves->update();
        drift->fixed_update();
        physics.sync();  // the water trigger's refit
    };
    for (int i = 0; i < 3; ++i) {
        fx();
        renderer.render_scene(scene, 1 / 60.0f);
        SDL_GL_SwapWindow(window.sdl_window());
    }
    if (const char* shot = std::getenv("KEL_BENCH_SHOT")) {
        fx();
        renderer.render_scene(scene, 1 / 60.0f);
        window.request_screenshot(std::string(shot) + "-night-fx.png");
        window.end_frame(engine);
    }
    double t_fx = 0, t_cpu = 0, t_finish = 0;
    int frames = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        kel::clock().game_time += 1 / 60.0;
        fx();
        auto t1 = std::chrono::steady_clock::now();
        renderer.render_scene(scene, 1 / 60.0f);
        auto t2 = std::chrono::steady_clock::now();
        glFinish();
        auto t3 = std::chrono::steady_clock::now();
        SDL_GL_SwapWindow(window.sdl_window());
        t_fx += std::chrono::duration<double, std::milli>(t1 - t0).count();
        t_cpu += std::chrono::duration<double, std::milli>(t2 - t1).count();
        t_finish += std::chrono::duration<double, std::milli>(t3 - t2).count();
        ++frames;
    }
    if (frames) {
        state.counters["fx_ms"] = t_fx / frames;
        state.counters["submit_ms"] = t_cpu / frames;
        state.counters["finish_ms"] = t_finish / frames;
    }
    const RenderStats& st = renderer.stats();
    state.counters["objects"] = st.objects;
    state.counters["draw_calls"] = st.draw_calls;
    state.counters["triangles"] = double(st.triangles);
    state.counters["water_vertices"] = double(waves->baseHeight.size());
}

void BM_Frame2000Objects50LightsDay(benchmark::State& s) { frame_bench(s, false); }
void BM_Frame2000Objects50LightsNight(benchmark::State& s) { frame_bench(s, true); }
BENCHMARK(BM_Frame2000Objects50LightsDay)->Unit(benchmark::kMillisecond)->MinTime(2);
void BM_Frame2000Objects50LightsNightHalfSize(benchmark::State& s) { frame_bench(s, true, true); }
BENCHMARK(BM_Frame2000Objects50LightsNight)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Frame2000Objects50LightsNightHalfSize)->Unit(benchmark::kMillisecond)->MinTime(2);
void BM_Frame2000Objects50LightsNightCars(benchmark::State& s) { frame_bench_night_fx(s, false); }
void BM_Frame2000Objects50LightsNightCarShadowsWater(benchmark::State& s) { frame_bench_night_fx(s, true); }
BENCHMARK(BM_Frame2000Objects50LightsNightCars)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Frame2000Objects50LightsNightCarShadowsWater)->Unit(benchmark::kMillisecond)->MinTime(2);

// A race car on a plain ground by day, seen close from its front left. `speck`
// draws it into a few pixels without shadows, leaving mostly the uploads to time.
void build_car_stage(Scene& s, const std::string& car, bool speck) {
    auto& rs = s.service<RenderSettings>();
    rs.sky = SkyKind::day;
    Object& cam = s.create("cam");
    cam.tag = "MainCamera";
    cam.set_position(Vec3(-3.4f, 1.5f, 4.4f));
    cam.look_at(Vec3(-0.5f, 0.2f, 1.3f));
    auto& camera = cam.add<Camera>();
    camera.field_of_view = 50;
    if (speck) camera.viewport = {0, 0, 0.01f, 0.01f};
    Object& sun = s.create("sun");
    sun.set_rotation(look_rotation(normalized(Vec3(0.4f, -0.8f, -0.45f))));
    auto& sl = sun.add<Light>();
    sl.type = LightType::directional;
    sl.shadows = speck ? ShadowMode::none : ShadowMode::hard;
    Object& ground = s.create("ground");
    ground.add<MeshFilter>(Mesh::plane(Vec2(60, 60), 1));
    ground.add<MeshRenderer>().set_shared_material(Material::create("Standard", Color(0.45f, 0.45f, 0.43f, 1)));
    // The car's origin stands a wheel radius and 0.4 m over the road.
    const auto& model = content::car_models()[size_t(car.back() - '0')];
    Object* c = s.instantiate(car, {0, model.wheel_radius + 0.4f, 0}, quat_identity());
    c->get<RigidBody>()->set_kinematic(true);
}

enum class BodyEdit { none, dent, whole_mesh };

void car_bench(benchmark::State& state, BodyEdit edit, bool speck) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under xvfb-run");
        return;
    }
    log::set_quiet(true);
    reset_clock();
    content::register_all();
    const char* pick = std::getenv("KEL_BENCH_CAR");  // car0 … car7; car4 has the largest body mesh
    const std::string car = pick ? pick : "car4";
    SceneRegistry::add("car-bench", [car, speck](Scene& s) { build_car_stage(s, car, speck); });
    WindowOptions wo;
    wo.width = 1280;
    wo.height = 720;
    wo.vsync = false;
    Window window(wo);
    GlRenderer renderer(window);
    Engine engine;  // runs the scene (the deformer's start); the renderer draws it
    engine.load_scene("car-bench");
    Scene& scene = *engine.scene();
    while (kel::clock().game_time < 1.2) engine.frame(Clock::kFixedStep);
    auto* d = scene.find_components<game::deformacion_trelo>().front();
    Object& body = d->object();
    for (int i = 0; i < 3; ++i) renderer.render_scene(scene, 1 / 60.0f);

    // Impacts around the front left corner: on the wing, the hood's edge and the nose.
    std::vector<Vec3> hits;
    for (const Vec3& v : d->orig_vertices)
        if (v.x < -0.55f && v.z > 1.0f && hits.size() < 400) hits.push_back(body.transform_point(v));

    if (const char* shot = std::getenv("KEL_BENCH_SHOT")) {
        auto write = [&](const std::string& what) {
            renderer.render_scene(scene, 1 / 60.0f);
            window.request_screenshot(std::string(shot) + "-" + car + "-" + what + ".png");
            window.end_frame(engine);
        };
        if (edit == BodyEdit::none && !speck) {
            write("undented");
            for (size_t i = 0; i < hits.size(); i += 37) d->NearestVertexTo(hits[i], 0.05f);
            write("dented");
            d->resetea();
            auto* f = body.get<MeshFilter>();
            auto own = f->shared_mesh();
            f->set_shared_mesh(content::car_body_mesh(content::car_models()[size_t(car.back() - '0')], 0));
            write("undivided");
            f->set_shared_mesh(own);
            renderer.render_scene(scene, 1 / 60.0f);
        }
    }
    double t_cpu = 0, t_finish = 0, t_upload = 0;
    int64_t bytes = 0;
    int frames = 0;
    size_t next = 0;
    for (auto _ : state) {
        if (edit == BodyEdit::dent) d->NearestVertexTo(hits[next++ % hits.size()], 0.05f);
        if (edit == BodyEdit::whole_mesh) d->mesh->touch();
        auto t0 = std::chrono::steady_clock::now();
        renderer.render_scene(scene, 1 / 60.0f);
        auto t1 = std::chrono::steady_clock::now();
        glFinish();
        auto t2 = std::chrono::steady_clock::now();
        SDL_GL_SwapWindow(window.sdl_window());
        t_cpu += std::chrono::duration<double, std::milli>(t1 - t0).count();
        t_finish += std::chrono::duration<double, std::milli>(t2 - t1).count();
        bytes += renderer.stats().uploaded_bytes;
        t_upload += renderer.stats().upload_ms;
        ++frames;
    }
    if (frames) {
        state.counters["submit_ms"] = t_cpu / frames;
        state.counters["finish_ms"] = t_finish / frames;
        state.counters["uploaded_kb"] = double(bytes) / frames / 1024.0;
        state.counters["upload_ms"] = t_upload / frames;
    }
    state.counters["body_vertices"] = double(d->orig_vertices.size());
}

void BM_CarCloseUp(benchmark::State& s) { car_bench(s, BodyEdit::none, false); }
void BM_CarCloseUpDentEachFrame(benchmark::State& s) { car_bench(s, BodyEdit::dent, false); }
void BM_CarCloseUpWholeMeshEachFrame(benchmark::State& s) { car_bench(s, BodyEdit::whole_mesh, false); }
// The same in a few pixels: the frame is then mostly the body's upload (the dent
// itself is done before the timing starts).
void BM_CarModelk(benchmark::State& s) { car_bench(s, BodyEdit::none, true); }
void BM_CarModelkDentEachFrame(benchmark::State& s) { car_bench(s, BodyEdit::dent, true); }
void BM_CarModelkWholeMeshEachFrame(benchmark::State& s) { car_bench(s, BodyEdit::whole_mesh, true); }
BENCHMARK(BM_CarCloseUp)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CarCloseUpDentEachFrame)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CarCloseUpWholeMeshEachFrame)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CarModelk)->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(BM_CarModelkDentEachFrame)->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(BM_CarModelkWholeMeshEachFrame)->Unit(benchmark::kMicrosecond)->MinTime(1);

}  // namespace
}  // namespace kel
