// Cost of one physics step in a city-sized world: a static triangle mesh of
// 51 200 triangles, 8 wheeled cars driving, 40 kinematic bodies moving and 200
// ray casts per step. One iteration is one frame holding exactly one step.
// Also: a quiet world of idle bodies asked rays between steps, and one impact's
// dent on each race car's body (the collision's work beside the step).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "content/content.h"
#include "content/physics_lab.h"
#include "content/templates/templates.h"
#include "engine/audio/sounds.h"
#include "game/state/shared_state.h"
#include "game/vehicles/collision_car.h"
#include "content/templates/race_templates.h"
#include "engine/core/clock.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "engine/physics/physics.h"
#include "game/vehicles/body_deformer.h"

namespace {

using namespace kel;

constexpr int kCells = 160;  // per side: 160 × 160 × 2 triangles
constexpr float kCell = 5.0f;
// Half the side of the ground: 160 × 5 / 2 = 400, so the mesh runs from -400 to 400 on both axes.
constexpr float kHalf = kCells * kCell / 2;

// Ground height, within ±0.4. The mesh and the bodies placed on it use the same function, so a
// change here moves both together.
float terrain(float x, float z) { return 0.4f * std::sin(x * 0.05f) * std::cos(z * 0.04f); }

class Mover : public Behaviour {
public:
    Vec3 centre{0};
    float phase = 0;
    // Circles the centre at radius 6 and half a radian a second, about 3 units a second, and takes
    // its height from the ground under the new point. The position comes from the clock alone, so
    // no error builds up over a long run.
    void fixed_update() override {
        float t = static_cast<float>(kel::clock().fixed_time) * 0.5f + phase;
        Vec3 p = centre + Vec3(std::cos(t) * 6, 0, std::sin(t) * 6);
        p.y = terrain(p.x, p.z) + 0.8f;
        // Needs a RigidBody on the same object; build adds it before the Mover.
        object().get<RigidBody>()->move_position(p);
    }
};

class Prober : public Behaviour {
public:
    int hits = 0;
    void fixed_update() override {
        PhysicsWorld& w = scene().service<PhysicsWorld>();
        RaycastHit hit;
        float t = static_cast<float>(kel::clock().fixed_time);
        for (int i = 0; i < 200; ++i) {
            // Successive rays turn by 0.7 radians and reach one unit further out, from 20 to 219,
            // so they spread over the ground in a spiral that stays inside the mesh and turns with
            // time.
            float a = i * 0.7f + t;
            Vec3 o(std::cos(a) * (20 + i), 30, std::sin(a) * (20 + i));
            // One ray in four, 50 of 200, starts at height 1 and runs level for at most 25 units.
            // Its mask includes bit 10, the layer of the moving traffic boxes.
            if (i % 4 == 3) {
                hits += w.ray_cast(o - Vec3(0, 29, 0), {std::sin(a), 0, std::cos(a)}, hit, 25, 17408);
            } else {
                // The other 150 fall from height 30 with no length limit. The mask 2048 is 1 <<
                // 11, the layer build gives to the ground mesh.
                hits += w.ray_cast(o, {0, -1, 0}, hit, kUnlimited, 2048);
            }
        }
    }
};

class Driver : public Behaviour {
public:
    float steer_phase = 0;
    // Only sets the controls of the LabCarDriver on the same object, which must already be there.
    // Steering swings between -0.6 and 0.6 about every 21 seconds.
    void fixed_update() override {
        auto* d = object().get<content::LabCarDriver>();
        float t = static_cast<float>(kel::clock().fixed_time);
        d->throttle = 0.7f;
        d->steer = 0.6f * std::sin(t * 0.3f + steer_phase);
        Vec3 p = object().position();
        // Within 30 units of the edge, beyond 370 on either axis, the car is put back at the
        // centre so that it does not drive off the mesh during a long run.
        if (std::abs(p.x) > kHalf - 30 || std::abs(p.z) > kHalf - 30) object().set_position({0, terrain(0, 0) + 0.6f, 0});
    }
};

void build(Scene& s) {
    Object& city = s.create("city");
    city.layer = 11;
    std::vector<Vec3> v;
    std::vector<uint32_t> idx;
    // 161 × 161 vertices, stored row by row with x running fastest. The index function below
    // depends on this order: at(0, 1) is 161, the first vertex of the second row.
    for (int z = 0; z <= kCells; ++z)
        for (int x = 0; x <= kCells; ++x) {
            float px = -kHalf + x * kCell, pz = -kHalf + z * kCell;
            v.push_back({px, terrain(px, pz), pz});
        }
    auto at = [](int x, int z) { return static_cast<uint32_t>(z * (kCells + 1) + x); };
    // Each cell gives two triangles sharing a diagonal. Both are wound so that their normals point
    // up; keep the order of the corners if this changes.
    for (int z = 0; z < kCells; ++z)
        for (int x = 0; x < kCells; ++x)
            idx.insert(idx.end(), {at(x, z), at(x, z + 1), at(x + 1, z), at(x + 1, z), at(x, z + 1), at(x + 1, z + 1)});
    city.add<MeshCollider>().set_mesh(std::move(v), std::move(idx));

    // Start points are 16 apart in x and alternate between two rows, headings differ by 45
    // degrees, and each car has its own steering phase, so the eight do not drive in step.
    for (int i = 0; i < 8; ++i) {
        Vec3 p(-60.0f + i * 16, 0, -40.0f + (i % 2) * 30);
        p.y = terrain(p.x, p.z) + 0.6f;
        Object& car = content::make_lab_car(s, p, euler(0, i * 45.0f, 0));
        car.add<Driver>().steer_phase = i;
    }
    // A grid of eight columns and five rows, 40 by 50 apart. With circles of radius 6,
    // neighbouring boxes never reach each other.
    for (int i = 0; i < 40; ++i) {
        Object& k = s.create("traffic");
        k.layer = 10;
        k.add<BoxCollider>().size = {1.8f, 1.4f, 4.2f};
        k.add<RigidBody>().set_kinematic(true);
        auto& m = k.add<Mover>();
        m.centre = Vec3(-150.0f + (i % 8) * 40, 0, -100.0f + (i / 8) * 50);
        m.phase = i * 0.37f;
        k.set_position(m.centre);
    }
    // The benchmark looks this object up by name to read its hit count.
    s.create("prober").add<Prober>();
}

void BM_PhysicsStep(benchmark::State& state) {
    log::set_quiet(true);
    reset_clock();
    SceneRegistry::add("physics-bench", build);
    Engine engine;
    engine.load_scene("physics-bench");
    for (int i = 0; i < 100; ++i) engine.frame(Clock::kFixedStep);  // settle
    // Baselines are taken after settling, so the counters cover the timed frames only.
    uint64_t steps = kel::clock().physics_steps;
    auto* prober = engine.scene()->find("prober")->get<Prober>();
    int hits = prober->hits;
    for (auto _ : state) engine.frame(Clock::kFixedStep);
    steps = kel::clock().physics_steps - steps;
    double n = static_cast<double>(state.iterations());
    // Proof the load is what it claims: one step per frame, rays finding things.
    state.counters["steps_per_frame"] = static_cast<double>(steps) / n;
    state.counters["ray_hits_per_step"] = (prober->hits - hits) / n;
    float speed = 0;
    // Each of the eight cars adds an eighth of its speed, which sums to the mean; the 8 must match
    // the number of cars build makes.
    for (auto* d : engine.scene()->find_components<content::LabCarDriver>())
        speed += glm::length(d->object().get<RigidBody>()->velocity()) / 8;
    state.counters["mean_car_speed"] = speed;
}
BENCHMARK(BM_PhysicsStep)->Unit(benchmark::kMicrosecond);

// A race's quiet side: 1 200 bodies on inactive (pooled) objects, 40 kinematic
// bodies standing still, 20 boxes asleep on the ground, 300 static posts and one
// car driving, with 40 rays per frame asked outside the step (as behaviours'
// updates do). What a frame costs when almost nothing moves.
class UpdateProber : public Behaviour {
public:
    int hits = 0;
    // Asks from update, not fixed_update, so the rays come between physics steps.
    void update() override {
        PhysicsWorld& w = scene().service<PhysicsWorld>();
        RaycastHit hit;
        float t = static_cast<float>(kel::clock().game_time);
        for (int i = 0; i < 40; ++i) {
            float a = i * 0.9f + t;
            Vec3 o(std::cos(a) * (10 + 3 * i), 5, std::sin(a) * (10 + 3 * i));
            // Odd rays stop after 8 units, even ones have no limit. Both can reach the ground,
            // whose top is at 0, from a start height of 5.
            hits += w.ray_cast(o, {0, -1, 0}, hit, i % 2 ? 8.0f : kUnlimited, kDefaultRaycastLayers);
        }
    }
};

void build_idle(Scene& s) {
    Object& ground = s.create("ground");
    ground.layer = 11;
    ground.add<BoxCollider>().size = {600, 1, 600};
    ground.set_position({0, -0.5f, 0});
    Object& pool = s.create("pool");
    for (int i = 0; i < 1200; ++i) {
        Object& o = s.create("pooled", &pool);
        o.add<BoxCollider>().size = {1.8f, 1.4f, 4.2f};
        o.add<RigidBody>().set_mass(900);
        // Forty columns by thirty rows, each box resting on the ground at half its height.
        o.set_position({(i % 40) * 6.0f - 120, 0.7f, (i / 40) * 8.0f - 120});
    }
    // Switched off through the parent once all 1 200 are built, so every pooled body goes inactive
    // together.
    pool.set_active(false);
    for (int i = 0; i < 40; ++i) {
        Object& k = s.create("parked");
        k.layer = 10;
        k.add<BoxCollider>().size = {1.8f, 1.4f, 4.2f};
        k.add<RigidBody>().set_kinematic(true);
        k.set_position({-100.0f + i * 5, 0.7f, 30});
    }
    for (int i = 0; i < 20; ++i) {
        Object& b = s.create("crate");
        b.add<BoxCollider>().size = {1, 1, 1};
        b.add<RigidBody>().set_mass(20);
        // Half the crate's height, so it starts touching the ground and has no fall to settle
        // from.
        b.set_position({-50.0f + i * 5, 0.5f, -30});
    }
    for (int i = 0; i < 300; ++i) {
        Object& p = s.create("post");
        p.layer = 13;
        p.add<BoxCollider>().size = {0.2f, 1.2f, 0.2f};
        p.set_position({(i % 30) * 9.0f - 135, 0.6f, (i / 30) * 9.0f + 50});
    }
    Object& car = content::make_lab_car(s, {0, 0.6f, 0}, quat_identity());
    car.add<Driver>();
    s.create("prober").add<UpdateProber>();
}

void BM_IdleWorldRays(benchmark::State& state) {
    log::set_quiet(true);
    reset_clock();
    SceneRegistry::add("idle-bench", build_idle);
    Engine engine;
    engine.load_scene("idle-bench");
    // These frames must stay ahead of the baseline reads below, or the settling would count in the
    // measurement.
    for (int i = 0; i < 200; ++i) engine.frame(Clock::kFixedStep);  // crates fall asleep
    uint64_t steps = kel::clock().physics_steps;
    auto* prober = engine.scene()->find("prober")->get<UpdateProber>();
    int hits = prober->hits;
    for (auto _ : state) engine.frame(Clock::kFixedStep);
    steps = kel::clock().physics_steps - steps;
    double n = static_cast<double>(state.iterations());
    state.counters["steps_per_frame"] = static_cast<double>(steps) / n;
    state.counters["ray_hits_per_frame"] = (prober->hits - hits) / n;
    int asleep = 0;
    // Parked boxes, pooled bodies and the car have rigid bodies too, so crates are picked by name.
    // A result of 20 means the whole row was asleep at the end.
    for (auto* rb : engine.scene()->find_components<RigidBody>())
        asleep += rb->object().name == "crate" && rb->is_sleeping();
    state.counters["crates_asleep"] = asleep;
}
BENCHMARK(BM_IdleWorldRays)->Unit(benchmark::kMicrosecond);

// Eight race cars, each pushed nose first against a wall: every step delivers
// their contacts to the crash behaviour (scrapes, sparks, dents).
class WallPusher : public Behaviour {
public:
    void fixed_update() override {
        auto* rb = object().get<RigidBody>();
        // Scaled by mass, so a light car and a heavy one get the same push of 6 units per second
        // squared.
        rb->add_force(object().forward() * (rb->mass() * 6.0f));
    }
};

void build_wall_cars(Scene& s) {
    Object& ground = s.create("ground");
    ground.layer = 11;
    ground.add<BoxCollider>().size = {200, 1, 200};
    ground.set_position({0, -0.5f, 0});
    Object& wall = s.create("wall");
    wall.layer = 13;
    wall.add<BoxCollider>().size = {60, 6, 1};
    // The wall is 1 thick, so its near face is at z = 7.5, ahead of the cars starting at z = 2.
    wall.set_position({0, 3, 8});
    s.create("Camara");
    s.create("bcar");
    s.create("tr");
    s.instantiate("spark", {0, -50, 0}, quat_identity());
    const auto& cars = content::race_car_templates();
    for (int i = 0; i < 8; ++i) {
        // The index wraps round when there are fewer than eight templates. Headings cycle through
        // -12, 0 and 12 degrees, so cars meet the wall at different angles.
        Object* car = s.instantiate(cars[size_t(i) % cars.size()], {-21.0f + i * 6.0f, 0.6f, 2}, euler(0, (i % 3 - 1) * 12.0f, 0));
        car->add<WallPusher>();
    }
}

void BM_CarsAgainstWalls(benchmark::State& state) {
    log::set_quiet(true);
    reset_clock();
    game::home_static::reset_to_process_start();
    sounds().set_placeholders(true);
    // Must come before the scene loads, because build_wall_cars creates its cars and the spark
    // from templates by name.
    content::register_templates();
    SceneRegistry::add("wall-bench", build_wall_cars);
    Engine engine;
    engine.load_scene("wall-bench");
    for (int i = 0; i < 150; ++i) engine.frame(Clock::kFixedStep);  // starts, then pressed on the wall
    uint64_t steps = kel::clock().physics_steps;
    for (auto _ : state) engine.frame(Clock::kFixedStep);
    steps = kel::clock().physics_steps - steps;
    state.counters["steps_per_frame"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
    float damage = 0;
    for (auto* c : engine.scene()->find_components<game::collision_car>()) damage += c->can_coli / 8;
    state.counters["mean_damage"] = damage;
}
BENCHMARK(BM_CarsAgainstWalls)->Unit(benchmark::kMicrosecond);
// One new impact (dent size 0.05) on the front corner of race car `range(0)`'s body,
// the mesh updated; counters give the body's vertex count now and as a traffic
// car's undivided shell has it.
void BM_BodyDent(benchmark::State& state) {
    log::set_quiet(true);
    reset_clock();
    content::register_all();
    const auto& model = content::car_models()[size_t(state.range(0))];
    // Every model registers under the same scene name, so the run relies on the load below using
    // the builder added last.
    SceneRegistry::add("dent-bench", [&model](Scene& s) { s.instantiate(model.name, {0, 0, 0}, quat_identity()); });
    Engine engine;
    engine.load_scene("dent-bench");
    while (kel::clock().game_time < 1.2) engine.frame(Clock::kFixedStep);  // the deformer's start
    auto* d = engine.scene()->find_components<game::deformacion_trelo>().front();
    // A point on the paint by the left headlamp.
    const Vec3 hit = d->luces_freno[4]->position() + Vec3(0.1f, 0.1f, 0);
    // Nothing is restored between passes: each call works on the vertices as the one before left
    // them.
    for (auto _ : state) {
        d->NearestVertexTo(hit, 0.05f);
        benchmark::DoNotOptimize(d->mesh->vertices().data());
    }
    size_t moved = 0;
    // Compares index by index with the original shape, so both lists must keep the same order and
    // length. The count is for all passes together.
    for (size_t i = 0; i < d->vertices.size(); ++i) moved += d->vertices[i] != d->orig_vertices[i];
    state.counters["vertices"] = double(d->vertices.size());
    state.counters["undivided_vertices"] = double(content::car_body_mesh(model, 0)->vertices().size());
    state.counters["moved"] = double(moved);
    state.SetLabel(model.name);
}
// Both ends are included, giving eight runs; each number must be a valid index into car_models().
BENCHMARK(BM_BodyDent)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

}  // namespace
