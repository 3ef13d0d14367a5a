// Traffic cars on a flat test road: driving from node to node, stopping for
// obstacles and hits, going back when the road runs out, lights by day and night.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "content/templates/race_templates.h"
#include "engine/audio/audio.h"
#include "engine/audio/sounds.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/render/camera.h"
#include "engine/render/null_renderer.h"
#include "engine/render/screen.h"
#include "game/state/shared_state.h"
#include "game/vehicles/traffic_car.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

constexpr float kRoad = 1.5f;  // road top; not 0, so heights over the road and over the world differ

struct Setup {
    bool night = false;
    bool sound = false;
    float ground_end_x = 200;  // the road ends here
    bool camera = false;       // a camera at (-30, 5, 0) looking along +X
    std::function<void(Scene&)> extra;
};

// A straight road along +X with two nodes, B ahead and C round a corner, and a
// traffic car at the origin facing +Z (crosswise), headed for B.
struct TrafficWorld {
    explicit TrafficWorld(Setup setup = {}) : cfg(std::move(setup)) {
        home_static::reset_to_process_start();
        home_static::denoche = cfg.night;
        home_static::sound_fx = cfg.sound;
        sounds().set_placeholders(true);
        audio().reset();
        random::seed(7);
        world = std::make_unique<test::World>([this](Scene& s) { build(s); });
        if (cfg.camera) {
            screen::report_size(1280, 720, false);
            world->engine.add_service(std::make_unique<NullRenderer>());
        }
        world->frame();
    }
    ~TrafficWorld() {
        home_static::reset_to_process_start();
        audio().reset();
    }

    void build(Scene& s) {
        Object& ground = s.create("ground");
        ground.layer = 11;
        const float x0 = -40, len = cfg.ground_end_x - x0;
        ground.add<BoxCollider>().size = {len, 1, 100};
        ground.set_position({x0 + len / 2, kRoad - 0.5f, 0});

        Object& b = s.create("B");
        b.set_position({40, kRoad + 1, 0});
        Object& c = s.create("C");
        c.set_position({40, kRoad + 1, 40});
        B = &b.add<adonde>();
        C = &c.add<adonde>();
        B->target = {c.ref()};
        C->target = {b.ref()};

        car = &content::build_traffic_car(s, 0);
        car->set_position({0, kRoad + 0.95f, 0});
        ai = car->get<ai_simple>();
        ai->proximo = B;
        // Long clips, so every one-shot is still counted when we look.
        std::vector<float> silence(44100 * 20, 0.0f);
        ai->expSound = ai->bocina = make_clip("test_long", 44100, 1, silence);

        if (cfg.camera) {
            Object& cam = s.create("cam");
            cam.add<Camera>();
            cam.set_position({-30, kRoad + 5, 0});
            cam.set_rotation(euler(0, 90, 0));
        }
        if (cfg.extra) cfg.extra(s);
    }

    template <class F>
    bool run_until(F done, double seconds) {
        return world->run_until(done, seconds);
    }
    void run(double seconds) { world->run(seconds); }
    bool driving() const { return !ai->apaga; }
    bool light(size_t i) const { return ai->luces[i] && ai->luces[i]->active_self(); }
    bool kinematic() const { return car->get<RigidBody>()->is_kinematic(); }
    size_t sounds_playing() const { return audio().one_shots_playing(); }
    Object& obj(const char* name) { return *world->scene().find(name); }

    Setup cfg;
    adonde* B = nullptr;
    adonde* C = nullptr;
    Object* car = nullptr;
    ai_simple* ai = nullptr;
    std::unique_ptr<test::World> world;
};

Object& add_box(Scene& s, const char* name, int layer, Vec3 at, bool dynamic = false) {
    Object& o = s.create(name);
    o.layer = layer;
    o.set_position(at);
    o.add<BoxCollider>().size = {1.5f, 1.5f, 1.5f};
    if (dynamic) o.add<RigidBody>().set_mass(60);
    return o;
}

}  // namespace

TEST(TrafficCar, TurnsToItsNodeDrivesAtRideHeightAndTakesTheNextNode) {
    TrafficWorld w;
    // The first restart aims it at B (along +X) but keeps it standing for 2.4 s.
    EXPECT_GT(w.car->forward().x, 0.99f);
    w.run(2.3);
    EXPECT_FALSE(w.driving());
    EXPECT_NEAR(w.car->position().x, 0, 1e-3);

    ASSERT_TRUE(w.run_until([&] { return w.driving(); }, 0.3));
    w.run(1.0);
    EXPECT_NEAR(w.car->position().x, 10, 0.6) << "10 m/s";
    EXPECT_NEAR(w.car->position().y, kRoad + w.ai->altura, 0.02) << "ride height over the road";
    EXPECT_NEAR(w.car->position().z, 0, 0.05);
    EXPECT_EQ(w.car->up().y > 0.999f, true) << "level on flat road";

    ASSERT_TRUE(w.run_until([&] { return w.ai->proximo.get() == w.C; }, 4));
    EXPECT_LT(distance(w.car->position(), w.B->object().position()), 7.1f);
    EXPECT_GT(distance(w.car->position(), w.B->object().position()), 6.0f);

    // Then it swings round toward C, yaw only.
    w.run(3);
    Vec3 to_c = normalized(w.C->object().position() - w.car->position());
    EXPECT_GT(glm::dot(w.car->forward(), Vec3(to_c.x, 0, to_c.z)), 0.9f);
    EXPECT_NEAR(w.car->position().y, kRoad + w.ai->altura, 0.02);
}

TEST(TrafficCar, WhatIsAheadOnTheLookAheadLayersStopsItWithHornAndFlash) {
    struct Case {
        const char* what;
        int layer;
        bool sound;
        bool stops;
    };
    const Case cases[] = {
        {"a vehicle", 10, true, true},
        {"a street obstacle, sound off", 14, false, true},
        {"a building", 13, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TrafficWorld w({.sound = k.sound, .extra = [&](Scene& s) { add_box(s, "obstacle", k.layer, {12, kRoad + 0.75f, 0}); }});
        ASSERT_TRUE(w.run_until([&] { return w.driving(); }, 2.6));
        const double started = kel::clock().game_time;
        bool flashed = false;
        w.run_until(
            [&] {
                flashed |= w.light(2);
                return !w.driving();
            },
            0.4);
        EXPECT_EQ(!w.driving(), k.stops);
        EXPECT_EQ(w.car->get<AudioSource>()->is_playing(), k.sound) << "engine sound";
        if (!k.stops) continue;
        EXPECT_TRUE(flashed);
        EXPECT_FALSE(w.kinematic()) << "loose while it stands";
        EXPECT_EQ(w.sounds_playing(), k.sound ? 1u : 0u) << "the horn";
        // 3 to 6 s standing, then the 2.4 s restart.
        ASSERT_TRUE(w.run_until([&] { return w.driving(); }, 9));
        const double stood = kel::clock().game_time - started;
        EXPECT_GE(stood, 5.4 - 0.05);
        EXPECT_LE(stood, 8.4 + 0.05);
        EXPECT_TRUE(w.kinematic());
        EXPECT_LT(w.car->position().x, 1) << "it never reached the obstacle";
    }
}

TEST(TrafficCar, FirstHitStopsItLaterHitsOnlySound) {
    TrafficWorld w({.sound = true, .extra = [](Scene& s) { add_box(s, "crate", 0, {14, kRoad + 0.75f, 0}, true); }});
    ASSERT_TRUE(w.run_until([&] { return w.driving(); }, 2.6));
    const size_t engine_only = w.sounds_playing();
    ASSERT_TRUE(w.run_until([&] { return !w.driving(); }, 2)) << "the crate is not on a look-ahead layer: only the hit stops it";
    EXPECT_FALSE(w.ai->activo);
    EXPECT_TRUE(w.light(0) && w.light(1)) << "stop lights on";
    EXPECT_GE(w.sounds_playing(), engine_only + 2) << "crash and horn";

    ASSERT_TRUE(w.run_until([&] { return w.driving(); }, 9));
    Object& crate = w.obj("crate");
    crate.set_position(w.car->position() + w.car->forward() * 5.0f + Vec3(0, -0.1f, 0));
    crate.get<RigidBody>()->set_velocity(Vec3(0));
    const size_t before = w.sounds_playing();
    bool stood = false;
    w.run_until(
        [&] {
            stood |= !w.driving();
            return false;
        },
        1.0);
    EXPECT_GE(w.sounds_playing(), before + 2) << "the second hit was heard";
    EXPECT_FALSE(stood) << "a hit after the first stop does not stop it";
}

TEST(TrafficCar, LosingTheRoadPutsItBackAtItsStart) {
    TrafficWorld w({.ground_end_x = 20, .extra = {}});
    const Vec3 origen = w.ai->origen;
    EXPECT_NEAR(origen.x, 0, 1e-4);
    ASSERT_TRUE(w.run_until([&] { return w.car->position().x > 19; }, 5));
    ASSERT_TRUE(w.run_until([&] { return w.car->position().x < 1; }, 1)) << "back at the start";
    EXPECT_FALSE(w.driving());
    ASSERT_TRUE(w.run_until([&] { return w.driving(); }, 2.6)) << "and it restarts";
    w.run(0.5);
    EXPECT_NEAR(w.car->position().y, kRoad + w.ai->altura, 0.02);
}

TEST(TrafficCar, LightsByDayAndNight) {
    struct Case {
        bool night;
        bool all_on_at_creation;
        std::vector<bool> flash;  // light 2 as it changes after the horn starts
        bool stop_lights_after_restart;
    };
    const Case cases[] = {
        {false, false, {true, false, true, false}, false},
        {true, true, {true, false, true}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.night ? "night" : "day");
        TrafficWorld w({.night = k.night, .extra = {}});
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(w.light(i), k.all_on_at_creation) << i;

        // By name, the way the horn check and the car sensor start them.
        w.car->send("cambio_de_luces");
        std::vector<bool> trace{w.light(2)};
        double last_change = kel::clock().game_time, began = last_change;
        w.run_until(
            [&] {
                if (w.light(2) != trace.back()) {
                    trace.push_back(w.light(2));
                    last_change = kel::clock().game_time;
                }
                return false;
            },
            0.5);
        EXPECT_EQ(trace, k.flash);
        EXPECT_NEAR(last_change - began, k.night ? 0.2 : 0.3, 0.04) << "0.1 s steps";
        EXPECT_EQ(w.light(3), w.light(2));

        ASSERT_TRUE(w.run_until([&] { return w.driving(); }, 2.6));
        EXPECT_EQ(w.car->send("parate"), 1);
        EXPECT_FALSE(w.driving());
        EXPECT_TRUE(w.light(0) && w.light(1));
        ASSERT_TRUE(w.run_until([&] { return w.driving(); }, 9));
        w.run(0.1);
        EXPECT_EQ(w.light(0), k.stop_lights_after_restart);
        EXPECT_EQ(w.light(1), k.stop_lights_after_restart);
    }
}

TEST(TrafficCar, OutOfSightForFiveSecondsItStopsInSightItDrivesAtOnce) {
    TrafficWorld w({.camera = true, .extra = {}});
    w.run(0.3);
    EXPECT_TRUE(w.driving()) << "seen from the start: no 2.4 s wait";
    EXPECT_GT(w.car->position().x, 1);

    Object& cam = w.obj("cam");
    cam.set_rotation(euler(0, 270, 0));  // looking away
    w.run(4.7);
    EXPECT_TRUE(w.driving());
    w.run(0.5);
    EXPECT_FALSE(w.driving());
    EXPECT_FALSE(w.kinematic());

    cam.set_rotation(euler(0, 90, 0));
    w.run(0.1);
    EXPECT_TRUE(w.driving());
    EXPECT_TRUE(w.kinematic());
}

TEST(TrafficCar, SwitchedOffByCullingWhileStoppedItRestartsWhenBack) {
    TrafficWorld w;
    ASSERT_TRUE(w.run_until([&] { return w.driving(); }, 2.6));
    w.car->send("parate");
    w.run(1);
    log::clear_history();
    w.car->set_active(false);  // its sequences are cut
    w.run(10);
    w.car->set_active(true);
    EXPECT_TRUE(w.run_until([&] { return w.driving(); }, 2.6));
    EXPECT_TRUE(w.kinematic());
    EXPECT_EQ(log::count_containing("not started"), 0);
}

TEST(TrafficCar, BareCarsWithBrokenRoadsDriveOnWithoutCrashing) {
    // No body, lights, wheels, shadow or sounds; one heads for a dead end, one
    // for a node that is destroyed under way, one has no node at all.
    ai_simple *dead_end = nullptr, *lost = nullptr, *none = nullptr;
    Object* doomed = nullptr;
    TrafficWorld w({.extra = [&](Scene& s) {
        auto bare = [&](const char* name, float z) -> ai_simple& {
            Object& o = s.create(name);
            o.set_position({0, kRoad + 0.95f, z});
            o.set_rotation(euler(0, 90, 0));
            return o.add<ai_simple>();
        };
        Object& end = s.create("end");
        end.set_position({20, kRoad + 1, 10});
        dead_end = &bare("bare1", 10);
        dead_end->proximo = &end.add<adonde>();
        doomed = &s.create("doomed");
        doomed->set_position({30, kRoad + 1, -10});
        lost = &bare("bare2", -10);
        lost->proximo = &doomed->add<adonde>();
        none = &bare("bare3", -20);
    }});
    log::clear_history();
    w.run(3);
    doomed->destroy();
    w.run(3);
    EXPECT_FALSE(dead_end->proximo);
    EXPECT_EQ(log::count_containing("leads nowhere"), 1);
    EXPECT_FALSE(lost->proximo);
    for (ai_simple* a : {dead_end, lost, none}) {
        SCOPED_TRACE(a->object().name);
        EXPECT_FALSE(a->apaga);
        EXPECT_GT(a->object().position().x, 20) << "drove on";
        EXPECT_NEAR(a->object().position().y, kRoad + 0.9f, 0.02f);
    }
}

// A standing car asks for the ground under its shadow once, but moved while it
// stands (put back, pushed) the shadow finds the ground where it is now.
TEST(TrafficCar, StandingCarsShadowFollowsItWhenMoved) {
    TrafficWorld w({.extra = [](Scene& s) {
        Object& deck = s.create("deck");  // a raised street off the road's side
        deck.layer = 11;
        deck.add<BoxCollider>().size = {6, 1, 6};
        deck.set_position({-30, kRoad + 1.5f, 20});
    }});
    w.run(0.5);
    ASSERT_FALSE(w.driving());
    Object& shadow = *w.ai->sombra;
    EXPECT_NEAR(shadow.position().y, kRoad + 0.01f, 1e-3f);
    w.car->set_position({-30, kRoad + 3, 20});
    w.run(0.1);
    ASSERT_FALSE(w.driving());
    EXPECT_NEAR(shadow.position().x, -30, 1e-3f);
    EXPECT_NEAR(shadow.position().y, kRoad + 2.01f, 1e-3f);
}
