#include <gtest/gtest.h>

#include "engine/render/material.h"
#include "engine/render/renderer.h"
#include "game/camera/cam_smooth_follow.h"
#include "game/state/shared_state.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {
struct CameraFixture {
    explicit CameraFixture(const char* body_material)
        : world([this, body_material](Scene& s) {
              Object& car = s.create("PlayerCar");
              car.add<MeshRenderer>();
              Object& body = s.create("body", &car);
              body.add<MeshRenderer>().set_shared_material(Material::create("Standard", body_material));
              s.create("torch_light", &car);
              s.create("torch_light2", &car);
              s.create("pos_camara", &car).set_local_position({0, 1, 0.5f});
              cam = &s.create("Camara").add<CamSmoothFollow>();
              cam->target = &car;
              cam->target_pos = car.find_child("pos_camara");
          }) {
        home_static::reset_to_process_start();
        world.frame();
    }
    Renderer* body() { return cam->target->find_child("body")->get<Renderer>(); }
    CamSmoothFollow* cam = nullptr;
    test::World world;
};
}  // namespace

TEST(ChaseCamera, DistanceDependsOnTheBodyMaterial) {
    CameraFixture nimi("minimi body");
    nimi.cam->arranca();
    EXPECT_FLOAT_EQ(nimi.cam->distance, 5.2f);
    CameraFixture other("coupe body");
    other.cam->arranca();
    EXPECT_FLOAT_EQ(other.cam->distance, 5.8f);
}

TEST(ChaseCamera, ViewToggleIsGuardedAndHidesTheBodyInFirstPerson) {
    CameraFixture f("body");
    f.cam->arranca();
    f.cam->toggle_view();
    f.cam->toggle_view();  // within 0.1 s: ignored
    EXPECT_EQ(f.cam->num_camara, 1);
    EXPECT_FALSE(f.body()->enabled());
    EXPECT_FALSE(f.cam->target->get<Renderer>()->enabled());
    f.world.run(0.2);
    f.cam->toggle_view();
    EXPECT_EQ(f.cam->num_camara, 0);
    EXPECT_TRUE(f.body()->enabled());
    EXPECT_FALSE(f.cam->target->get<Renderer>()->enabled());  // the car's own renderer stays off
    // Night: the headlight cone follows the view.
    EXPECT_TRUE(f.cam->target->find_child("torch_light")->active());
    EXPECT_FALSE(f.cam->target->find_child("torch_light2")->active());
}

TEST(ChaseCamera, FollowsBehindAndAboveTheCar) {
    CameraFixture f("body");
    f.cam->target->set_position({10, 0, 10});
    f.cam->arranca();
    f.world.run(3.0);
    Vec3 cam = f.cam->object().position();
    EXPECT_NEAR(cam.x, 10, 0.1);
    EXPECT_NEAR(cam.z, 10 - 5.8, 0.2);  // behind along the car's heading (+Z)
    EXPECT_NEAR(cam.y, 1.85, 0.05);
    EXPECT_GT(f.cam->object().forward().z, 0.9f);
    f.cam->pantallas = false;
    f.cam->num_camara = 1;
    f.world.frame();
    EXPECT_NEAR(distance(f.cam->object().position(), {10, 1, 10.5f}), 0, 1e-4);
}
