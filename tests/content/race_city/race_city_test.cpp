// Race set-up and driving in the real city with the real car templates and
// physics: where each mode puts its cars, the countdown, the player's gearbox,
// reversing, the chase camera and the brake skid marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "content/city/logical.h"
#include "content/city/query.h"
#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/random.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/wheel_collider.h"
#include "engine/platform/settings_store.h"
#include "engine/render/effects.h"
#include "engine/render/material.h"
#include "engine/render/renderer.h"
#include "engine/ui/screen_ui.h"
#include "game/camera/cam_smooth_follow.h"
#include "game/race/fx_321.h"
#include "game/race/autopilot.h"
#include "game/race/police.h"
#include "game/race/principal.h"
#include "game/race/start_grid.h"
#include "game/state/stored_settings.h"
#include "game/vehicles/car_controller.h"
#include "game/vehicles/traffic_car.h"
#include "game/vehicles/visual_wheels.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

// Drops the height, so the distances and headings below are measured on the ground plane. A purely
// vertical vector becomes zero and must not be normalized afterwards.
Vec3 flat(Vec3 v) { return {v.x, 0, v.z}; }

// One race in the day city, set up for `mode` with the player's car `car`.
struct CityRace {
    // The order matters: the reset would wipe the mode, car and paint if it came after them, and
    // the scene set-up must find them and the settings store already in place. The world starts
    // with an empty scene, and the city is then loaded into its engine.
    CityRace(int mode, int car, Color paint = Color(0.1f, 0.8f, 0.3f, 1)) {
        home_static::reset_to_process_start();
        home_static::tipo_juego = mode;
        home_static::current_level = 0;
        home_static::current_carro = car;
        home_static::current_color = paint;
        home_static::denoche = false;
        home_static::sound_fx = false;
        home_static::musica = false;
        install_settings(&store);
        world = std::make_unique<test::World>([](Scene&) {});
        // A constructor cannot use the ASSERT macros, so the result is kept here for the tests to
        // check themselves.
        loaded = world->engine.load_scene_now(city_scene(false));
        world->frame();  // scene start and set-up
    }
    // The world goes first, while the settings store it may use is still installed. The rest puts
    // process-wide state back for the next test: input, the settings pointer, which would
    // otherwise dangle once the member dies, and the time scale.
    ~CityRace() {
        world.reset();
        input().reset();
        install_settings(nullptr);
        set_time_scale(1);
    }
    Scene& scene() { return world->scene(); }
    // Looked up afresh on every call and dereferenced unchecked, so the loaded scene must contain
    // zzMain with its principal.
    principal& race() { return *scene().find("zzMain")->get<principal>(); }
    Object& player() { return *race().PlayerCar; }
    PlayerCar_Script& ctl() { return *player().get<PlayerCar_Script>(); }
    template <class F>
    bool run_until(F done, double seconds) {
        return world->run_until(done, seconds);
    }
    // Finds cars by component rather than by tag, so the player's car is counted along with the
    // opponents.
    std::vector<PlayerCar_Script*> race_cars() { return scene().find_components<PlayerCar_Script>(); }
    size_t tagged(const char* tag) { return scene().find_all_with_tag(tag).size(); }
    // Traffic cars, the ones switched off far from the camera included.
    size_t traffic() {
        size_t n = 0;
        for (Object* o : scene().roots()) n += o->get_all_in_children<ai_simple>(true).size();
        return n;
    }

    SettingsStore store;
    std::unique_ptr<test::World> world;
    bool loaded = false;
};

// Where a car would stand on the route's first point axes: along its forward
// axis and sideways along its right axis.
struct Along {
    float forward, side;
};
// Projects the ground offset from the first route point onto that point's own axes. A car 24 m
// ahead of the point and 2 m to its left gives {24, -2}; negative means behind or left.
Along along_first_point(principal& race, Vec3 p) {
    Object& first = *race.puntos[0];
    Vec3 d = flat(p - first.position());
    return {glm::dot(d, normalized(flat(first.forward()))), glm::dot(d, normalized(flat(first.right())))};
}

// The car looks at the first route point shifted sideways by `h`.
void expect_faces_first_point(principal& race, Object& car, int h, const std::string& who) {
    // With h = -2 the aim is a spot 2 m left of the point, so a car in the left column looks
    // straight down its own column instead of converging on the middle. The limit of 0.999 allows
    // about 2.5 degrees of error.
    Object& first = *race.puntos[0];
    Vec3 aim = normalized(flat(first.position() + float(h) * first.right() - car.position()));
    EXPECT_GT(glm::dot(normalized(flat(car.forward())), aim), 0.999f) << who;
}

// The car stands on the carriageway, every corner of it off the kerb, parallel
// to the street and on the right of its centre line, as traffic keeps right.
void expect_on_a_lane(Object& car) {
    using namespace content::city;
    const Layout& l = city_layout();
    Vec3 f = normalized(flat(car.forward())), side = normalized(flat(car.right()));
    // The four combinations are the corners of a rectangle 4.6 m long and 2 m wide around the
    // car's position, turned with the car.
    for (float along : {-2.3f, 2.3f})
        for (float across : {-1.0f, 1.0f}) {
            Vec3 p = car.position() + f * along + side * across;
            auto top = ground_at(l, p.x, p.z);
            // Guards the dereference on the next line. A failed ASSERT leaves only this helper;
            // the calling test carries on.
            ASSERT_TRUE(top) << "nothing under " << along << ", " << across;
            EXPECT_TRUE(is_road(top->surface)) << to_string(top->surface) << " under " << along << ", " << across;
        }
    auto street = nearest_street(l, {car.position().x, car.position().z});
    ASSERT_TRUE(street);
    Vec2 d = street_dir(l.streets[size_t(street->street)], street->s);
    // Close to 1 when the car points along the street's direction, close to -1 when it points
    // against it, and near 0 when it stands across. The absolute value accepts both ways of travel
    // within about 8 degrees.
    float lengthwise = glm::dot(Vec2(f.x, f.z), d);
    EXPECT_GT(std::abs(lengthwise), 0.99f) << "across the street";
    // The lane's side depends on the way of travel, so the signs must agree. A car heading against
    // the street direction (-1) at an offset of -2 gives +2 and passes; at an offset of +2 it
    // gives -2 and fails.
    EXPECT_GT(lengthwise * street->offset, 0) << "on the oncoming side";
}

}  // namespace

// ---- set-up ------------------------------------------------------------------

TEST(RaceCitySetUp, FreeDriveAndCountdownPlaceOnlyThePlayersCar) {
    struct Case {
        int mode;
        const char* name;
    };
    for (Case c : {Case{mode::free_drive, "free drive"}, Case{mode::countdown, "countdown"}}) {
        SCOPED_TRACE(c.name);
        const Color paint(0.9f, 0.6f, 0.1f, 1);
        CityRace r(c.mode, 3, paint);
        ASSERT_TRUE(r.loaded);
        principal& race = r.race();
        ASSERT_TRUE(race.PlayerCar);
        ASSERT_FALSE(race.prac_inicio.empty());

        EXPECT_EQ(r.race_cars().size(), 1u);
        EXPECT_EQ(r.tagged("Robot"), 0u);
        EXPECT_EQ(r.player().name, "PlayerCar");
        EXPECT_NE(r.player().find_child("body")->get<Renderer>()->shared_material()->name.find("pickup"),
                  std::string::npos);  // car3, the chosen template

        // The two modes start from different places: free drive on the first practice start point,
        // in a traffic lane, and countdown 30 m in front of the first route point, looking back at
        // it.
        if (c.mode == mode::free_drive) {
            EXPECT_LT(distance(flat(r.player().position()), flat(race.prac_inicio[0]->position())), 0.05f);
            expect_on_a_lane(r.player());
        } else {
            ASSERT_FALSE(race.puntos.empty());
            Vec3 start = race.puntos[0]->position() + 30.0f * race.puntos[0]->forward();
            EXPECT_LT(distance(flat(r.player().position()), flat(start)), 0.05f);
            expect_faces_first_point(race, r.player(), 0, "player");
        }

        // The paint is read from the body's shared material, so this shows that the chosen colour
        // reached the material the car is drawn with.
        auto* body = r.player().find_child("body")->get<Renderer>();
        EXPECT_EQ(body->shared_material()->color(), paint);

        // Free drive skips the countdown and the checkpoints.
        if (c.mode == mode::free_drive) {
            EXPECT_FALSE(race.hayHumo);
            // Half a second is far less than the five-second countdown, so this can pass only when
            // there is no countdown to wait for.
            EXPECT_TRUE(r.run_until([&] { return race.comienza; }, 0.5));
        } else {
            // One checkpoint is built for each route point, and the static total must agree with
            // that number.
            EXPECT_EQ(race.los_cheks.size(), race.puntos.size());
            EXPECT_EQ(principal::total_checks, int(race.puntos.size()));
        }
    }
}

// Runs six races in one world, the first as loaded and five more after restarts with fixed seeds.
// Each grid is read back from the car positions, then the leftovers of the race before are
// counted.
TEST(RaceCitySetUp, BeTheFirstGridIsTwoRowsWithTwoSlotsSwappedAndRestartsRebuildIt) {
    CityRace r(mode::be_the_first, 1);
    ASSERT_TRUE(r.loaded);
    principal& race = r.race();
    ASSERT_FALSE(race.puntos.empty());
    // Both counts are taken before any restart and serve as the baseline: a restart that failed to
    // remove the old objects, or to build the new ones, would change them.
    const size_t traffic_cars = r.traffic();
    const size_t checkpoints = race.puntos.size();

    // The grid slots before the swap: rows 24 and 31 m out, 2 m either side.
    const Along slots[4] = {{24, -2}, {24, 2}, {31, -2}, {31, 2}};
    std::set<std::vector<int>> arrangements;
    for (uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Seed 1 only labels the race that the constructor set up; no seeding or restart happens
        // for it.
        if (seed != 1) {
            random::seed(seed);
            race.start_restart();
            r.world->frames(3);
        }
        // The player comes first and opponent i sits at index i + 1. The same numbering is the
        // home slot: the player belongs in slot 0 and the opponents in slots 1 to 3.
        std::vector<Object*> cars = {race.PlayerCar.get()};
        for (int i = 0; i < 3; ++i) cars.push_back(race.robotcar[size_t(i)].get());
        std::vector<int> slot_of;
        for (size_t i = 0; i < cars.size(); ++i) {
            ASSERT_NE(cars[i], nullptr);
            Along a = along_first_point(race, cars[i]->position());
            // Stays -1 when no slot lies within 0.1 m on both axes. Slots are 4 m apart sideways
            // and 7 m lengthwise, so at most one can match.
            int found = -1;
            for (int k = 0; k < 4; ++k)
                if (std::abs(a.forward - slots[k].forward) < 0.1f && std::abs(a.side - slots[k].side) < 0.1f) found = k;
            ASSERT_GE(found, 0) << "car " << i << " at " << a.forward << " m along, " << a.side << " m aside";
            slot_of.push_back(found);
            // The slot's side doubles as the aim shift, so after a swap a car must face along its
            // new column, not its old one.
            expect_faces_first_point(race, *cars[i], int(slots[found].side), "car " + std::to_string(i));
        }
        // Every slot taken once, and at most two cars away from their own slot.
        EXPECT_EQ(std::set<int>(slot_of.begin(), slot_of.end()).size(), 4u);
        // Counts the cars that are not in their home slot. One swap, such as {0, 3, 2, 1}, gives 2
        // and no swap gives 0; more than one exchange would give 3 or 4.
        int moved = 0;
        for (size_t i = 0; i < 4; ++i) moved += slot_of[i] != int(i);
        EXPECT_TRUE(moved == 0 || moved == 2) << moved;
        arrangements.insert(slot_of);

        for (int i = 0; i < 3; ++i) {
            Object& robot = *race.robotcar[size_t(i)];
            auto* ctl = robot.get<PlayerCar_Script>();
            EXPECT_EQ(robot.tag, "Robot");
            EXPECT_TRUE(ctl->Es_Robot);
            // The opponent's own record of its column must follow the swap too, hence the lookup
            // through the slot it was found in.
            EXPECT_EQ(ctl->pos_hor, int(slots[slot_of[size_t(i) + 1]].side));
            EXPECT_EQ(ctl->nivel.get(), race.nivel.get());
        }
        // Nothing left over from the previous race.
        EXPECT_EQ(r.race_cars().size(), 4u);
        EXPECT_EQ(r.tagged("Robot"), 3u);
        EXPECT_EQ(r.traffic(), traffic_cars);
        EXPECT_EQ(race.fakes_coches.size(), traffic_cars);
        // Checkpoints hang under one parent object, so a restart that added a new set without
        // removing the old one would double this count.
        EXPECT_EQ(r.scene().find("chekpoints")->child_count(), checkpoints);
        EXPECT_FALSE(race.comienza);
    }
    // Each grid could pass the checks above with nobody ever swapped. Needing at least two
    // different arrangements over the six races proves that the draw has an effect.
    EXPECT_GT(arrangements.size(), 1u) << "the draw never moved a car";
}

TEST(RaceCitySetUp, TrafficFillsEveryFifthNodeOrEveryFifteenthInBeTheFirst) {
    for (int mode : {mode::countdown, mode::be_the_first}) {
        SCOPED_TRACE(mode);
        CityRace r(mode, 0);
        principal& race = r.race();
        // The number of path nodes per traffic car: the race with opponents gets a third of the
        // density.
        const int every = mode == mode::be_the_first ? 15 : 5;
        std::set<Object*> spawn_nodes;
        int k = 0;
        // Works out the expected nodes by counting along the path. With a step of 5 these are the
        // nodes at indices 4, 9, 14 and so on. A node named "90" is left out but still restarts
        // the count, so the later picks do not shift.
        for (auto& p : race.pfake)
            if (++k == every) {
                k = 0;
                if (p->name != "90") spawn_nodes.insert(p.get());
            }
        ASSERT_GT(spawn_nodes.size(), 0u);
        // Each traffic car stands on a spawn node, one per node, and the only nodes
        // left empty are the few near the start grid.
        std::set<Object*> used;
        for (auto& car : race.fakes_coches) {
            // Stays null when the car stands within 0.5 m of no expected node, and the check below
            // then names that car.
            Object* at = nullptr;
            for (Object* n : spawn_nodes)
                if (distance(flat(n->position()), flat(car->position())) < 0.5f) at = n;
            EXPECT_NE(at, nullptr) << car->name;
            used.insert(at);
            EXPECT_GT(distance(flat(car->position()), flat(race.PlayerCar->position())), kGridClearance);
        }
        // Two cars on the same node would collapse into one set entry and make the set smaller
        // than the list of cars.
        EXPECT_EQ(used.size(), race.fakes_coches.size());
        for (Object* n : spawn_nodes) {
            if (used.count(n)) continue;
            // A node may stay empty only because it is close to the player's start; an empty one
            // farther away means that a car was not placed.
            EXPECT_LT(distance(flat(n->position()), flat(race.PlayerCar->position())), kGridRunUp + 10) << n->name;
        }
        // Stops the allowance for empty nodes from hiding a mostly empty city. The limit is
        // rounded down: with 45 nodes it is 40, so at least 41 must be used.
        EXPECT_GT(used.size(), spawn_nodes.size() * 9 / 10);
    }
}

// ---- countdown ---------------------------------------------------------------

TEST(RaceCityCountdown, DigitsOneSecondApartThenTheCarGoesFiveSecondsIn) {
    CityRace r(mode::countdown, 2);
    principal& race = r.race();
    const double t0 = race.ahora;  // `arranco` starts with the set-up
    ScreenText* digits = race.el321->get<fx_321>()->texto->get<ScreenText>();
    PlayerCar_Script& car = r.ctl();

    std::vector<std::pair<std::string, double>> shown;
    // Negative means not released yet; the checks inside the loop and the time window at the end
    // both rely on it.
    double released = -1;
    // Six seconds cover the release at five and leave one more second in which an unexpected extra
    // text would be recorded.
    while (game_time() < t0 + 6) {
        r.world->frame();
        bool visible = digits->object().active();
        // Stores a text only when it differs from the last one stored, so each digit is entered
        // once, with the time of the first frame that shows it.
        if (visible && (shown.empty() || shown.back().first != digits->text)) shown.emplace_back(digits->text, game_time());
        if (released < 0 && race.comienza) {
            released = game_time();
            EXPECT_TRUE(car.comienza);
            EXPECT_EQ(car.backLeft->brake_torque, 0);
            EXPECT_EQ(car.backRight->brake_torque, 0);
        }
        // In the frame of the release this block is already skipped, because the time was set just
        // above. Until then the car must stay held in every frame.
        if (released < 0) {
            EXPECT_FALSE(car.comienza) << "at " << game_time() - t0;
            // The brake torque is expected only from one second on, which leaves the set-up time
            // to apply it.
            if (game_time() > t0 + 1) {
                EXPECT_EQ(car.backLeft->brake_torque, 50);  // held at the line
            }
        }
    }
    ASSERT_EQ(shown.size(), 4u);
    const char* expect[4] = {"3", "2", "1", "go"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(shown[i].first, expect[i]);
        // "3" is due at 2 s, "2" at 3 s, "1" at 4 s and "go" at 5 s. Changes are seen only at
        // frame ends, so each may come up to one frame late; the small margin absorbs rounding on
        // the early side.
        EXPECT_GE(shown[i].second - t0, 2.0 + double(i) - 1e-6) << expect[i];
        EXPECT_LT(shown[i].second - t0, 2.0 + double(i) + test::World::kFrame) << expect[i];
    }
    EXPECT_GE(released - t0, 5.0 - 1e-6);
    EXPECT_LT(released - t0, 5.0 + test::World::kFrame);
}

// ---- driving -----------------------------------------------------------------

TEST(RaceCityDriving, ThrottleShiftsUpBrakeLaysRearMarksAndSlowBrakeReverses) {
    CityRace r(mode::free_drive, 1);
    principal& race = r.race();
    ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 1.0));
    PlayerCar_Script& car = r.ctl();
    AudioSource* engine = r.player().get<AudioSource>();

    // Full throttle: gears go up one by one and the engine note climbs.
    input().inject_key_down("up");
    int top_gear = car.CurrentGear;
    float top_pitch = engine->pitch, top_speed = 0;
    std::vector<int> gears = {car.CurrentGear};
    // The condition also does the measuring: it is evaluated while the run goes on and samples
    // gear, pitch and speed. The result is ignored on purpose, because the expectations below
    // report a timeout with more detail.
    r.run_until([&] {
        if (car.CurrentGear != gears.back()) gears.push_back(car.CurrentGear);
        top_gear = std::max(top_gear, car.CurrentGear);
        top_pitch = std::max(top_pitch, engine->pitch);
        top_speed = std::max(top_speed, car.velo);
        return car.CurrentGear >= 2 && car.velo > 15;
    }, 12.0);
    EXPECT_GE(top_gear, 2) << "top speed " << top_speed;
    // Strictly rising, so a shift down during the run fails even if the top gear is reached.
    for (size_t i = 1; i < gears.size(); ++i) EXPECT_GT(gears[i], gears[i - 1]) << "gear " << i;
    EXPECT_GT(top_pitch, 0.5f);
    EXPECT_GT(car.FrontLeftWheel->motor_torque, 0);
    input().inject_key_up("up");
    r.world->frame();
    // Freno brakes at speed but reverses below 10, as the last part of this test shows, so the
    // speed must still be above that here.
    ASSERT_GT(car.velocidad, 10) << "too slow to brake";

    // Hard braking at speed: marks behind the rear wheels only, at 0.3.
    std::map<std::string, WheelAlignment_Script*> wheels;
    for (auto* w : r.player().get_all_in_children<WheelAlignment_Script>()) wheels[w->object().name] = w;
    ASSERT_EQ(wheels.size(), 4u);
    std::map<std::string, int> marks;
    std::map<std::string, int> last;
    // Starts from the current mark index of each wheel, so that marks laid before the braking are
    // not counted.
    for (auto& [name, w] : wheels) last[name] = w->lastSkidmark;
    car.Freno();
    EXPECT_EQ(car.backLeft->brake_torque, 600);
    EXPECT_TRUE(car.light_on(0));
    EXPECT_TRUE(car.light_on(1));
    for (int f = 0; f < 30; ++f) {
        r.world->frame();
        for (auto& [name, w] : wheels) {
            // A changed index that is not negative means that the wheel has just laid a new mark.
            // A change to a negative index ends a strip and counts as nothing.
            if (w->lastSkidmark != last[name] && w->lastSkidmark >= 0) {
                ++marks[name];
                // Holds as long as the sideways slip is at most 1.5 either way; a slip of 1.2, for
                // example, gives 5.76. It ties the counted marks to the braking and not to a
                // slide.
                EXPECT_LE(4 * w->CorrespondingGroundHit.sideways_slip * w->CorrespondingGroundHit.sideways_slip, 9)
                    << name << " skids sideways, not from the brake";
            }
            last[name] = w->lastSkidmark;
        }
    }
    EXPECT_GT(marks["RearLeftWheel"], 5);
    EXPECT_GT(marks["RearRightWheel"], 5);
    EXPECT_EQ(marks["FrontLeftWheel"], 0);
    EXPECT_EQ(marks["FrontRightWheel"], 0);
    // The strips drawn carry the brake intensity.
    auto* skids = r.scene().find_component<SkidMarks>();
    // The mesh is read straight afterwards, so it has to be built here by hand instead of waiting
    // for a drawn frame.
    skids->prepare(RenderContext{});
    ASSERT_NE(skids->render_mesh(), nullptr);
    for (const Color& c : skids->render_mesh()->colors()) ASSERT_NEAR(c.a, 0.3f, 1e-5f);

    // Let go and roll to a stop.
    car.QuitaFreno();
    // The brake is pressed again and held until the speed is under 0.5, which must happen within
    // 10 s.
    car.Freno();
    ASSERT_TRUE(r.run_until([&] { return car.velo < 0.5f; }, 10.0));
    car.QuitaFreno();
    r.world->frames(10);

    // Brake at walking pace: reverse with the white lights on, speed capped at −50.
    car.estoyAcelerando = false;
    // This is the precondition for the other branch of Freno: the same call that braked with 600
    // above must now select reverse.
    ASSERT_LT(car.velocidad, 10);
    car.Freno();
    EXPECT_TRUE(car.atras);
    EXPECT_TRUE(car.light_on(2));
    EXPECT_TRUE(car.light_on(3));
    EXPECT_FALSE(car.light_on(0));
    EXPECT_LT(car.FrontLeftWheel->motor_torque, 0);
    float lowest = 0;
    Vec3 from = r.player().position();
    // Ends early if the car leaves reverse by itself; the two checks after the loop then decide
    // whether it had really moved backwards.
    for (int f = 0; f < 240 && car.atras; ++f) {
        r.world->frame();
        lowest = std::min(lowest, car.velocidad);
        EXPECT_GE(car.velocidad, -50) << "frame " << f;
    }
    EXPECT_LT(lowest, -1) << "never reversed";
    // Projects the distance covered onto the car's forward axis, so that more than 1 m of real
    // backward travel is needed and not just a negative speed reading.
    EXPECT_LT(glm::dot(r.player().position() - from, r.player().forward()), -1) << "did not go backwards";
}

// ---- camera ------------------------------------------------------------------

TEST(RaceCityCamera, FollowDistanceByBodyAndToggleGuard) {
    struct Case {
        int car;
        float distance;
    };
    for (Case c : {Case{0, 5.2f}, Case{4, 5.8f}}) {
        SCOPED_TRACE("car" + std::to_string(c.car));
        CityRace r(mode::free_drive, c.car);
        principal& race = r.race();
        ASSERT_TRUE(r.run_until([&] { return race.comienza; }, 1.0));
        // Gives the follow camera a second to settle; the position checks below allow only 0.1 m.
        r.world->run(1.0);
        auto* cam = r.scene().find("Camara")->get<CamSmoothFollow>();
        auto* body = r.player().find_child("body")->get<Renderer>();
        EXPECT_EQ(body->shared_material()->name.find("nimi") != std::string::npos, c.car == 0);
        EXPECT_TRUE(cam->comienza);
        EXPECT_EQ(cam->target.get(), &r.player());
        EXPECT_FLOAT_EQ(cam->distance, c.distance);
        // Resting behind the car: the follow distance on the ground, `height` up.
        Vec3 off = cam->object().position() - r.player().position();
        EXPECT_NEAR(glm::length(flat(off)), c.distance, 0.1f);
        EXPECT_NEAR(off.y, cam->height, 0.1f);
        // A negative product means that the camera is on the rear side of the car; the distance
        // checks alone would also accept a camera in front.
        EXPECT_LT(glm::dot(flat(off), flat(r.player().forward())), 0);

        // Two toggles inside 0.1 s switch once; after the guard, the next switches back.
        cam->toggle_view();
        // Two frames are shorter than the 0.1 s guard, so the second toggle must be ignored and
        // the view stay at 1 with the body hidden.
        r.world->frames(2);
        cam->toggle_view();
        EXPECT_EQ(cam->num_camara, 1);
        EXPECT_FALSE(body->enabled());
        r.world->run(0.15);
        cam->toggle_view();
        EXPECT_EQ(cam->num_camara, 0);
        EXPECT_TRUE(body->enabled());
    }
}

// ---- police ---------------------------------------------------------------------

// Launched 2 s after "go" behind the autopilot's car, the police keeps up through
// the city's bends for most of the race, and whenever it falls more than 150 m
// back it is put behind the car again at once.
TEST(RaceCityPolice, KeepsUpWithTheAutopilotOrIsPutBackBehind) {
    CityRace r(mode::countdown, 0);
    ASSERT_TRUE(r.loaded);
    r.world->engine.add_service(std::make_unique<Autopilot>());
    r.world->engine.add_service(std::make_unique<PoliceTimer>(2.0));
    principal& race = r.race();
    // The five-second countdown and the two-second delay add up to about seven seconds, so ten
    // leave some room.
    ASSERT_TRUE(r.run_until([&] { return race.robocop.get() != nullptr; }, 10.0));
    int near = 0, far = 0, fell_back = 0, put_back = 0;
    bool was_far = false;
    // Once, left far behind on purpose: it must be back within a steering tick or two.
    const double drop_at = game_time() + 6;
    double dropped = -1, back_after = -1;
    // Ends when the player finishes, or at 200 s of game time so that a stuck autopilot cannot run
    // forever.
    while (!race.llegue && game_time() < 200) {
        auto* police = race.robocop->get<PlayerCar_Script>();
        // The drop waits for a frame in which none of these three states is active, since the
        // quick return is expected only from a police car that is steering normally.
        bool steering = !police->esperachase && !police->retrocede && !police->bol_girando;
        if (dropped < 0 && game_time() > drop_at && steering) {
            // Twice the 150 m limit, and raised by 5 m. Setting the time below makes sure that
            // this happens only once.
            race.robocop->set_position(race.PlayerCar->position() - 300.0f * race.PlayerCar->forward() + Vec3(0, 5, 0));
            dropped = game_time();
        }
        r.world->frame();
        float d = distance(race.robocop->position(), race.PlayerCar->position());
        (d <= 150 ? near : far) += 1;
        // Counts the step from near to far, not the frames spent far away, so one long absence is
        // one fall.
        if (d > 150 && !was_far) ++fell_back;
        // Counts only a jump from beyond 150 m to under 40 m within a single frame. A police car
        // that drove back would pass through the distances between and not be counted, so equal
        // totals mean that each fall ended in a put-back.
        if (was_far && d < 40) ++put_back;
        if (dropped >= 0 && back_after < 0 && d < 40) back_after = game_time() - dropped;
        was_far = d > 150;
    }
    // At 60 frames a second this is 900 frames; a shorter chase would make the share below mean
    // little.
    ASSERT_GT(near + far, 60 * 15) << "the chase lasted less than 15 s";
    EXPECT_GE(double(near) / double(near + far), 0.8) << far << " frames beyond 150 m";
    EXPECT_EQ(put_back, fell_back) << "fell back " << fell_back << " times, put back " << put_back;
    ASSERT_GE(dropped, 0);
    // Needed besides the upper limit, because the starting value of -1 for a car that never came
    // back would pass that limit.
    EXPECT_GE(back_after, 0);
    EXPECT_LT(back_after, 0.2);
}
