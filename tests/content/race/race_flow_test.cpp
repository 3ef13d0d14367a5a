// Whole races on a small flat track: set-up, countdown, driving with the
// autopilot, checkpoints, results and restart, with the real templates.
#include <gtest/gtest.h>

#include "content/race/race_scene.h"
#include "content/race/test_track.h"
#include "content/templates/race_templates.h"
#include "engine/core/clock.h"
#include "engine/physics/physics.h"
#include "engine/physics/rigid_body.h"
#include "engine/render/effects.h"
#include "engine/platform/settings_store.h"
#include "engine/ui/screen_ui.h"
#include "game/camera/cam_smooth_follow.h"
#include "game/frontend/buttons.h"
#include "game/race/autopilot.h"
#include "game/race/checkpoints.h"
#include "game/race/fx_321.h"
#include "game/race/principal.h"
#include "game/state/level_data.h"
#include "game/state/stored_settings.h"
#include "game/vehicles/traffic_car.h"
#include "game/vehicles/car_controller.h"
#include "support/race_run.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

// A race on the flat test track.
struct RaceRun : test::RaceRun {
    explicit RaceRun(int mode, bool autopilot = true)
        : test::RaceRun(mode, [](Scene& s) { content::build_test_track(s); }, "race-track", autopilot) {}
    std::string info() {
        auto* fx = race().informacion->get<fx_321>();
        return fx->texto->get<ScreenText>()->text;
    }
};

}  // namespace

TEST(RaceFlow, CountdownRaceFromGridToResults) {
    RaceRun r(mode::countdown);
    r.world->run(1.0);
    principal& race = r.race();
    EXPECT_EQ(principal::total_checks, 4);
    EXPECT_EQ(race.los_cheks.size(), 4u);
    ASSERT_TRUE(race.PlayerCar);
    // The Countdown start: 30 m from the route start, facing it.
    EXPECT_NEAR(race.PlayerCar->position().z, 70, 1.5);
    EXPECT_FALSE(race.comienza);

    ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 6.0));  // "go" 5 s after the countdown began
    ASSERT_TRUE(r.run_until([&] { return race.llegue; }, 60.0)) << "checkpoint " << race.currentCheq;
    EXPECT_EQ(race.currentCheq, 4);
    r.world->run(2.0);
    EXPECT_EQ(r.info().rfind("good job!\nLevel 1 cleared in ", 0), 0u) << r.info();
    EXPECT_EQ(r.store.get_text("level1_0"), race.tiempo);
    EXPECT_FALSE(race.PlayerCar->get<PlayerCar_Script>()->placa->enabled()) << "name plate over the results";
    auto* next = race.boton_esp->get<botones>();
    EXPECT_EQ(next->funcion, "next");
}

// Knocked round and rolling backward, the car must be slowed with the throttle:
// the brake key would only reverse it harder, away from the race.
TEST(RaceFlow, AutopilotStopsACarRollingBackward) {
    RaceRun r(mode::countdown);
    principal& race = r.race();
    ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 7.0));
    Object& car = *race.PlayerCar;
    Vec3 gate = race.los_cheks[0]->position();
    car.look_at(car.position() - (gate - car.position()));
    auto* body = car.get<RigidBody>();
    body->set_velocity(normalized(gate - car.position()) * 14.0f);
    r.world->run(2.0);
    EXPECT_GT(glm::dot(body->velocity(), car.forward()), -5.0f) << "still reversing away";
}

// A loose car pushed on the nose moves at the car's own speed, so it never seems
// in the way; pushed fast it slews across the street and the car crashes into it.
TEST(RaceFlow, AutopilotSlowsWhilePushingACarAhead) {
    RaceRun r(mode::countdown);
    principal& race = r.race();
    Object& other = content::build_traffic_car(r.scene(), 0);
    ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 7.0));
    Object& car = *race.PlayerCar;
    other.set_position(car.position() + car.forward() * 4.8f);
    other.set_rotation(car.rotation());
    other.get<ai_simple>()->parate();
    for (Object* o : {&car, &other}) o->get<RigidBody>()->set_velocity(car.forward() * 25.0f);
    r.world->run(0.4);
    EXPECT_LT(magnitude(car.get<RigidBody>()->velocity()), 22.5f) << "still pushing it at speed";
}

namespace {

// A fixed block of the size of a car or a wall: on the walls' layer, or as a car
// that stands for good (tagged like the opponents, which the autopilot watches).
Object& block(Scene& s, Vec3 centre, Vec3 size, bool car) {
    Object& o = s.create(car ? "stalled" : "wall");
    o.layer = car ? 10 : 13;
    if (car) o.tag = "Robot";
    o.set_position(centre);
    o.add<BoxCollider>().size = size;
    return o;
}

// Be the First with the opponents moved out of the way, released, the plan built.
struct AloneOnTheGrid : RaceRun {
    AloneOnTheGrid() : RaceRun(mode::be_the_first) {
        principal& r = race();
        EXPECT_TRUE(run_until([&] { return r.comienza; }, 7.0));
        for (int i = 0; i < 3; ++i) r.robotcar[size_t(i)]->set_position({150.0f + 10.0f * float(i), 1, 0});
        world->frame();
    }
    // Puts the car at `at`, facing up the track, at rest.
    void put_car(Vec3 at) {
        Object& car = *race().PlayerCar;
        car.set_position(at);
        car.look_at(at + axis::forward);
        auto* body = car.get<RigidBody>();
        body->set_velocity({0, 0, 0});
        body->set_angular_velocity({0, 0, 0});
    }
};

}  // namespace

// Backed off past where it started, the car must still be found where it is:
// found at the start instead, it cannot see a car standing between it and there.
TEST(RaceFlow, AutopilotBehindItsStartSeesWhatStandsInTheWay) {
    AloneOnTheGrid r;
    principal& race = r.race();
    Vec3 start = race.PlayerCar->position();
    Object& stalled = block(r.scene(), start - Vec3(0, 0, 10), {1.9f, 1.4f, 4.5f}, true);
    r.put_car(start - Vec3(0, 0, 28));
    bool touched = false;  // within a car's width beside it or a car's length behind
    ASSERT_TRUE(r.run_until(
        [&] {
            Vec3 d = race.PlayerCar->position() - stalled.position();
            touched = touched || (std::abs(d.x) < 2.0f && std::abs(d.z) < 5.0f);
            return race.currentCheq >= 1;
        },
        30.0));
    EXPECT_FALSE(touched) << "drove into it";
}

// Shut in where no backing off frees it, the autopilot presses the reset key
// and races on from where the reset puts the car.
TEST(RaceFlow, AutopilotPressesResetWhenBackingOffCannotFreeIt) {
    AloneOnTheGrid r;
    principal& race = r.race();
    Vec3 pen = race.PlayerCar->position() + Vec3(-40, 0, 0);
    for (float side : {-1.0f, 1.0f}) {
        block(r.scene(), pen + Vec3(0, 0, side * 3.6f), {4.6f, 1.5f, 0.4f}, false);
        block(r.scene(), pen + Vec3(side * 2.1f, 0, 0), {0.4f, 1.5f, 7.6f}, false);
    }
    r.put_car(pen);
    ASSERT_TRUE(r.run_until([&] { return race.currentCheq >= 1; }, 45.0))
        << "still at x " << race.PlayerCar->position().x;
}

TEST(RaceFlow, CountdownTimesOutWithoutDriving) {
    RaceRun r(mode::countdown, false);
    principal& race = r.race();
    ASSERT_TRUE(r.run_until([&] { return race.llegue; }, 20.0));
    r.world->run(2.0);
    EXPECT_EQ(r.info(), "time's up");
    EXPECT_FALSE(r.store.has("level1_0"));
    EXPECT_EQ(race.boton_esp->get<botones>()->funcion, "mainmenu");

    // A car still rolling when the time ran out reaches the gates too late: a lost
    // race stays lost.
    Collider* body = race.PlayerCar->get_in_children<Collider>();
    ASSERT_NE(body, nullptr);
    for (const Ref<Object>& gate : race.los_cheks) gate->get<chekpoint>()->on_trigger_enter(*body);
    r.world->run(2.0);
    EXPECT_EQ(race.currentCheq, 0);
    EXPECT_EQ(r.info(), "time's up");
    EXPECT_FALSE(r.store.has("level1_0"));
}

TEST(RaceFlow, BeTheFirstGridAndRestartsLeaveNoDuplicates) {
    RaceRun r(mode::be_the_first, false);
    r.world->run(1.0);
    principal& race = r.race();
    auto count_tag = [&](const char* tag) { return r.world->scene().find_all_with_tag(tag).size(); };
    EXPECT_EQ(count_tag("Robot"), 3u);
    size_t traffic = race.fakes_coches.size();
    EXPECT_GE(traffic, 0u);
    for (int i = 0; i < 2; ++i) {
        race.start_restart();
        r.world->run(1.0);
    }
    EXPECT_EQ(count_tag("Robot"), 3u);
    EXPECT_EQ(race.los_cheks.size(), 4u);
    EXPECT_EQ(r.world->scene().find("chekpoints")->child_count(), 4u);
    EXPECT_EQ(race.fakes_coches.size(), traffic);
    int player_cars = 0;
    for (Object* o : r.world->scene().roots())
        if (o->name == "PlayerCar") ++player_cars;
    EXPECT_EQ(player_cars, 1);
}

TEST(RaceFlow, PauseStopsTheClockAndResumes) {
    RaceRun r(mode::be_the_first, false);
    principal& race = r.race();
    ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 7.0));
    race.pausa();
    EXPECT_EQ(time_scale(), 0);
    double t = game_time();
    r.world->run(1.0);
    EXPECT_EQ(game_time(), t);
    EXPECT_EQ(r.info(), "Paused");
    // The player's name plate would read through the panel's buttons.
    TextMesh& plate = *race.PlayerCar->get<PlayerCar_Script>()->placa;
    EXPECT_FALSE(plate.enabled());
    race.pausa();
    race.pausa();
    race.pausa();  // twice more: running again
    EXPECT_EQ(time_scale(), 1);
    EXPECT_FLOAT_EQ(race.bpausa->color.a, 0.23f);
    EXPECT_TRUE(plate.enabled());
}

TEST(RaceFlow, FreeDriveBindsTheCameraToThePlayersCar) {
    RaceRun r(mode::free_drive, false);
    r.world->run(2.0);
    principal& race = r.race();
    ASSERT_TRUE(race.PlayerCar);
    auto* cam = r.world->scene().find("Camara")->get<CamSmoothFollow>();
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(cam->comienza);
    EXPECT_EQ(cam->target.get(), race.PlayerCar.get());
    EXPECT_GT(cam->distance, 5.0f);
    EXPECT_GT(distance(cam->object().position(), race.PlayerCar->position()), 4.5f);
    EXPECT_FALSE(race.hud_right->object().active());  // free drive shows the speed only
    EXPECT_TRUE(race.velo->object().active());
}

// The track as the command line opens it: with no mode chosen it races a
// Countdown, by day, and the chase camera drops in behind the car although a
// window's first frames are long (the scene loads in the first).
TEST(RaceFlow, TrackSceneRacesACountdownSeenFromBehind) {
    content::register_test_track_scene();
    test::RaceRun r(mode::free_drive, [](Scene& s) { (*SceneRegistry::find("race-track"))(s); }, "race-track-opened");
    for (double dt : {0.001, 0.33, 0.05}) r.world->frame(dt);
    r.world->run(1.5);
    principal& race = r.race();
    EXPECT_EQ(home_static::tipo_juego, mode::countdown);
    EXPECT_EQ(principal::total_checks, 4);
    EXPECT_TRUE(race.luz_dia->active()) << "the track's only light is off";
    ASSERT_TRUE(race.PlayerCar);
    Object& car = *race.PlayerCar;
    Vec3 cam = r.scene().find("Camara")->position();
    EXPECT_GT(cam.y, car.position().y + 1.2f) << "down in the car";
    EXPECT_GT(glm::dot(car.position() - cam, car.forward()), 4.5f) << "not behind the car";
}

TEST(RaceCity, EveryNameAndTagTheGameLooksUpExistsInBothCities) {
    for (bool night : {false, true}) {
        home_static::reset_to_process_start();
        home_static::tipo_juego = mode::be_the_first;
        home_static::denoche = night;
        SettingsStore store;
        install_settings(&store);
        {
            test::World w([](Scene&) {});
            ASSERT_TRUE(w.engine.load_scene_now(city_scene(night)));
            w.run(1.0);
            Scene& s = w.scene();
            for (const char* name : {"zzMain", "PlayerCar", "Camara", "flecha_sostenedor", "minimapCamera",
                                     "chekpoints", "tr0", "tr", "postes", "decoracion", "Luces_tunel_map"})
                EXPECT_NE(s.find(name), nullptr) << name << (night ? " by night" : " by day");
            Object* car = s.find("PlayerCar");
            ASSERT_NE(car, nullptr);
            for (const char* child : {"body", "body_1", "pos_camara", "pos_cam_flecha", "torch_light", "torch_light2",
                                      "WheelColliders"})
                EXPECT_NE(car->find_child(child), nullptr) << child;
            for (const char* tag : {"jugador", "Robot", "POSTES", "Padre_postes", "car_fake", "agua", "tunel"})
                EXPECT_FALSE(s.find_all_with_tag(tag).empty()) << tag;
            EXPECT_EQ(s.find_all_with_tag("Robot").size(), 3u);
            EXPECT_EQ(s.find("zzMain")->get<principal>()->bcar->name, "bcar");  // hidden until the car stands still
            EXPECT_TRUE(Templates::has("spark"));
            EXPECT_EQ(principal::total_checks, int(s.find("zzMain")->get<principal>()->puntos.size()));
        }
        install_settings(nullptr);
    }
}

// Street objects out of sight are switched off and back on as the camera comes
// near, and one deleted during the race is simply left out.
TEST(RaceFlow, CullingFollowsTheCameraPastDeletedStreetObjects) {
    test::RaceRun r(
        mode::countdown,
        [](Scene& s) {
            content::build_test_track(s);
            Object* deco = s.find("decoracion");
            ASSERT_NE(deco, nullptr);
            s.create("banco", deco);
            s.create("farola", deco);
        },
        "race-track", false);
    r.world->run(1.0);
    principal& race = r.race();
    ASSERT_FALSE(race.delay_culling);
    ASSERT_EQ(race.culled_deco.size(), 2u);
    ASSERT_TRUE(race.camara);
    Object* gone = race.culled_deco[0].get();
    Object* moved = race.culled_deco[1].get();
    ASSERT_TRUE(gone && moved);
    r.world->run(0.5);  // the culling has taken its pointers
    gone->destroy();
    moved->set_position(race.camara->position() + Vec3(500, 0, 0));
    r.world->run(0.5);
    EXPECT_FALSE(moved->active_self());
    EXPECT_FALSE(race.culled_deco[0]);
    moved->set_position(race.camara->position());
    r.world->run(0.5);
    EXPECT_TRUE(moved->active_self());
}
