/*
 * Builds a small world around one drivable car and hands the test its controller in ctl. The scene
 * callback makes the ground, the looked-up objects and the car; the constructor then resets the
 * shared statics and input and runs 0.6 s, so a test begins after the start sequence. Input is
 * process-wide, so it is reset again on destruction.
 */
#pragma once
// A race car on flat ground, with the scene objects its start looks up.
#include <functional>
#include <string>

#include "engine/input/input.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/wheel_collider.h"
#include "engine/render/renderer.h"
#include "game/state/shared_state.h"
#include "game/vehicles/car_controller.h"
#include "support/world.h"

namespace kel::test {

struct CarFixture {
    // extra runs last in the scene callback, so it can find the objects made here, such as "tr".
    explicit CarFixture(bool robot = false, std::function<void(Scene&)> extra = {})
        : world([this, robot, extra](Scene& s) {
              Object& ground = s.create("ground");
              ground.layer = 11;
              ground.add<BoxCollider>().size = {400, 1, 400};
              // The box is 1 m high, so its centre at -0.5 puts the surface at y = 0.
              ground.set_position({0, -0.5f, 0});
              s.create("Camara");
              s.create("bcar");
              s.create("tr");

              Object& car = s.create("car");
              car.set_position({0, 1, 0});
              car.layer = 10;
              car.add<RigidBody>().set_mass(1200);
              car.add<BoxCollider>().size = {1.8f, 0.6f, 4};
              Object& wheels = s.create("WheelColliders", &car);
              WheelCollider* w[4];
              // Front left, front right, back left, back right: the order in which w is handed to
              // ctl below.
              const Vec3 at[4] = {{-0.8f, 0, 1.3f}, {0.8f, 0, 1.3f}, {-0.8f, 0, -1.3f}, {0.8f, 0, -1.3f}};
              for (int i = 0; i < 4; ++i) {
                  Object& wo = s.create("w" + std::to_string(i), &wheels);
                  wo.set_local_position(at[i]);
                  w[i] = &wo.add<WheelCollider>();
                  w[i]->radius = 0.35f;
                  // The wheels look for layer 11 alone, the ground's. The car is on layer 10, so
                  // they do not stand on its own box.
                  w[i]->layer_mask = 1u << 11;
              }
              s.create("body", &car).add<MeshRenderer>();
              s.create("pos_camara", &car);
              s.create("pos_cam_flecha", &car);
              ctl = &car.add<game::PlayerCar_Script>();
              ctl->FrontLeftWheel = w[0];
              ctl->FrontRightWheel = w[1];
              ctl->backLeft = w[2];
              ctl->backRight = w[3];
              ctl->GearRatio = {4.0f, 2.5f, 1.8f, 1.3f};
              ctl->EsCarrera = false;
              ctl->Es_Robot = robot;
              for (int i = 0; i < 7; ++i) {
                  Object& l = s.create("light" + std::to_string(i), &car);
                  l.add<MeshRenderer>();
                  ctl->luces_freno.push_back(&l);
              }
              if (extra) extra(s);
          }) {
        game::home_static::reset_to_process_start();
        game::home_static::sound_fx = false;
        input().reset();
        world.run(0.6);  // through the start sequence
    }
    ~CarFixture() { input().reset(); }

    // Must stay declared before world. Members initialise in declaration order, so after world
    // this nullptr would wipe out a pointer set while the scene was being built.
    game::PlayerCar_Script* ctl = nullptr;
    World world;
};

}  // namespace kel::test
