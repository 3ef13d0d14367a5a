/*
 * Provides the scene builders, stepping and event recording that the physics tests share. A
 * PhysicsLab takes a callback that fills its scene, for example with ground_box, dynamic_box or
 * make_car, and then advances the world in frames of kStep. During those steps a Recorder added to
 * an object collects the events it is sent, for the test to read afterwards. The builders hand out
 * references or raw pointers into the scene, so these must not be used after the lab is gone.
 */
#pragma once
// Headless worlds with real Bullet: one physics step per frame.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/physics/physics.h"
#include "support/world.h"

namespace kel::test {

constexpr double kStep = 0.02;

struct PhysicsLab {
    explicit PhysicsLab(std::function<void(Scene&)> build) : world(std::move(build), "physics-test") {}
    Scene& scene() { return world.scene(); }
    PhysicsWorld& physics() { return scene().service<PhysicsWorld>(); }
    void steps(int n) {
        for (int i = 0; i < n; ++i) world.frame(kStep);
    }
    // Rounds because a quotient such as 0.2 / 0.02 may come out just under 10, and a plain cast
    // would then drop a step.
    void seconds(double s) { steps(static_cast<int>(std::lround(s / kStep))); }
    World world;
};

// A static box whose top face is at `top`.
inline Object& ground_box(Scene& s, Vec3 top = {0, 0, 0}, Vec3 size = {400, 1, 400}, int layer = 11,
                          std::string name = "ground") {
    Object& g = s.create(std::move(name));
    // The default, 11, is the layer that ray tests select with mask 2048, which is 1 << 11.
    g.layer = layer;
    // Objects are placed by their centre, so the default box of height 1 goes to y = -0.5.
    g.set_position(top - Vec3(0, size.y * 0.5f, 0));
    g.add<BoxCollider>().size = size;
    return g;
}

// pos is the box's centre: a box of height 1 rests on ground at 0 when its y is 0.5.
inline Object& dynamic_box(Scene& s, std::string name, Vec3 pos, Vec3 size = {1, 1, 1}, float mass = 1) {
    Object& o = s.create(std::move(name));
    o.set_position(pos);
    o.add<BoxCollider>().size = size;
    o.add<RigidBody>().set_mass(mass);
    return o;
}

// Records every physics event it receives, as text and as copies.
class Recorder : public Behaviour {
public:
    struct Entry {
        std::string what;   // "trigger_enter", "enter", "stay", …
        std::string other;  // other object's name
        // Left at its default for trigger events, which bring only a collider.
        Collision collision;
    };
    std::vector<Entry> log;

    // Compares whole strings, so counting "enter" does not include "trigger_enter".
    int count(const std::string& what) const {
        int n = 0;
        for (const auto& e : log) n += e.what == what;
        return n;
    }
    void on_trigger_enter(Collider& c) override { log.push_back({"trigger_enter", c.object().name, {}}); }
    void on_trigger_exit(Collider& c) override { log.push_back({"trigger_exit", c.object().name, {}}); }
    void on_collision_enter(const Collision& c) override { add("enter", c); }
    void on_collision_stay(const Collision& c) override { add("stay", c); }
    void on_collision_exit(const Collision& c) override { add("exit", c); }

private:
    // A collision without an object is logged under an empty name instead of dereferencing null.
    void add(const char* what, const Collision& c) { log.push_back({what, c.object ? c.object->name : "", c}); }
};

// A four-wheeled car shaped like the game's: the body box, and the wheels
// under a "WheelColliders" child; front wheels 0 and 1, rear 2 and 3.
struct Car {
    Object* root = nullptr;
    RigidBody* body = nullptr;
    WheelCollider* wheel[4] = {};
    float radius = 0.35f;

    void motor(float front) {
        wheel[0]->motor_torque = wheel[1]->motor_torque = front;
    }
    // Sets all four wheels: a call with one argument also clears the front brakes, since front
    // defaults to 0.
    void brake(float rear, float front = 0) {
        wheel[2]->brake_torque = wheel[3]->brake_torque = rear;
        wheel[0]->brake_torque = wheel[1]->brake_torque = front;
    }
    void steer(float degrees) { wheel[0]->steer_angle = wheel[1]->steer_angle = degrees; }
    // Projects the velocity on the car's forward axis, so it is negative in reverse and sideways
    // sliding does not count.
    float forward_speed() const { return glm::dot(body->velocity(), root->forward()); }
};

inline Car make_car(Scene& s, Vec3 pos, Quat rot = Quat(1, 0, 0, 0), float mass = 1200) {
    Car car;
    Object& root = s.create("car");
    root.layer = 10;
    root.set_position_and_rotation(pos, rot);
    car.root = &root;
    car.body = &root.add<RigidBody>();
    car.body->set_mass(mass);
    Object& hull = s.create("body_esque", &root);
    hull.layer = 10;
    hull.set_local_position({0, 0.55f, 0});
    hull.add<BoxCollider>().size = {1.8f, 0.8f, 4.2f};
    // The game lowers the centre of mass well below the car for stability.
    car.body->set_center_of_mass({0, -1.5f, -0.15f});
    Object& holder = s.create("WheelColliders", &root);
    // The order must match the indices Car uses: motor and steer act on 0 and 1, and brake takes 2
    // and 3 as the rear.
    const Vec3 at[4] = {{-0.8f, 0.1f, 1.35f}, {0.8f, 0.1f, 1.35f}, {-0.8f, 0.1f, -1.35f}, {0.8f, 0.1f, -1.35f}};
    const char* names[4] = {"FrontLeft", "FrontRight", "RearLeft", "RearRight"};
    for (int i = 0; i < 4; ++i) {
        Object& w = s.create(names[i], &holder);
        w.set_local_position(at[i]);
        WheelCollider& wc = w.add<WheelCollider>();
        // Copied once; changing car.radius later does not reach the wheels.
        wc.radius = car.radius;
        wc.mass = 20;
        wc.suspension_distance = 0.3f;
        car.wheel[i] = &wc;
    }
    return car;
}

inline bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace kel::test
