/*
 * Builds a small driving ground and a four-wheeled car to try the vehicle physics on. Control runs
 * one way: LabCarKeys writes the inputs into LabCarDriver each frame, the driver turns them into
 * wheel torques and steering at the fixed step, and LabCamera follows the car's resulting
 * position. make_lab_car creates colliders and wheels but no meshes, so the scene adds the visible
 * hull and the key control itself.
 */
#include "content/physics_lab.h"

#include "content/daylight.h"

#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/render/camera.h"
#include "engine/render/renderer.h"

#include <algorithm>

#include "engine/core/scene.h"
#include "engine/physics/physics.h"

namespace kel::content {

// Writes the wheels' values anew each step, so an input back at 0 releases its torque, brake or
// steering. Inputs are clamped here: a throttle of 3 still gives the default 700 per front wheel,
// not 2100.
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
        // Brakes work on all four wheels, the rear ones at 60 percent: with the defaults, 1500 in
        // front and 900 behind.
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
    // The index ties the positions, the names and the driver's slots together. The front wheels
    // must stay 0 and 1, because fixed_update drives and steers just those.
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

namespace {

// The arrow keys (or WASD, or a gamepad) drive the lab car; space brakes.
class LabCarKeys : public Behaviour {
public:
    void update() override {
        auto* d = object().get<LabCarDriver>();
        if (!d) return;
        const Input& in = input();
        d->throttle = in.axis("Vertical");
        d->steer = in.axis("Horizontal");
        d->brake = in.key("space") ? 1.0f : 0.0f;
    }
};

// A camera that trails the car from behind and above.
class LabCamera : public Behaviour {
public:
    Ref<Object> target;
    void late_update() override {
        if (!target) return;
        // Flattening the forward vector keeps the camera's height and distance the same when the
        // car pitches on the ramp.
        Vec3 back = normalized(project_on_plane(target->forward(), axis::up));
        Vec3 want = target->position() - back * 9.0f + Vec3(0, 3.5f, 0);
        // Covers a share of the remaining way each frame, about 0.07 at 60 frames a second. The
        // clamp stops a frame longer than 0.25 s from overshooting the wanted place.
        float k = clamp01(delta_time() * 4);
        object().set_position(lerp(object().position(), want, k));
        object().look_at(target->position() + Vec3(0, 1, 0));
    }
};

void show(Object& o, std::shared_ptr<Mesh> mesh, Color c, const char* name) {
    o.add<MeshFilter>(std::move(mesh));
    o.add<MeshRenderer>().set_shared_material(Material::create("Standard", c, name));
}

}  // namespace

void register_physics_lab_scene() {
    SceneRegistry::add("physics-lab", [](Scene& s) {
        add_daylight(s, "Sun", {0.6f, -0.8f, 0.4f});

        Object& ground = s.create("ground");
        ground.layer = 11;
        ground.set_position({0, -0.5f, 0});
        ground.add<BoxCollider>().size = {300, 1, 300};
        show(ground, Mesh::box({300, 1, 300}), Color(0.45f, 0.5f, 0.45f, 1), "lab ground");

        Object& ramp = s.create("ramp");
        ramp.layer = 11;
        ramp.set_position({0, 0.9f, 40});
        // Tilted by 12 degrees, one end of the 14 m slab drops by 7 times sin 12°, about 1.46, to
        // a height of -0.56. That is below the ground's top at 0, so the car meets no step there.
        ramp.set_rotation(euler(-12, 0, 0));
        ramp.add<BoxCollider>().size = {8, 0.5f, 14};
        show(ramp, Mesh::box({8, 0.5f, 14}), Color(0.7f, 0.6f, 0.35f, 1), "lab ramp");

        for (int i = 0; i < 6; ++i) {
            Object& box = s.create("box");
            box.layer = 14;
            box.set_position({-6.0f + (i % 3) * 1.2f, 0.5f + (i / 3) * 1.0f, 15});
            box.add<BoxCollider>();
            box.add<RigidBody>().set_mass(40);
            show(box, Mesh::box(Vec3(1)), Color(0.8f, 0.35f, 0.2f, 1), "lab box");
        }
        Object& car = make_lab_car(s, {0, 0.6f, 0}, Quat(1, 0, 0, 0));
        if (Object* hull = car.find_child("body_esque"))
            show(*hull, Mesh::box({1.8f, 0.8f, 4.2f}), Color(0.2f, 0.4f, 0.85f, 1), "lab car");
        car.add<LabCarKeys>();

        Object& cam = s.create("Main Camera");
        cam.tag = "MainCamera";
        cam.set_position({0, 4, -9});
        cam.add<Camera>();
        cam.add<LabCamera>().target = &car;
    });
}

}  // namespace kel::content
