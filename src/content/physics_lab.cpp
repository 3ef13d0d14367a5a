#include "content/physics_lab.h"

#include <algorithm>

#include "engine/core/scene.h"
#include "engine/physics/physics.h"

namespace kel::content {

void LabCarDriver::fixed_update() {
    float t = std::clamp(throttle, -1.0f, 1.0f);
    float b = std::clamp(brake, 0.0f, 1.0f);
    for (int i = 0; i < 4; ++i) {
        WheelCollider* w = wheels[i];
        if (!w) continue;
        if (i < 2) {
            w->motor_torque = t * motor_torque;
            w->steer_angle = std::clamp(steer, -1.0f, 1.0f) * max_steer;
        }
        w->brake_torque = b * brake_torque * (i < 2 ? 1.0f : 0.6f);
    }
}

Object& make_lab_car(Scene& s, Vec3 position, Quat rotation) {
    Object& car = s.create("LabCar");
    car.layer = 10;
    car.set_position_and_rotation(position, rotation);
    RigidBody& rb = car.add<RigidBody>();
    rb.set_mass(1200);
    rb.angular_drag = 0.1f;
    // Low centre of mass: the car leans into turns and does not roll over.
    rb.set_center_of_mass({0, -1.5f, -0.15f});
    Object& hull = s.create("body_esque", &car);
    hull.layer = 10;
    hull.set_local_position({0, 0.55f, 0});
    hull.add<BoxCollider>().size = {1.8f, 0.8f, 4.2f};
    Object& cabin = s.create("cabin_esque", &car);
    cabin.layer = 10;
    cabin.set_local_position({0, 1.2f, -0.3f});
    cabin.add<BoxCollider>().size = {1.6f, 0.5f, 2.0f};

    auto& driver = car.add<LabCarDriver>();
    Object& holder = s.create("WheelColliders", &car);
    const Vec3 at[4] = {{-0.8f, 0.1f, 1.35f}, {0.8f, 0.1f, 1.35f}, {-0.8f, 0.1f, -1.35f}, {0.8f, 0.1f, -1.35f}};
    const char* names[4] = {"FrontLeft", "FrontRight", "RearLeft", "RearRight"};
    for (int i = 0; i < 4; ++i) {
        Object& w = s.create(names[i], &holder);
        w.set_local_position(at[i]);
        WheelCollider& wc = w.add<WheelCollider>();
        wc.radius = 0.35f;
        wc.mass = 20;
        wc.suspension_distance = 0.3f;
        // Rear tyres let go a little earlier: the car can be slid into a drift.
        if (i >= 2) wc.sideways_friction = {0.3f, 1.0f, 1.5f, 0.7f, 0.95f};
        driver.wheels[i] = &wc;
    }
    return car;
}

void register_physics_lab_scene() {
    SceneRegistry::add("physics-lab", [](Scene& s) {
        Object& ground = s.create("ground");
        ground.layer = 11;
        ground.set_position({0, -0.5f, 0});
        ground.add<BoxCollider>().size = {300, 1, 300};

        Object& ramp = s.create("ramp");
        ramp.layer = 11;
        ramp.set_position({0, 0.9f, 40});
        ramp.set_rotation(euler(-12, 0, 0));
        ramp.add<BoxCollider>().size = {8, 0.5f, 14};

        for (int i = 0; i < 6; ++i) {
            Object& box = s.create("box");
            box.layer = 14;
            box.set_position({-6.0f + (i % 3) * 1.2f, 0.5f + (i / 3) * 1.0f, 15});
            box.add<BoxCollider>();
            box.add<RigidBody>().set_mass(40);
        }
        make_lab_car(s, {0, 0.6f, 0}, Quat(1, 0, 0, 0));
    });
}

}  // namespace kel::content
