// Checkpoints on a real race set-up (the race templates on a flat track), and the
// guidance arrow on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "content/race/test_track.h"
#include "engine/core/clock.h"
#include "engine/physics/physics.h"
#include "engine/platform/settings_store.h"
#include "engine/render/mesh.h"
#include "engine/render/renderer.h"
#include "game/race/checkpoints.h"
#include "game/race/principal.h"
#include "game/state/level_data.h"
#include "game/state/stored_settings.h"
#include "game/vehicles/car_controller.h"
#include "support/race_run.h"

using namespace kel;
using namespace kel::game;

namespace {

const Color kBlue{0.1875f, 0.2549f, 1.0f, 0.5f};
const Color kRed{1.0f, 0.2549f, 0.1875f, 0.5f};

// A Be the First race set up and counting down (the cars stand on the grid).
struct CheckpointRace : test::RaceRun {
    explicit CheckpointRace(int points)
        : test::RaceRun(
              mode::be_the_first,
              [points](Scene& s) { content::build_test_track(s, {.levels = 1, .points = points, .road_nodes = 6}); },
              "checkpoint-track") {
        world->run(1.0);  // set-up done, every checkpoint past its start
    }
    chekpoint& cp(int n) {
        for (Object* c : world->scene().find("chekpoints")->children())
            if (c->get<chekpoint>()->num == n) return *c->get<chekpoint>();
        throw std::runtime_error("no checkpoint " + std::to_string(n));
    }
    // The numbers of the checkpoints whose marker is showing.
    std::vector<int> shown() {
        std::vector<int> out;
        for (Object* c : world->scene().find("chekpoints")->children())
            if (c->get<Renderer>()->enabled()) out.push_back(c->get<chekpoint>()->num);
        std::sort(out.begin(), out.end());
        return out;
    }
    static Collider& collider_of(Object& car) {
        Collider* c = car.get_in_children<Collider>();
        if (!c) throw std::runtime_error("no collider on " + car.name);
        return *c;
    }
    Object& player() { return *race().PlayerCar; }
    Object& robot(int i) { return *race().robotcar[size_t(i)]; }
    Renderer& highlight() { return *player().find_child("body_1")->get<Renderer>(); }
    Color tint(int n) { return cp(n).object().get<Renderer>()->material().get_color("_TintColor"); }
    // Runs frames for `seconds`, noting whether checkpoint n ever showed colour c.
    bool flashes(int n, Color c, double seconds) {
        bool seen = false;
        double end = kel::clock().real_time + seconds;
        while (kel::clock().real_time < end) {
            world->frame();
            seen = seen || tint(n) == c;
        }
        return seen;
    }

};

}  // namespace

TEST(Checkpoint, PlayerPassesInOrderAndAlwaysSeesTheNextThree) {
    CheckpointRace r(4);
    principal& race = r.race();
    auto* arrow = race.hand->get<flecha>();
    ASSERT_EQ(race.currentCheq, 0);
    ASSERT_FALSE(race.comienza);  // still counting down: nobody drives into a gate by itself
    EXPECT_EQ(r.shown(), (std::vector<int>{0, 1, 2}));
    Color rest = r.tint(1);  // first, middle and last gates have their own colours

    // Out of order: no count, no hand-over, no flash.
    r.cp(1).on_trigger_enter(CheckpointRace::collider_of(r.player()));
    EXPECT_EQ(race.currentCheq, 0);
    EXPECT_EQ(arrow->tr.get(), race.puntos[0].get());
    EXPECT_TRUE(r.cp(1).object().child(0)->active());
    EXPECT_FALSE(r.flashes(1, kBlue, 0.3));
    EXPECT_EQ(r.tint(1), rest);

    // In order: count, hand-over to the next target, reset points, blue flash,
    // and once it is over the next three show.
    auto* car = r.player().get<PlayerCar_Script>();
    const struct {
        int passed;
        std::vector<int> shown_after;
    } steps[] = {{0, {1, 2, 3}}, {1, {2, 3}}, {2, {3}}};
    for (const auto& s : steps) {
        chekpoint& cp = r.cp(s.passed);
        rest = r.tint(s.passed);
        cp.on_trigger_enter(CheckpointRace::collider_of(r.player()));
        EXPECT_EQ(race.currentCheq, s.passed + 1);
        EXPECT_EQ(arrow->tr.get(), race.puntos[size_t(s.passed + 1)].get()) << "siguiente moves the target";
        EXPECT_EQ(car->punto, race.puntos[size_t(s.passed + 1)]->position());
        EXPECT_EQ(car->lastpunto, cp.object().position() + Vec3(0, 2, 0));
        EXPECT_FALSE(cp.object().child(0)->active());
        EXPECT_TRUE(r.highlight().enabled());
        EXPECT_TRUE(r.flashes(s.passed, kBlue, 1.0)) << s.passed;
        EXPECT_EQ(r.tint(s.passed), rest) << "the flash restores the marker colour";
        EXPECT_FALSE(r.highlight().enabled());
        EXPECT_EQ(r.shown(), s.shown_after) << "after " << s.passed;
        // Entering a passed checkpoint again counts nothing.
        cp.on_trigger_enter(CheckpointRace::collider_of(r.player()));
        EXPECT_EQ(race.currentCheq, s.passed + 1);
    }
}

TEST(Checkpoint, OpponentsFlashRedOnlyAtTheCheckpointTheyHeadFor) {
    CheckpointRace r(4);
    principal& race = r.race();
    Object& robot = r.robot(0);
    ASSERT_EQ(robot.tag, "Robot");
    auto* car = robot.get<PlayerCar_Script>();
    ASSERT_EQ(car->currentWaypoint, 0);
    car->lastpunto = Vec3(-1);

    // Heading elsewhere: nothing.
    r.cp(1).on_trigger_enter(CheckpointRace::collider_of(robot));
    EXPECT_EQ(car->currentWaypoint, 0);
    EXPECT_EQ(car->lastpunto, Vec3(-1));
    EXPECT_FALSE(r.flashes(1, kRed, 0.4));

    r.cp(0).on_trigger_enter(CheckpointRace::collider_of(robot));
    EXPECT_EQ(car->currentWaypoint, 1) << "cruzarobot sends it on";
    EXPECT_EQ(car->lastpunto, r.cp(0).object().position() + Vec3(0, 2, 0));
    EXPECT_EQ(race.currentCheq, 0) << "the player's count is the player's";
    EXPECT_TRUE(r.flashes(0, kRed, 0.6));
    EXPECT_FALSE(r.flashes(0, kBlue, 0.01));
    EXPECT_EQ(r.shown(), (std::vector<int>{0, 1, 2})) << "a red flash leaves the marker showing";

    // The checkpoint it has already passed: nothing.
    r.cp(0).on_trigger_enter(CheckpointRace::collider_of(robot));
    EXPECT_EQ(car->currentWaypoint, 1);
    EXPECT_FALSE(r.flashes(0, kRed, 0.6));
}

TEST(Checkpoint, ARouteOfTwoShowsBothAndTheLastEndsTheRace) {
    CheckpointRace r(2);
    principal& race = r.race();
    EXPECT_EQ(r.shown(), (std::vector<int>{0, 1}));
    r.cp(0).on_trigger_enter(CheckpointRace::collider_of(r.player()));
    r.world->run(1.0);
    EXPECT_EQ(r.shown(), (std::vector<int>{1})) << "nothing left to reveal";
    EXPECT_FALSE(race.llegue);
    r.cp(1).on_trigger_enter(CheckpointRace::collider_of(r.player()));
    EXPECT_EQ(race.currentCheq, 2);
    EXPECT_TRUE(race.llegue) << "siguiente ends the race at the last checkpoint";
    EXPECT_TRUE(r.flashes(1, kBlue, 1.0)) << "the blue flash still runs";
    EXPECT_TRUE(r.shown().empty());
}

TEST(Checkpoint, TheCarDrivenThroughTheGateCounts) {
    CheckpointRace r(4);
    principal& race = r.race();
    // Carry the player's car through the first gate with the physics running.
    auto* body = r.player().get<RigidBody>();
    ASSERT_NE(body, nullptr);
    body->set_kinematic(true);
    Vec3 gate = r.cp(0).object().position();
    for (int i = 0; i < 40 && race.currentCheq == 0; ++i) {
        body->move_position(gate + Vec3(0, 1, -20.0f + float(i)));
        r.world->frame();
    }
    EXPECT_EQ(race.currentCheq, 1);
}

// ---- the arrow -------------------------------------------------------------------

TEST(Arrow, TurnsRedWhenTheCarFacesMoreThan135DegreesAway) {
    flecha* arrow = nullptr;
    Object* car = nullptr;
    test::World w([&](Scene& s) {
        Object& holder = s.create("flecha_sostenedor");
        holder.add<MeshFilter>(Mesh::box({1, 1, 1}));
        holder.add<MeshRenderer>().set_shared_material(Material::create("Standard", Color(1, 1, 1, 1), "arrow"));
        arrow = &holder.add<flecha>();
        car = &s.create("PlayerCar");
        Object& target = s.create("target");
        target.set_position({0, 4, 1000});  // straight ahead of the arrow: looking at it keeps it turned north
        arrow->tr = &target;
    });
    arrow->arranca();
    ASSERT_EQ(arrow->carro.get(), car);
    const struct {
        float away;
        Color expected;
    } cases[] = {{0, {0, 1, 0, 1}}, {135, {0, 1, 0, 1}}, {140, {1, 0, 0, 1}}, {180, {1, 0, 0, 1}}, {-140, {1, 0, 0, 1}}};
    for (const auto& c : cases) {
        car->set_rotation(euler(0, c.away, 0));
        w.frames(3);  // a physics step or two
        EXPECT_EQ(arrow->object().get<Renderer>()->material().get_color("_Color"), c.expected) << c.away << "°";
        EXPECT_EQ(arrow->object().position(), Vec3(0, 4, 0));
    }
}
