#include "game/camera/cam_smooth_follow.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/scene.h"
#include "engine/input/input.h"
#include "engine/physics/world.h"
#include "engine/render/camera.h"
#include "engine/render/renderer.h"
#include "game/state/shared_state.h"

namespace kel::game {

namespace {
constexpr uint32_t kWallMask = (1u << 11) | (1u << 13);
// Without a camera component: the reach of a 0.3 m near plane at 60° and 16:9.
constexpr float kDefaultNearReach = 0.46f;

void enable_renderer(Object* o, bool on) {
    if (!o) return;
    if (auto* r = o->get<Renderer>()) r->set_enabled(on);
}
void activate(Object* o, bool on) {
    if (o) o->set_active(on);
}
}  // namespace

void CamSmoothFollow::describe_methods(MethodTable& t) {
    t.add("arranca", &CamSmoothFollow::arranca);
    t.add("cam", &CamSmoothFollow::toggle_view);
    t.add("resetea_player", &CamSmoothFollow::resetea_player);
}

void CamSmoothFollow::start() {
    pantallas = home_static::auto_rotate;
    audio().set_volume(1);
}

// The headlight cones and body follow the view: the third-person view shows the
// body and the outer cone, the first-person view hides the body.
void CamSmoothFollow::show_view(int view) {
    Object* car = target.get();
    if (!car) return;
    Object* body = car->find_child("body");
    if (flecha2) flecha2->send(view == 0 ? "foo2" : "foo");
    if (view == 0) {
        enable_renderer(body, true);
    } else {
        enable_renderer(car, false);
        enable_renderer(body, false);
    }
    if (home_static::denoche) {
        activate(car->find_child("torch_light"), view == 0);
        activate(car->find_child("torch_light2"), view == 1);
    }
}

void CamSmoothFollow::arranca() {
    comienza = true;
    Object* car = target.get();
    if (!car) return;
    if (!home_static::denoche) {
        activate(car->find_child("torch_light"), false);
        activate(car->find_child("torch_light2"), false);
    }
    Object* body = car->find_child("body");
    Renderer* r = body ? body->get<Renderer>() : nullptr;
    auto mat = r ? r->shared_material() : nullptr;
    distance = (mat && mat->name.find("nimi") != std::string::npos) ? 5.2f : 5.8f;
    if (num_camara == 0 || num_camara == 1) show_view(num_camara);
}

void CamSmoothFollow::toggle_view() { start_sequence("cam", cam()); }

Sequence CamSmoothFollow::cam() {
    if (block) co_return;
    block = true;
    num_camara = num_camara + 1 > 1 ? 0 : num_camara + 1;
    show_view(num_camara);
    co_await wait_seconds(0.1);
    block = false;
}

void CamSmoothFollow::resetea_player() {
    if (target) target->send("resetea_player");
}

void CamSmoothFollow::late_update() {
    if (!comienza) return;
    float dt = delta_time();
    if (num_camara == 0) {
        if (target) third_person(dt);
    } else if (num_camara == 1) {
        first_person(dt);
    }
}

void CamSmoothFollow::third_person(float dt) {
    Object& me = object();
    Object* car = target.get();
    Vec3 car_pos = car->position();
    Vec3 cam_euler = me.euler_angles();
    wantedRotationAngle = car->euler_angles().y;
    float yaw = lerp_angle(cam_euler.y, wantedRotationAngle, float(rotationDamping) * dt);
    float h = lerp(me.position().y, car_pos.y + height, heightDamping * dt);
    float tilt_target = pantallas ? input().acceleration().x * -90.0f : 0.0f;
    float roll = lerp_angle(cam_euler.z, tilt_target, dt * 4);

    Vec3 p = car_pos - (euler(0, yaw, 0) * axis::forward) * distance;
    // Level, straight back from the car: pulled in low, the camera looks up at the car,
    // and a ray opposite its view would find the road and hold the pull-in for good.
    bool wall = false;
    if (auto* world = scene().find_service<PhysicsWorld>()) {
        Vec3 back = -(euler(0, cam_euler.y, 0) * axis::forward);
        wall = world->ray_cast(car_pos, back, 6.0f, kWallMask);
    }
    distanceOffset = lerp(distanceOffset, wall ? 2.5f : 0.0f, dt * 5);
    Vec3 pos = Vec3(p.x, h, p.z) + me.forward() * distanceOffset - me.up() * (distanceOffset * 0.5f);
    pos = clear_of_body(*car, pos);
    me.set_position(pos);

    Vec3 d = (car_pos - pos) + axis::up * (height * targetHeightRatio);
    newRot = look_rotation(d, axis::up);
    Vec3 e = to_euler(newRot);
    me.set_rotation(euler(e.x, e.y, roll));
}

// The pull-in for a wall brings the camera down and close behind the car; backed
// up against the wall it would sit with its near plane in the car's tail or roof.
// Inside the body's box grown by the near plane's reach, the camera steps out
// through the nearest side it can reach without crossing a wall, else over the roof.
Vec3 CamSmoothFollow::clear_of_body(const Object& car, Vec3 pos) const {
    const Object* body = car.find_child("body");
    const Renderer* r = body ? body->get<Renderer>() : nullptr;
    const Mesh* mesh = r ? r->render_mesh() : nullptr;
    if (!mesh) return pos;
    float reach = kDefaultNearReach;
    if (const Camera* c = object().get<Camera>()) {
        float t = std::tan(c->field_of_view * 0.5f * kDeg2Rad), a = c->aspect();
        reach = c->near_clip * std::sqrt(1 + t * t * (1 + a * a));
    }
    reach += 0.05f;
    const Mat4 to_world = r->render_matrix();
    const Vec3 p = glm::inverse(to_world) * Vec4(pos, 1);
    const Vec3 lo = mesh->bounds().min() - Vec3(reach), hi = mesh->bounds().max() + Vec3(reach);
    if (glm::any(glm::lessThanEqual(p, lo)) || glm::any(glm::greaterThanEqual(p, hi))) return pos;

    // Exits through the four sides, nearest first; never down through the floor.
    struct Exit {
        float move;
        Vec3 at;
    };
    std::vector<Exit> exits;
    for (int axis : {0, 2}) {
        Vec3 a = p, b = p;
        a[axis] = lo[axis];
        b[axis] = hi[axis];
        exits.push_back({p[axis] - lo[axis], a});
        exits.push_back({hi[axis] - p[axis], b});
    }
    std::sort(exits.begin(), exits.end(), [](const Exit& x, const Exit& y) { return x.move < y.move; });
    Vec3 over = p;
    over.y = hi.y;
    const Vec3 roof = to_world * Vec4(over, 1);
    auto* world = scene().find_service<PhysicsWorld>();
    for (const Exit& e : exits) {
        if (e.move > hi.y - p.y) break;  // over the roof is nearer
        const Vec3 to = to_world * Vec4(e.at, 1);
        const Vec3 step = to - pos;
        const float len = glm::length(step);
        if (!world || len < 1e-4f || !world->ray_cast(pos, step / len, len, kWallMask)) return to;
    }
    return roof;
}

void CamSmoothFollow::first_person(float dt) {
    Object* anchor = target_pos.get();
    if (!anchor) return;
    Object& me = object();
    if (pantallas) {
        float roll = lerp_angle(me.euler_angles().z, input().acceleration().x * -90.0f, dt * 8);
        Vec3 a = anchor->euler_angles();
        me.set_rotation(euler(a.x, a.y, roll));
    } else {
        me.set_rotation(anchor->rotation());
    }
    me.set_position(anchor->position());
}

void cam_car::start() { cameraFollowOffset = Vec3(0, height, distance); }

void cam_car::update() {
    if (!target) return;
    object().look_at(target->position());
    object().set_position(target->position() + cameraFollowOffset);
}

}  // namespace kel::game
