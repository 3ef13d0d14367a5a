// Putting a car back on the road (free-drive reset points, the last checkpoint,
// the water) and stopping it at the finish.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/camera/cam_smooth_follow.h"
#include "car_fixture.h"

using namespace kel;
using namespace kel::game;
using kel::test::CarFixture;

namespace {
// Reset points below "tr", placed relative to the car's start at (0, 1, 0).
auto reset_points(std::vector<Vec3> at) {
    // at is captured by value because the callback is run after this function has returned.
    return [at](Scene& s) {
        Object* tr = s.find("tr");
        for (size_t i = 0; i < at.size(); ++i) s.create("tr_" + std::to_string(i), tr).set_position(at[i]);
    };
}
Vec3 velocity(PlayerCar_Script& c) { return c.object().get<RigidBody>()->velocity(); }
}  // namespace

TEST(CarRecovery, FreeDriveResetTakesTheNearestPointCountedInWholeMetres) {
    struct Case {
        const char* what;
        std::vector<Vec3> points;
        Vec3 expected;
    } cases[] = {
        // 12.7 m sets the limit to 12; 12.4 m does not beat it.
        {"the earlier of 12.7 and 12.4 m", {{12.7f, 0, 0}, {0, 0, 12.4f}, {30, 0, 0}}, {12.7f, 1.6f, 0}},
        {"a clear winner", {{40, 0, 0}, {0, 5, -8}}, {0, 6.6f, -8}},
        {"nothing within 5000 m", {{6000, 0, 0}}, {0, 1.6f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CarFixture f(false, reset_points(c.points));
        Object& car = f.ctl->object();
        // The fixture has already run 0.6 s, so the car is put back to make the distances exact.
        // From here the first point is about 12.74 m away and the second about 12.44 m; 12.44 is
        // not below the whole-metre limit of 12, so the first is kept.
        car.set_position({0, 1, 0});
        car.set_euler_angles({20, 70, 15});
        f.ctl->resetea_player();
        // The car lands 1.6 m above the chosen point, so a point at height 5 gives 6.6. With no
        // point in reach it ends 1.6 m above the origin, not above its old height.
        EXPECT_NEAR(distance(car.position(), c.expected), 0, 1e-3);
        Vec3 e = car.euler_angles();
        EXPECT_NEAR(e.y, 70, 0.01) << "heading kept";
        EXPECT_NEAR(std::fmod(e.x + 360, 360), 0, 0.01);
        EXPECT_NEAR(std::fmod(e.z + 360, 360), 0, 0.01);
        EXPECT_NEAR(distance(velocity(*f.ctl), Vec3(1, 0, 0)), 0, 1e-4) << "moving at 1 m/s along x, not at rest";
    }
}

TEST(CarRecovery, RaceResetGoesBackToTheLastCheckpointFacingTheNext) {
    CarFixture f;
    auto* c = f.ctl;
    c->EsCarrera = true;
    // The next checkpoint lies 50 m further along z, so facing it means a forward vector close to
    // +z.
    c->lastpunto = {50, 2, 50};
    c->punto = {50, 2, 100};
    c->resetea_player();
    f.world.frame();
    Object& car = c->object();
    Vec3 off = car.position() - Vec3(50, 2.5f, 50);
    EXPECT_LE(std::abs(off.x), 2.01f) << "up to 2 m to either side";
    EXPECT_NEAR(off.z, 0, 0.05);
    EXPECT_GT(car.forward().z, 0.99f) << "facing the next checkpoint";
    // The fixture creates "bcar", so an empty result here stands for the object being inactive.
    EXPECT_FALSE(f.world.scene().find("bcar")) << "the reset prompt is hidden";
}

TEST(CarRecovery, WaterResetsTheCarAfterItHasSunk) {
    struct Case {
        bool robot;
        // Seconds after the fall. The position is checked 0.02 s before the first and 0.02 s after
        // the second: at 0.98 and 2.62 for the player, at 1.93 and 2.07 for an opponent.
        double not_before, by;
    } cases[] = {{false, 1.0, 2.6}, {true, 1.95, 2.05}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.robot ? "opponent" : "player");
        CarFixture f(k.robot, reset_points({{0, 0, 300}}));
        f.world.scene().find("Camara")->add<CamSmoothFollow>();
        auto* c = f.ctl;
        c->micamara = f.world.scene().find("Camara");
        auto* cam = c->micamara->get<CamSmoothFollow>();
        cam->target = &c->object();
        // The checkpoint and the reset point both lie at z = 300, far from the fall at z = 0, so z
        // alone tells whether the car has been put back.
        c->lastpunto = {0, 2, 300};
        c->punto = {0, 2, 400};
        c->object().set_position({0, -3, 0});  // under water
        c->cayo_al_agua();
        f.world.run(k.not_before - 0.02);
        EXPECT_LT(c->object().position().z, 100) << "still sinking";
        if (!k.robot) {
            EXPECT_FALSE(cam->target) << "the camera stays where it is";
        }
        f.world.run(k.by - k.not_before + 0.04);
        EXPECT_GT(c->object().position().z, 290) << "back on the road";
        // The player's camera lost its target during the sinking and must have it again; for an
        // opponent it must simply still be there.
        EXPECT_EQ(cam->target.get(), &c->object());
    }
}

TEST(CarRecovery, FinishStopsTheCarOnce) {
    CarFixture f;
    auto* c = f.ctl;
    c->termine();
    EXPECT_TRUE(c->llegue);
    EXPECT_EQ(c->backLeft->brake_torque, 600);
    EXPECT_EQ(c->FrontLeftWheel->motor_torque, 0);
    EXPECT_TRUE(c->light_on(0) && c->light_on(1));
    // Released by hand so that a second termine that acted would show up as 600 again.
    c->backLeft->brake_torque = 0;
    c->termine();
    EXPECT_EQ(c->backLeft->brake_torque, 0) << "a second finish does nothing";
    // Time passing must not bring the brake back either.
    f.world.run(2.1);
    EXPECT_EQ(c->backLeft->brake_torque, 0) << "this class keeps no final brake hold";
}
