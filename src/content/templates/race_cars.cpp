// The race cars "car0" … "car6" and the police car "car7".
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "content/templates/car_models.h"
#include "content/templates/mesh_kit.h"
#include "content/templates/parts.h"
#include "content/templates/race_templates.h"
#include "content/templates/templates.h"
#include "engine/audio/audio.h"
#include "engine/audio/sounds.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/wheel_collider.h"
#include "engine/render/effects.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"
#include "game/race/police.h"
#include "game/vehicles/body_deformer.h"
#include "game/vehicles/car_controller.h"
#include "game/vehicles/car_sensor.h"
#include "game/vehicles/collision_car.h"
#include "game/vehicles/visual_wheels.h"

namespace kel::content {

namespace {

using kit::Station;

// Where the car controller puts the centre of mass: this far below the car's origin.
constexpr float kComDepth = 1.5f;

// Heights along the car: where the cabin's glass meets the body.
struct Cabin {
    float rear_base, rear_top, front_top, front_base;  // z
    float roof_half_width;
};

struct Shape {
    float deck, tail;  // rear deck and the top of the rear face
    Cabin cabin;
};

Shape shape_of(const CarModel& c) {
    const float L2 = c.length * 0.5f, W2 = c.width * 0.5f;
    switch (c.style) {
    case CarStyle::hatchback:
        return {c.belt, c.belt - 0.02f, {-L2 + 0.08f, -L2 + 0.32f, L2 - 1.70f, L2 - 1.00f, W2 - 0.26f}};
    case CarStyle::coupe:
        return {c.belt - 0.04f, c.belt - 0.1f, {-L2 + 0.60f, -L2 + 1.65f, L2 - 2.05f, L2 - 1.35f, W2 - 0.28f}};
    case CarStyle::muscle:
        return {c.belt - 0.02f, c.belt - 0.08f, {-L2 + 1.05f, -L2 + 1.55f, L2 - 2.35f, L2 - 1.80f, W2 - 0.3f}};
    case CarStyle::pickup:
        return {c.belt, c.belt, {L2 - 3.05f, L2 - 3.0f, L2 - 2.0f, L2 - 1.55f, W2 - 0.2f}};
    case CarStyle::van:
        return {c.belt, c.belt, {-L2 + 0.05f, -L2 + 0.12f, L2 - 1.45f, L2 - 0.95f, W2 - 0.14f}};
    case CarStyle::sports:
        return {c.belt - 0.04f, c.belt - 0.12f, {-L2 + 0.75f, -L2 + 1.6f, L2 - 2.25f, L2 - 1.45f, W2 - 0.34f}};
    case CarStyle::rally:
        return {c.belt, c.belt - 0.04f, {-L2 + 0.10f, -L2 + 0.40f, L2 - 1.85f, L2 - 1.15f, W2 - 0.26f}};
    case CarStyle::police:
        return {c.belt - 0.02f, c.belt - 0.08f, {-L2 + 1.0f, -L2 + 1.45f, L2 - 2.1f, L2 - 1.5f, W2 - 0.27f}};
    }
    return {};
}

// Body submeshes and their materials.
enum Sub { paint = 0, glass = 1, trim = 2, chrome = 3, lens = 4 };

// The lower shell from the rear face to the nose.
std::vector<Station> lower_stations(const CarModel& c, const Shape& s) {
    const float L2 = c.length * 0.5f, W2 = c.width * 0.5f, cl = c.clearance;
    auto st = [&](float z, float yb, float yt, float inset) {
        // The shoulder crease sits above the wheels so they show below it.
        float ys = std::min(yt - 0.06f, std::max(2 * c.wheel_radius * 0.95f, cl + 0.5f * (yt - cl)));
        return Station{z, yb, ys, yt, W2 - 0.24f - inset, W2 - inset, W2 - 0.12f - inset};
    };
    std::vector<Station> v;
    v.push_back(st(-L2, cl + 0.12f, s.tail, 0.05f));
    v.push_back(st(-L2 + 0.18f, cl, s.deck, 0.0f));
    if (s.cabin.rear_base > -L2 + 0.4f) v.push_back(st(s.cabin.rear_base, cl, s.deck, 0.0f));
    v.push_back(st(s.cabin.front_base, cl, c.belt, 0.0f));
    v.push_back(st(std::min(s.cabin.front_base + 0.3f, L2 - 0.45f), cl, c.hood, 0.0f));
    v.push_back(st(L2 - 0.2f, cl, c.hood - 0.06f, 0.0f));
    v.push_back(st(L2, cl + 0.1f, c.hood - 0.2f, 0.06f));
    return v;
}

void add_cabin(kit::MeshBuilder& b, const CarModel& c, const Shape& s) {
    const float W2 = c.width * 0.5f;
    const Cabin& k = s.cabin;
    float base_w = W2 - 0.1f;
    float side_y = c.belt + 0.55f * (c.roof - c.belt);
    auto base = [&](float z, float y) { return Station{z, y, y, y + 0.001f, base_w, base_w, base_w}; };
    auto full = [&](float z, float y) { return Station{z, y, side_y, c.roof, base_w, W2 - 0.14f, k.roof_half_width}; };
    float rear_y = std::max(s.deck, c.belt - 0.04f);
    // Rear window, roof, windscreen: the same ring, the top face in glass or paint.
    b.loft({base(k.rear_base, rear_y), full(k.rear_top, c.belt)}, {-1, Sub::glass, Sub::glass, Sub::glass, -1});
    b.loft({full(k.rear_top, c.belt), full(k.front_top, c.belt)}, {-1, Sub::glass, Sub::glass, Sub::paint, -1});
    b.loft({full(k.front_top, c.belt), base(k.front_base, c.belt)}, {-1, Sub::glass, Sub::glass, Sub::glass, -1});
}

// Vertex spacing on a race car's body: an impact's dent (0.22 m round) always
// finds several vertices wherever it lands, a scrape's (0.1 m) nearly always one.
constexpr float kDentSpacing = 0.15f;

// Everything of the body that is painted or fixed to it; the lamps are separate.
// `spacing` > 0 cuts the faces into pieces that size, for dents; the look stays.
std::shared_ptr<Mesh> body_mesh(const CarModel& c, const Shape& s, float spacing) {
    kit::MeshBuilder b(5);
    b.set_max_edge(spacing);
    const float L2 = c.length * 0.5f, W2 = c.width * 0.5f, cl = c.clearance;
    b.loft(lower_stations(c, s), {Sub::trim, Sub::paint, Sub::paint, Sub::paint, Sub::paint});
    add_cabin(b, c, s);
    // Bumpers, grille, sills.
    b.box({0, cl + 0.16f, L2 + 0.02f}, {c.width - 0.16f, 0.18f, 0.14f}, Sub::trim);
    b.box({0, cl + 0.16f, -L2 - 0.02f}, {c.width - 0.16f, 0.18f, 0.14f}, Sub::trim);
    b.box({0, c.hood - 0.3f, L2 + 0.005f}, {c.width * 0.42f, 0.12f, 0.04f}, Sub::trim);
    // Headlamp housings and tail-lamp lenses: the lamps glow over them when lit.
    for (float sx : {-1.0f, 1.0f}) {
        b.box({sx * (W2 - 0.3f), c.hood - 0.3f, L2 + 0.005f}, {0.32f, 0.12f, 0.04f}, Sub::chrome);
        b.box({sx * (W2 - 0.22f), s.tail - 0.13f, -L2 - 0.005f}, {0.3f, 0.12f, 0.04f}, Sub::lens);
        b.box({sx * (W2 - 0.46f), s.tail - 0.13f, -L2 - 0.005f}, {0.12f, 0.1f, 0.04f}, Sub::chrome);
        // Door mirrors.
        b.box({sx * (W2 + 0.05f), c.belt + 0.1f, s.cabin.front_base - 0.15f}, {0.12f, 0.1f, 0.16f}, Sub::paint);
    }
    const Cabin& k = s.cabin;
    switch (c.style) {
    case CarStyle::muscle:
        // Hood scoop and a ducktail.
        b.tapered_box({0, c.hood + 0.05f, (k.front_base + L2) * 0.5f}, {0.6f, 0.1f, 0.9f}, {0.45f, 0.6f}, -0.1f, Sub::trim);
        b.box({0, s.deck + 0.04f, -L2 + 0.12f}, {c.width - 0.3f, 0.06f, 0.18f}, Sub::paint);
        // Twin stripes.
        for (float sx : {-0.18f, 0.18f})
            b.box({sx, c.hood + 0.004f, (k.front_base + L2) * 0.5f}, {0.14f, 0.01f, L2 - k.front_base}, Sub::trim);
        break;
    case CarStyle::pickup: {
        // Open bed: a dark floor and the rims of its walls.
        float z0 = -L2 + 0.12f, z1 = k.rear_base - 0.08f;
        b.box({0, s.deck + 0.005f, (z0 + z1) * 0.5f}, {c.width - 0.3f, 0.01f, z1 - z0}, Sub::trim);
        for (float sx : {-1.0f, 1.0f})
            b.box({sx * (W2 - 0.1f), s.deck + 0.04f, (z0 + z1) * 0.5f}, {0.1f, 0.08f, z1 - z0}, Sub::paint);
        b.box({0, s.deck + 0.04f, z0}, {c.width - 0.1f, 0.08f, 0.1f}, Sub::paint);
        // Roll bar behind the cab.
        b.box({0, c.roof - 0.1f, z1 - 0.1f}, {c.width - 0.4f, 0.08f, 0.08f}, Sub::chrome);
        break;
    }
    case CarStyle::van:
        // Roof rails and a side stripe.
        for (float sx : {-1.0f, 1.0f}) {
            b.box({sx * (k.roof_half_width - 0.08f), c.roof + 0.05f, 0}, {0.05f, 0.05f, c.length * 0.7f}, Sub::chrome);
            b.box({sx * (W2 + 0.003f), c.belt - 0.2f, 0}, {0.01f, 0.12f, c.length - 0.6f}, Sub::trim);
        }
        break;
    case CarStyle::sports:
    case CarStyle::rally: {
        // Rear wing on two posts.
        float wz = c.style == CarStyle::sports ? -L2 + 0.25f : k.rear_top - 0.05f;
        float wy = c.style == CarStyle::sports ? s.deck + 0.22f : c.roof + 0.02f;
        b.box({0, wy, wz}, {c.width - 0.2f, 0.04f, 0.32f}, Sub::trim);
        for (float sx : {-0.5f, 0.5f}) b.box({sx, wy - 0.1f, wz}, {0.04f, 0.2f, 0.12f}, Sub::trim);
        if (c.style == CarStyle::rally) {
            b.tapered_box({0, c.roof + 0.05f, (k.rear_top + k.front_top) * 0.5f}, {0.5f, 0.1f, 0.6f}, {0.4f, 0.4f}, -0.05f,
                          Sub::trim);
            // Bumper spot lamps and mud flaps.
            for (float sx : {-0.35f, 0.35f}) b.cylinder_y({sx, cl + 0.36f, L2 + 0.08f}, 0.09f, 0.06f, 8, Sub::chrome);
            for (float sx : {-1.0f, 1.0f}) {
                float x = sx * (c.track * 0.5f);
                b.box({x, cl + 0.08f, c.axle_shift - c.wheelbase * 0.5f - c.wheel_radius - 0.1f}, {0.26f, 0.22f, 0.02f},
                      Sub::trim);
            }
            // Livery: a bold stripe over the car.
            b.box({0, c.hood + 0.004f, (k.front_base + L2) * 0.5f}, {0.35f, 0.01f, L2 - k.front_base}, Sub::chrome);
        }
        break;
    }
    case CarStyle::police:
        // Doors in white over a dark lower half: a band along each side.
        for (float sx : {-1.0f, 1.0f})
            b.box({sx * (W2 + 0.003f), cl + 0.28f, 0}, {0.01f, 0.26f, c.length - 0.5f}, Sub::trim);
        break;
    case CarStyle::hatchback:
    case CarStyle::coupe:
        break;
    }
    return b.build(c.name.c_str());
}

std::shared_ptr<Material> paint_material(const CarModel& c) { return Material::create("Standard", c.paint, c.paint_name); }

std::shared_ptr<Material> driver_material() {
    static auto m = Material::create("Standard", Color(0.1f, 0.25f, 0.7f, 1), "piloto");
    return m;
}
std::shared_ptr<Material> robot_driver_material() {
    static auto m = Material::create("Standard", Color(0.25f, 0.25f, 0.28f, 1), "piloto_robot");
    return m;
}

// A lamp post a car knocks loose turns dull: its lamp is dead.
std::shared_ptr<Material> knocked_post_material() {
    static auto m = Material::create("Standard", Color(0.34f, 0.22f, 0.16f, 1), "poste roto");
    return m;
}

std::shared_ptr<Mesh> driver_mesh() {
    static auto m = [] {
        kit::MeshBuilder b;
        b.tapered_box({0, 0.0f, 0}, {0.42f, 0.46f, 0.26f}, {0.34f, 0.2f}, 0, 0);  // torso
        b.ball({0, 0.36f, 0.02f}, 0.13f, 8, 0);                                   // helmet
        b.box({0, 0.16f, 0.26f}, {0.36f, 0.08f, 0.32f}, 0);                       // arms to the wheel
        b.cylinder_x({0, 0.16f, 0.42f}, 0.16f, 0.04f, 10, 0);                     // wheel rim
        return b.build("piloto");
    }();
    return m;
}

std::shared_ptr<Mesh> light_bar_base(float width) {
    kit::MeshBuilder b;
    b.box({0, 0, 0}, {width, 0.08f, 0.3f});
    b.box({0, -0.06f, 0.3f}, {0.04f, 0.08f, 0.04f});
    return b.build("barra_luces");
}

// Particle effects on the car: soft puffs that fade in and out over their
// life. Smoke is lit by the scene's light, so that dark smoke shows against a
// bright sky and street lamps light it at night; flames and flashes give light
// of their own. `colors` run over each particle's life.
ParticleSystem& effect(Scene& s, const std::string& name, Object& parent, Vec3 pos, std::vector<Color> colors,
                       float size, float energy, ParticleLook look) {
    Object& o = s.create(name, &parent);
    o.layer = parent.layer;
    o.set_local_position(pos);
    auto& p = o.add<ParticleSystem>();
    auto m = soft_particle_material(look, name);
    m->set_main_texture(puff_texture());
    p.set_shared_material(m);
    p.atlas_tiles = 2;
    p.emit = false;
    p.min_emission = 5;
    p.max_emission = 10;
    p.min_size = size * 0.7f;
    p.max_size = size;
    p.size_grow = 1.2f;
    p.min_energy = energy * 0.6f;
    p.max_energy = energy;
    p.local_velocity = {0, 1.2f, 0};
    p.random_velocity = {0.5f, 0.4f, 0.5f};
    p.colors = std::move(colors);
    p.spin = 0.6f;
    p.cast_shadows = false;
    p.receive_shadows = false;
    return p;
}

}  // namespace

std::shared_ptr<Mesh> car_body_mesh(const CarModel& c, float y_offset) {
    auto m = body_mesh(c, shape_of(c), 0);
    if (y_offset != 0) {
        for (Vec3& v : m->vertices_mut()) v.y += y_offset;
        m->recalculate_bounds();
    }
    return m;
}

float car_tail_height(const CarModel& c) { return shape_of(c).tail; }

Object& build_race_car(Scene& s, const CarModel& c) {
    using namespace kel::game;
    const Shape sh = shape_of(c);
    const float L2 = c.length * 0.5f, W2 = c.width * 0.5f;
    const float R = c.wheel_radius;
    // The car's origin stands this high over the road at rest; everything below is
    // laid out from the ground up and shifted down by it.
    const float H = R + 0.4f;
    auto at = [&](float x, float y, float z) { return Vec3(x, y - H, z); };
    const int L = layers::vehicles;

    Object& car = s.create(c.name);
    // The police car is never the player's; the race tags its pursuer "Robot" too.
    car.tag = c.style == CarStyle::police ? "Robot" : "jugador";
    car.layer = L;
    auto& rb = car.add<RigidBody>();
    rb.set_mass(c.mass);
    rb.angular_drag = 0.3f;

    auto& engine = car.add<AudioSource>();
    engine.set_clip(sounds().get(sound::engine));
    engine.loop = true;
    engine.volume = 0;

    auto& ctl = car.add<PlayerCar_Script>();
    ctl.EngineTorque = c.engine_torque;
    ctl.GearRatio = c.gears;
    ctl.motor = sounds().get(sound::engine);
    ctl.expSound = sounds().get(sound::shift);

    // Body: paint, glass and trim; its own audio source for the burning sound.
    // Built once per car; a car that gets dented takes its own copy.
    static std::map<std::string, std::shared_ptr<Mesh>> shells;
    auto& mesh = shells[c.name];
    if (!mesh) mesh = body_mesh(c, sh, kDentSpacing);
    Object& body = parts::mesh_object(
        s, "body", &car, mesh, {paint_material(c), parts::glass(), parts::trim(), parts::chrome(), parts::tail_lens()},
        at(0, 0, 0), L);
    auto& burning = body.add<AudioSource>();
    burning.set_clip(sounds().get(sound::burning));
    burning.loop = true;
    {
        // The highlight the checkpoint shows while it flashes: the same shell, a touch larger, glowing.
        Object& hl = parts::mesh_object(s, "body_1", &car, mesh, {parts::highlight()}, at(0, -0.02f, 0), L);
        hl.set_local_scale({1.04f, 1.04f, 1.03f});
        auto* r = hl.get<MeshRenderer>();
        r->set_shared_materials(std::vector<std::shared_ptr<Material>>(5, parts::highlight()));
        r->cast_shadows = false;
        r->set_enabled(false);
    }

    {
        // The undivided shell, never drawn itself: what a lamp's planar shadow flattens
        // by night (far fewer triangles than the dentable body, and no dents to follow).
        static std::map<std::string, std::shared_ptr<Mesh>> plain;
        auto& m = plain[c.name];
        if (!m) m = car_body_mesh(c, 0);
        Object& shell = parts::mesh_object(s, "casco_sombra", &car, m, {parts::trim()}, at(0, 0, 0), L);
        auto* r = shell.get<MeshRenderer>();
        r->cast_shadows = false;
        r->set_enabled(false);
    }

    // Camera anchors.
    const Cabin& k = sh.cabin;
    const float driver_x = -0.36f;
    const float driver_z = k.front_top - 0.45f;
    // Seated so the helmet (0.49 m above the seat) stays under the roof of the lowest cars.
    const float seat = std::min(c.belt + 0.08f, c.roof - 0.1f - 0.49f);
    s.create("pos_camara", &car).set_local_position(at(driver_x, seat + 0.36f, driver_z + 0.15f));
    s.create("pos_cam_flecha", &car).set_local_position(at(0, c.roof - 2.2f, L2 + 6.0f));

    // Headlight beams, switched by the chase camera (third person, first person).
    for (const char* name : {"torch_light", "torch_light2"}) {
        bool first_person = std::string(name) == "torch_light2";
        Object& t = s.create(name, &car);
        t.set_local_position(at(0, first_person ? c.belt + 0.3f : c.hood - 0.25f, L2 + 0.1f));
        t.set_local_rotation(euler(first_person ? 6.0f : 9.0f, 0, 0));
        auto& l = t.add<Light>();
        l.type = LightType::spot;
        l.color = Color(1, 0.95f, 0.82f, 1);
        l.intensity = 2.4f;
        l.range = 42;
        l.spot_angle = first_person ? 70.0f : 58.0f;
        t.set_active(false);  // the camera lights them at night
    }

    // Physics wheels.
    Object& wc = s.create("WheelColliders", &car);
    wc.layer = L;
    const float zf = c.axle_shift + c.wheelbase * 0.5f, zr = c.axle_shift - c.wheelbase * 0.5f;
    const float xw = c.track * 0.5f;
    const float target = 0.5f;
    const float top = R + c.travel * (1 - target);  // suspension top above the ground at rest
    struct W {
        const char* collider;
        const char* model;
        float x, z;
    };
    const W wheels[4] = {{"FrontLeft", "FrontLeftWheel", -xw, zf},
                         {"FrontRight", "FrontRightWheel", xw, zf},
                         {"RearLeft", "RearLeftWheel", -xw, zr},
                         {"RearRight", "RearRightWheel", xw, zr}};
    WheelCollider* col[4];
    for (int i = 0; i < 4; ++i) {
        Object& o = s.create(wheels[i].collider, &wc);
        o.layer = L;
        o.set_local_position(at(wheels[i].x, top, wheels[i].z));
        auto& w = o.add<WheelCollider>();
        w.radius = R;
        w.mass = 20;
        w.suspension_distance = c.travel;
        w.suspension_spring = {c.spring, c.damper, target};
        // The controller drops the centre of mass to 1.5 m below the car's origin, under
        // the road; tyre forces applied at the road would then lean the car into every
        // turn until it tips. Applied just above the centre of mass they lean it gently out.
        w.force_app_point_distance = H - kComDepth + 0.1f;
        // Everything solid but water and the ignored layer.
        w.layer_mask = kAllLayers & ~(1u << layers::ignore_raycast) & ~(1u << 4);
        w.forward_friction = {1.2f, 1.0f, 5.0f, 0.8f, c.grip_forward};
        w.sideways_friction = {0.6f, 1.0f, 2.5f, 0.75f, c.grip_side};
        col[i] = &w;
    }
    ctl.FrontLeftWheel = col[0];
    ctl.FrontRightWheel = col[1];
    ctl.backLeft = col[2];
    ctl.backRight = col[3];

    // Visible wheels, two levels below the car, each with its skid sound and smoke.
    Object& ruedas = s.create("ruedas", &car);
    ruedas.layer = L;
    auto wmesh = parts::wheel_mesh(R, c.wheel_width);
    auto skid = sounds().get(sound::skid);
    for (int i = 0; i < 4; ++i) {
        Object& o = parts::mesh_object(s, wheels[i].model, &ruedas, wmesh, {parts::tyre(), parts::rim()},
                                       at(wheels[i].x, R, wheels[i].z), L);
        auto& a = o.add<AudioSource>();
        a.set_clip(skid);
        a.loop = true;
        a.volume = 0;
        // Tyre smoke: light grey, thin and short-lived, billowing from the contact patch.
        auto& smoke = effect(s, "humo", o, Vec3(0, -R * 0.7f, 0),
                             {Color(0.86f, 0.86f, 0.86f, 0.42f), Color(0.8f, 0.8f, 0.8f, 0.3f), Color(0.76f, 0.76f, 0.76f, 0.12f)},
                             0.6f, 1.0f, ParticleLook::smoke);
        smoke.local_velocity = {0, 0, 0};
        smoke.world_velocity = {0, 0.55f, 0};
        smoke.random_velocity = {0.7f, 0.25f, 0.7f};
        smoke.damping = 0.5f;
        smoke.size_grow = 1.8f;
        smoke.min_emission = 12;
        smoke.max_emission = 20;
        auto& align = o.add<WheelAlignment_Script>();
        align.CorrespondingCollider = col[i];
        align.SlipPrefab = &smoke;
        align.skidCaller = car.ref();
    }

    // Name plate on the back of the roof, read from behind. Seen from the chase
    // camera it lies over the car itself; any higher it would hide the road ahead.
    {
        Object& p = s.create("placa", &car);
        p.layer = L;
        p.set_local_position(at(0, c.roof + 0.12f, k.rear_top));
        auto& t = p.add<TextMesh>();
        t.text = "";
        t.character_size = 0.04f;
        t.color = Color(1, 1, 1, 1);
        t.cast_shadows = false;
        ctl.placa = &t;
    }

    ctl.sombra = parts::ground_shadow(s, car, {c.width + 0.3f, c.length + 0.4f}, at(0, 0.05f, 0)).ref();

    // The seven lamps, by index: brake ×2, reversing ×2, night (computer cars), night ×2 (player).
    Object& luces = s.create("luces", &car);
    luces.layer = L;
    const float tail_y = sh.tail - 0.13f, head_y = c.hood - 0.3f;
    const float zb = -L2 - 0.03f, zh = L2 + 0.03f;
    Vec3 lamp_box(0.32f, 0.13f, 0.04f), rev_box(0.13f, 0.11f, 0.04f), head_box(0.34f, 0.13f, 0.04f);
    auto red = parts::glow(Color(1, 0.08f, 0.05f, 1), "luz_freno");
    auto white = parts::glow(Color(1, 1, 1, 1), "luz_reversa");
    auto head = parts::glow(Color(1, 0.97f, 0.85f, 1), "luz_faro");
    auto point = [&](Object& o, Vec3 pos, Color col, float range, float intensity) {
        Object& lo = s.create("luz", &o);
        lo.set_local_position(pos);
        auto& l = lo.add<Light>();
        l.type = LightType::point;
        l.color = col;
        l.range = range;
        l.intensity = intensity;
        o.add<LampGlow>();
    };
    // Each lamp object stands where its lamp is: the body breaks lamps near an impact by their positions.
    std::vector<Ref<Object>> lamps;
    for (float sx : {-1.0f, 1.0f}) {
        Object& o = parts::lamp(s, sx < 0 ? "freno_izq" : "freno_der", luces, {{Vec3(0), lamp_box}}, red, true,
                                at(sx * (W2 - 0.22f), tail_y, zb));
        point(o, Vec3(0, 0, -0.3f), Color(1, 0.1f, 0.05f, 1), 4, 1.2f);
        lamps.push_back(o.ref());
    }
    for (float sx : {-1.0f, 1.0f}) {
        Object& o = parts::lamp(s, sx < 0 ? "reversa_izq" : "reversa_der", luces, {{Vec3(0), rev_box}}, white, false,
                                at(sx * (W2 - 0.46f), tail_y, zb));
        point(o, Vec3(0, 0, -0.4f), Color(1, 1, 1, 1), 5, 1.0f);
        lamps.push_back(o.ref());
    }
    {
        // Both headlamps on one object at the front centre.
        const float hx = W2 - 0.3f;
        Object& o = parts::lamp(s, "faros_robot", luces, {{Vec3(-hx, 0, 0), head_box}, {Vec3(hx, 0, 0), head_box}}, head,
                                false, at(0, head_y, zh));
        Object& beam = s.create("haz", &o);
        beam.set_local_position({0, 0, 0.1f});
        beam.set_local_rotation(euler(9, 0, 0));
        auto& l = beam.add<Light>();
        l.type = LightType::spot;
        l.color = Color(1, 0.95f, 0.82f, 1);
        l.intensity = 2.0f;
        l.range = 34;
        l.spot_angle = 56;
        o.add<LampGlow>();
        lamps.push_back(o.ref());
    }
    for (float sx : {-1.0f, 1.0f}) {
        Object& o = parts::lamp(s, sx < 0 ? "faro_izq" : "faro_der", luces, {{Vec3(0), head_box}}, head, false,
                                at(sx * (W2 - 0.3f), head_y, zh));
        lamps.push_back(o.ref());
    }
    ctl.luces_freno = lamps;

    // Dents and broken lamps: rear lamps, headlamps, then what goes out with both headlamps.
    {
        auto& dents = body.add<deformacion_trelo>();
        for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 4u}) dents.luces_freno.push_back(lamps[i]);
        for (const char* n : {"torch_light", "torch_light2"}) dents.luces_freno.push_back(car.find_child(n)->ref());
    }

    // The driver; computer-driven cars dress it in `mat_avatar`.
    {
        Object& a = parts::mesh_object(s, "avatar", &car, driver_mesh(), {driver_material()},
                                       at(driver_x, seat, driver_z), L);
        a.add<avatar_carro>();
        a.get<MeshRenderer>()->cast_shadows = false;
        ctl.avatar = a.ref();
        ctl.mat_avatar = robot_driver_material();
    }

    // Colliders: the chassis and cabin, and the impact zones named with "esque".
    Object& cols = s.create("colisiones", &car);
    cols.layer = L;
    auto box = [&](const char* name, Vec3 centre, Vec3 size) {
        Object& o = s.create(name, &cols);
        o.layer = L;
        o.tag = "col_carro";
        o.set_local_position(centre);
        auto& b = o.add<BoxCollider>();
        b.size = size;
        b.friction = 0.3f;
        return &b;
    };
    const float cl = c.clearance;
    box("chasis", at(0, (cl + 0.08f + c.belt) * 0.5f, 0), {c.width - 0.2f, c.belt - cl - 0.08f, c.length - 0.4f});
    box("techo", at(0, (c.belt + c.roof) * 0.5f, (k.rear_top + k.front_top) * 0.5f),
        {2 * k.roof_half_width + 0.1f, c.roof - c.belt, std::max(0.6f, k.front_base - k.rear_base - 0.3f)});
    // Front and rear each in two halves, one per corner, so a square hit meets
    // both and a glancing one only the corner it strikes.
    const float half = (c.width - 0.06f) * 0.5f;
    for (float sx : {-1.0f, 1.0f}) {
        const char* side = sx < 0 ? "_izq" : "_der";
        box((std::string("esque_frente") + side).c_str(), at(sx * half * 0.5f, (cl + 0.1f + c.hood) * 0.5f, L2 - 0.2f),
            {half, c.hood - cl - 0.1f, 0.44f});
        box((std::string("esque_atras") + side).c_str(), at(sx * half * 0.5f, (cl + 0.1f + sh.tail) * 0.5f, -L2 + 0.2f),
            {half, sh.tail - cl - 0.1f, 0.44f});
    }
    for (float sx : {-1.0f, 1.0f})
        box(sx < 0 ? "esque_izq" : "esque_der", at(sx * (W2 - 0.14f), (cl + 0.2f + c.belt) * 0.5f, 0),
            {0.28f, c.belt - cl - 0.2f, c.length - 1.0f});

    // Sensor: a trigger a little larger than the car, two levels below it.
    {
        Object& sens = s.create("sensores", &car);
        sens.layer = layers::ignore_raycast;
        Object& eye = s.create("ojos", &sens);
        eye.layer = layers::ignore_raycast;
        eye.set_local_position(at(0, (cl + c.roof) * 0.5f, 0));
        auto& t = eye.add<BoxCollider>();
        t.size = {c.width + 0.4f, c.roof - cl, c.length + 0.6f};
        t.is_trigger = true;
        auto& eyes = eye.add<game::ojos_car>();
        eyes.mat_postes = knocked_post_material();
    }

    // Damage smoke, fire and the two explosion bursts, idle until the damage needs them.
    {
        Object& fx = s.create("efectos", &car);
        fx.layer = L;
        Vec3 engine_bay = at(0, c.hood + 0.1f, L2 - 0.8f);
        // Damage smoke: grey darkening as it rises from the engine bay; the
        // damage sets how many puffs a second.
        auto& damage = effect(s, "humo_dano", fx, engine_bay,
                              {Color(0.46f, 0.46f, 0.46f, 0.7f), Color(0.26f, 0.26f, 0.26f, 0.62f), Color(0.13f, 0.13f, 0.13f, 0.45f)},
                              0.7f, 3.0f, ParticleLook::smoke);
        damage.ellipsoid = {0.3f, 0.05f, 0.3f};
        damage.local_velocity = {0, 1.6f, 0};
        damage.random_velocity = {0.35f, 0.3f, 0.35f};
        damage.gravity = {0, 0.25f, 0};
        damage.damping = 0.8f;
        damage.size_grow = 0.9f;
        damage.fade_out = 0.45f;
        // Flames: a yellow core going orange, then red, licking upwards and shrinking.
        auto& fire = effect(s, "fuego", fx, engine_bay + Vec3(0, 0.2f, 0),
                            {Color(1, 0.92f, 0.6f, 1), Color(1, 0.56f, 0.12f, 0.9f), Color(0.85f, 0.2f, 0.04f, 0.6f),
                             Color(0.4f, 0.06f, 0.02f, 0.2f)},
                            1.5f, 1.1f, ParticleLook::flame);
        fire.ellipsoid = {0.3f, 0.05f, 0.25f};
        fire.local_velocity = {0, 1.5f, 0};
        fire.random_velocity = {0.2f, 0.3f, 0.2f};
        fire.size_grow = -0.4f;
        fire.stretch = 0.3f;  // tongues drawn out upwards
        fire.fade_in = 0.08f;
        // The hot core glows: added light, brightest at night.
        auto& core = effect(s, "fuego_brillo", fx, engine_bay + Vec3(0, 0.3f, 0),
                            {Color(1, 0.85f, 0.45f, 0.8f), Color(1, 0.5f, 0.1f, 0.4f), Color(0.6f, 0.1f, 0, 0)}, 1.1f, 0.6f,
                            ParticleLook::glow);
        core.ellipsoid = {0.25f, 0.05f, 0.2f};
        core.local_velocity = {0, 1.2f, 0};
        core.random_velocity = {0.15f, 0.2f, 0.15f};
        core.size_grow = -0.5f;
        core.stretch = 0.3f;
        core.linked_to = &fire;
        core.linked_rate = 1;
        // A little dark smoke above the flames, on and off with them.
        auto& fire_smoke = effect(s, "humo_fuego", fx, engine_bay + Vec3(0, 0.8f, 0),
                                  {Color(0.16f, 0.15f, 0.14f, 0.45f), Color(0.11f, 0.11f, 0.11f, 0.32f), Color(0.09f, 0.09f, 0.09f, 0.15f)},
                                  0.8f, 2.2f, ParticleLook::smoke);
        fire_smoke.local_velocity = {0, 2.0f, 0};
        fire_smoke.random_velocity = {0.3f, 0.3f, 0.3f};
        fire_smoke.damping = 0.8f;
        fire_smoke.size_grow = 1.0f;
        fire_smoke.linked_to = &fire;
        fire_smoke.linked_rate = 0.35f;
        // The explosion: a bright fireball flash, and a dark billow of smoke with debris.
        Vec3 centre = at(0, c.belt, 0);
        auto& flash = effect(s, "explosion1", fx, centre,
                             {Color(1, 0.78f, 0.45f, 1), Color(1, 0.42f, 0.1f, 0.9f), Color(0.7f, 0.16f, 0.03f, 0.5f),
                              Color(0.3f, 0.05f, 0.0f, 0)},
                             2.6f, 0.8f, ParticleLook::glow);
        flash.ellipsoid = {0.8f, 0.4f, 1.2f};
        flash.local_velocity = {0, 2, 0};
        flash.random_velocity = {5, 4, 5};
        flash.damping = 0.15f;
        flash.size_grow = 2.2f;
        flash.fade_in = 0.05f;
        flash.min_emission = flash.max_emission = 150;
        flash.burst = 30;
        auto& billow = effect(s, "explosion2", fx, centre,
                              {Color(0.25f, 0.2f, 0.17f, 0.9f), Color(0.14f, 0.13f, 0.12f, 0.75f), Color(0.1f, 0.1f, 0.1f, 0.5f)},
                              2.2f, 3.5f, ParticleLook::smoke);
        billow.ellipsoid = {0.9f, 0.3f, 1.3f};
        billow.local_velocity = {0, 3, 0};
        billow.random_velocity = {6, 4, 6};
        billow.damping = 0.25f;
        billow.gravity = {0, 0.5f, 0};
        billow.size_grow = 1.0f;
        billow.fade_in = 0.2f;  // the flash shows first
        billow.fade_out = 0.5f;
        billow.min_emission = billow.max_emission = 120;
        billow.burst = 36;
        auto& debris = effect(s, "escombros", fx, centre, {Color(0.07f, 0.06f, 0.05f, 1), Color(0.07f, 0.06f, 0.05f, 1)},
                              0.16f, 1.6f, ParticleLook::smoke);
        auto bits = soft_particle_material(ParticleLook::smoke, "escombros");
        bits->set_main_texture(Texture::soft_dot());  // small round bits, not puffs
        debris.set_shared_material(bits);
        debris.atlas_tiles = 1;
        debris.local_velocity = {0, 5, 0};
        debris.random_velocity = {8, 5, 8};
        debris.gravity = {0, -9.81f, 0};
        debris.size_grow = 0;
        debris.stretch = 0.03f;
        debris.fade_in = 0;
        debris.burst = 24;
        debris.linked_to = &billow;
        debris.linked_rate = 0.2f;
        auto& crash = car.add<game::collision_car>();
        crash.expSound = sounds().get(sound::crash1);
        crash.expSound2 = sounds().get(sound::crash2);
        crash.expSound3 = sounds().get(sound::crash3);
        crash.expSound4 = sounds().get(sound::crash4);
        crash.expSound5 = sounds().get(sound::explosion);
        crash.scrape_clip = sounds().get(sound::scrape);
        auto emitter = [&](const char* n) { return fx.find_child(n)->get<ParticleSystem>(); };
        crash.SlipPrefab = emitter("humo_dano");
        crash.fuego = emitter("fuego");
        crash.exp1 = emitter("explosion1");
        crash.exp2 = emitter("explosion2");
        crash.elbody = body.ref();
        crash.mat_quemado = burnt_car_material();
    }

    if (c.style == CarStyle::police) {
        // Light bar: lamps 0–2 red on the left, 3–5 blue on the right; the siren.
        Object& bar = parts::mesh_object(s, "luces_cop", &car, light_bar_base(c.width * 0.72f), {parts::trim()},
                                         at(0, c.roof + 0.06f, (k.rear_top + k.front_top) * 0.5f), L);
        const float step = c.width * 0.72f / 6.0f;
        auto& flasher = bar.add<game::lucescop>();
        for (int i = 0; i < 6; ++i) {
            bool redside = i < 3;
            Color col = redside ? Color(1, 0.05f, 0.05f, 1) : Color(0.1f, 0.25f, 1, 1);
            float x = (float(i) - 2.5f) * step;
            Object& l = parts::lamp(s, "lampara" + std::to_string(i), bar, {{Vec3(x, 0.07f, 0), {step * 0.8f, 0.1f, 0.26f}}},
                                    parts::glow(col, redside ? "sirena_roja" : "sirena_azul"), true);
            Object& lo = s.create("luz", &l);
            lo.set_local_position({x, 0.2f, 0});
            auto& li = lo.add<Light>();
            li.type = LightType::point;
            li.color = col;
            li.range = 7;
            li.intensity = 1.4f;
            flasher.luces.push_back(l.ref());
        }
        Object& siren = s.create("sirena", &car);
        siren.set_local_position(at(0, c.roof, 0));
        auto& a = siren.add<AudioSource>();
        a.set_clip(sounds().get(sound::siren));
        a.loop = true;
        a.volume = 0.8f;
        a.play_on_awake = true;
        siren.add<game::sonid_sirena>();
    }
    return car;
}

}  // namespace kel::content
