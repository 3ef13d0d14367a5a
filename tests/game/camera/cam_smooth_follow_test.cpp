#include <gtest/gtest.h>

#include <string>

#include "content/templates/mesh_kit.h"
#include "content/templates/templates.h"
#include "engine/input/input.h"
#include "engine/physics/collider.h"
#include "engine/render/camera.h"
#include "engine/render/material.h"
#include "engine/render/renderer.h"
#include "game/camera/cam_smooth_follow.h"
#include "game/state/shared_state.h"
#include "game/vehicles/car_controller.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;
namespace kit = kel::content::kit;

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

// A race car backed up against a wall, the real chase camera following: the
// camera pulls in for the wall but its near plane never ends a frame in the car's
// own body, and once the car drives off the pull-in lets go again.
TEST(ChaseCamera, BackedAgainstAWallPullsInClearOfTheCarAndLetsGo) {
    for (const std::string& tpl : content::race_car_templates()) {
        SCOPED_TRACE(tpl);
        Object* car = nullptr;
        test::World w([&](Scene& s) {
            Object& ground = s.create("ground");
            ground.layer = content::layers::ground;
            ground.add<BoxCollider>().size = {200, 1, 200};
            ground.set_position({0, -0.5f, 0});
            Object& wall = s.create("wall");
            wall.layer = 13;  // buildings
            wall.add<BoxCollider>().size = {30, 6, 1};
            wall.set_position({0, 3, -6});
            content::build_chase_camera(s);
            s.create("bcar");
            s.create("tr");
            car = s.instantiate(tpl, {0, 1, 0}, quat_identity());
        });
        home_static::reset_to_process_start();
        home_static::sound_fx = false;
        input().reset();
        w.run(1.0);
        auto* ctl = car->get<PlayerCar_Script>();
        ctl->EsCarrera = false;
        ctl->arranca();
        const Object* cam = w.scene().find("Camara");
        const auto* follow = cam->get<CamSmoothFollow>();
        const Renderer* body = car->find_child("body")->get<Renderer>();
        const Bounds box = body->render_mesh()->bounds();
        // How far the near plane reaches from the camera: to its corners.
        const Camera* lens = cam->get<Camera>();
        const float reach = distance(lens->screen_to_world_point({0, 0, lens->near_clip}), cam->position());
        float closest = 1e9f;
        auto watch = [&](double seconds) {
            for (int i = 0; i < int(seconds * 60); ++i) {
                w.frame();
                // Distance from the camera to the body's box, in the body's own axes.
                Vec3 p = glm::inverse(body->render_matrix()) * Vec4(cam->position(), 1);
                Vec3 d = glm::max(glm::abs(p - box.center) - box.extents, Vec3(0));
                closest = std::min(closest, glm::length(d));
            }
        };
        input().inject_key_down("down");  // reverse into the wall and keep pushing
        watch(6);
        input().inject_key_up("down");
        watch(3);
        EXPECT_GT(follow->distanceOffset, 2.0f) << "no pull-in for the wall behind";
        input().inject_key_down("up");  // and away
        watch(3);
        EXPECT_LT(follow->distanceOffset, 0.1f) << "the pull-in held on with no wall behind";
        EXPECT_GT(closest, reach) << "the camera's near plane cut into the car";
        input().reset();
    }
}

// Wherever the follow puts the camera, it leaves the body the shortest way that
// does not take it through a wall: out past the tail if nothing stands there.
TEST(ChaseCamera, StepsOutOfTheBodyWithoutCrossingAWall) {
    for (const bool wall_at_tail : {false, true}) {
        SCOPED_TRACE(wall_at_tail ? "wall at the tail" : "open behind");
        CamSmoothFollow* cam = nullptr;
        Object* car = nullptr;
        test::World w([&, wall_at_tail](Scene& s) {
            car = &s.create("PlayerCar");
            car->set_position({0, 1, 0});
            kit::MeshBuilder b;
            b.box({0, 0.2f, 0}, {2, 1.4f, 4});  // top 0.9 above the car, tail 2 behind it
            Object& body = s.create("body", car);
            body.add<MeshFilter>(b.build("shell"));
            body.add<MeshRenderer>();
            if (wall_at_tail) {
                Object& wall = s.create("wall");
                wall.layer = 13;
                wall.add<BoxCollider>().size = {20, 6, 0.2f};
                wall.set_position({0, 3, -2.3f});
            }
            cam = content::build_chase_camera(s).get<CamSmoothFollow>();
            cam->target = car;
        });
        home_static::reset_to_process_start();
        cam->arranca();
        cam->distance = 1.5f;  // wants to sit in the car, at its middle height
        cam->height = 0.3f;
        for (int i = 0; i < 60; ++i) {
            w.frame();
            Vec3 p = cam->object().position() - car->position();
            ASSERT_FALSE(std::abs(p.x) < 1.4f && p.y > -0.9f && p.y < 1.3f && p.z > -2.4f && p.z < 2.4f)
                << "in the body at frame " << i << ": " << p.x << " " << p.y << " " << p.z;
            if (wall_at_tail) {
                ASSERT_GT(p.z, -2.2f) << "through the wall at frame " << i;
            }
        }
        if (!wall_at_tail) {
            EXPECT_LT(cam->object().position().z, -2.4f) << "not out past the tail";
        }
    }
}
