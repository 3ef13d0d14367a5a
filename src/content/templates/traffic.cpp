// Civilian traffic: "traffic0" … "traffic4". They drive kinematically at a fixed
// height over the road, so they carry no wheel physics: one box, one body renderer.
#include <map>
#include <string>

#include "content/templates/mesh_kit.h"
#include "content/templates/parts.h"
#include "content/templates/race_templates.h"
#include "content/templates/templates.h"
#include "engine/audio/audio.h"
#include "engine/audio/sounds.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/render/renderer.h"
#include "game/vehicles/traffic_car.h"

namespace kel::content {

namespace {

// The traffic car rides this high over the road (the traffic driver's default).
constexpr float kRideHeight = 0.9f;

struct Traffic {
    CarModel shape;  // only the shape fields matter here
    bool taxi_sign;
};

// Heights (hood, belt, roof, clearance) are measured up from the road, not from the object's
// origin. Fields not set here keep the defaults that the empty braces give them.
CarModel shape(const char* name, CarStyle style, const char* paint_name, Color paint, float length, float width, float hood,
              float belt, float roof, float clearance, float r, float wheelbase, float track) {
    CarModel c{};
    c.name = name;
    c.style = style;
    c.paint_name = paint_name;
    c.paint = paint;
    c.length = length;
    c.width = width;
    c.hood = hood;
    c.belt = belt;
    c.roof = roof;
    c.clearance = clearance;
    c.wheel_radius = r;
    c.wheel_width = 0.2f;
    c.wheelbase = wheelbase;
    c.track = track;
    return c;
}

// Row order matters: row i is built for the template named "traffic" plus i, while the object
// itself takes the name written in the row. Keep the two equal when adding a car.
const std::vector<Traffic>& traffic() {
    static const std::vector<Traffic> t = {
        {shape("traffic0", CarStyle::police, "trafico_sedan", Color(0.35f, 0.4f, 0.48f, 1), 4.6f, 1.8f, 0.86f, 0.92f,
               1.44f, 0.16f, 0.32f, 2.75f, 1.56f),
         false},
        {shape("traffic1", CarStyle::hatchback, "trafico_compacto", Color(0.7f, 0.15f, 0.2f, 1), 3.8f, 1.7f, 0.86f,
               0.92f, 1.45f, 0.16f, 0.3f, 2.4f, 1.46f),
         false},
        {shape("traffic2", CarStyle::van, "trafico_furgon", Color(0.95f, 0.95f, 0.95f, 1), 5.0f, 1.95f, 1.05f, 1.1f,
               2.15f, 0.22f, 0.36f, 3.1f, 1.7f),
         false},
        {shape("traffic3", CarStyle::police, "trafico_taxi", Color(0.98f, 0.78f, 0.1f, 1), 4.6f, 1.8f, 0.86f, 0.92f,
               1.44f, 0.16f, 0.32f, 2.75f, 1.56f),
         true},
        {shape("traffic4", CarStyle::pickup, "trafico_pickup", Color(0.3f, 0.5f, 0.6f, 1), 5.0f, 1.9f, 1.08f, 1.1f,
               1.75f, 0.28f, 0.38f, 3.0f, 1.62f),
         false},
    };
    return t;
}

}  // namespace

int traffic_car_count() { return int(traffic().size()); }

// The index must lie between 0 and traffic_car_count() - 1, because it picks the row directly.
Object& build_traffic_car(Scene& s, int index) {
    const Traffic& t = traffic()[size_t(index)];
    const CarModel& c = t.shape;
    const float H = kRideHeight;
    // Turns a height above the road into one relative to the car's origin, which rides 0.9 above
    // it. A wheel centre at 0.32 becomes -0.58, so the tyre's lowest point is at -0.9, exactly on
    // the road.
    auto at = [&](float x, float y, float z) { return Vec3(x, y - H, z); };
    const int L = layers::vehicles;

    Object& car = s.create(c.name);
    car.tag = "car_fake";
    car.layer = L;
    auto& rb = car.add<RigidBody>();
    // Light for a car: stopped, it slides on its own friction, and a race car must
    // be able to shove it aside rather than stall against it.
    rb.set_mass(400);
    rb.set_kinematic(true);  // driven along the road; loose only while stopped
    auto& box = car.add<BoxCollider>();
    // The box runs from the underside to the roof. For traffic0 it is 1.44 - 0.16 = 1.28 high,
    // with its centre at 0.8 over the road, or -0.1 from the origin.
    box.size = {c.width - 0.05f, c.roof - c.clearance, c.length - 0.05f};
    box.center = at(0, (c.roof + c.clearance) * 0.5f, 0);

    // One body mesh per name is built on first use and shared by later cars of that kind. The name
    // is the whole key, so two different shapes must not share one. The ride height is baked in
    // through -H.
    static std::map<std::string, std::shared_ptr<Mesh>> shells;
    auto& mesh = shells[c.name];
    if (!mesh) mesh = car_body_mesh(c, -H);
    car.add<MeshFilter>(mesh);
    // Created for each car, unlike the mesh. The list below must follow the submesh order of
    // car_body_mesh: paint, glass, trim, chrome, tail lenses.
    auto paint = Material::create("Standard", c.paint, c.paint_name);
    car.add<MeshRenderer>().set_shared_materials(
        {paint, parts::glass(), parts::trim(), parts::chrome(), parts::tail_lens()});

    auto& engine = car.add<AudioSource>();
    engine.set_clip(sounds().get(sound::engine));
    engine.loop = true;
    engine.volume = 0.35f;
    engine.pitch = 0.6f;

    auto& ai = car.add<game::ai_simple>();
    ai.expSound = sounds().get(sound::crash2);
    ai.bocina = sounds().get(sound::horn);
    // The same height the parts were lowered by; the two must agree or the wheels and shadow will
    // not meet the road.
    ai.altura = H;

    // The sign has two submeshes: the body, which reuses the car's own paint, and a glowing panel
    // on the side that faces forward.
    if (t.taxi_sign) {
        kit::MeshBuilder b(2);
        b.tapered_box({0, 0.1f, 0}, {0.6f, 0.2f, 0.3f}, {0.5f, 0.22f}, 0, 0);
        b.box({0, 0.1f, 0.15f}, {0.4f, 0.1f, 0.02f}, 1);
        parts::mesh_object(s, "cartel_taxi", &car, b.build("cartel_taxi"),
                           {paint, parts::glow(Color(1, 0.95f, 0.6f, 1), "luz_taxi")}, at(0, c.roof, -0.2f), L);
    }

    // Four wheels the traffic driver spins about their own x axis.
    auto wmesh = parts::wheel_mesh(c.wheel_radius, c.wheel_width);
    const float zf = c.wheelbase * 0.5f, zr = -c.wheelbase * 0.5f, xw = c.track * 0.5f;
    // Front pair first, and within each pair the -x side first. For traffic0 the first wheel is at
    // x -0.78, z 1.375.
    const Vec3 wp[4] = {at(-xw, c.wheel_radius, zf), at(xw, c.wheel_radius, zf), at(-xw, c.wheel_radius, zr),
                        at(xw, c.wheel_radius, zr)};
    // Pointers to the four named fields let one loop fill them in the same order as the positions.
    Ref<Object>* wheels[4] = {&ai.rueda1, &ai.rueda2, &ai.rueda3, &ai.rueda4};
    for (int i = 0; i < 4; ++i)
        *wheels[i] = &parts::mesh_object(s, "rueda" + std::to_string(i + 1), &car, wmesh, {parts::tyre(), parts::rim()},
                                         wp[i], L);

    // Raised 0.01 off the road so the two surfaces do not flicker through each other. It is larger
    // than the body by 0.15 on each side and 0.2 at each end.
    ai.sombra = &parts::ground_shadow(s, car, {c.width + 0.3f, c.length + 0.4f}, at(0, 0.01f, 0));

    // Five lamps: 0, 1 stop lamps; 2, 3 headlamps that flash with the horn; 4 tail lamps.
    const float L2 = c.length * 0.5f, W2 = c.width * 0.5f;
    // Lamp heights follow the body shape: a hood at 0.86 puts the headlamps at 0.56 over the road.
    const float tail_y = car_tail_height(c) - 0.13f, head_y = c.hood - 0.3f;
    const Vec3 lamp(0.32f, 0.13f, 0.04f);
    auto red = parts::glow(Color(1, 0.08f, 0.05f, 1), "luz_freno");
    auto dim = parts::glow(Color(0.6f, 0.04f, 0.03f, 1), "luz_posicion");
    auto head = parts::glow(Color(1, 0.97f, 0.85f, 1), "luz_faro");
    // Lamps sit just beyond the body's ends, since a lamp flush with the paint would be partly
    // hidden. For traffic0 the rear end is at -2.3 and the lamp at -2.33.
    ai.luces[0] = &parts::lamp(s, "luz0", car, {{at(-(W2 - 0.22f), tail_y, -L2 - 0.03f), lamp}}, red, true);
    ai.luces[1] = &parts::lamp(s, "luz1", car, {{at(W2 - 0.22f, tail_y, -L2 - 0.03f), lamp}}, red, true);
    ai.luces[2] = &parts::lamp(s, "luz2", car, {{at(-(W2 - 0.3f), head_y, L2 + 0.03f), lamp}}, head, true);
    ai.luces[3] = &parts::lamp(s, "luz3", car, {{at(W2 - 0.3f, head_y, L2 + 0.03f), lamp}}, head, true);
    // Both tail lamps are boxes of a single object, so they switch together. Their centres are 0.1
    // below the stop lamps, which leaves a gap of 0.01 between the two.
    ai.luces[4] = &parts::lamp(s, "luz4", car,
                {{at(-(W2 - 0.22f), tail_y - 0.1f, -L2 - 0.025f), {0.3f, 0.05f, 0.04f}},
                 {at(W2 - 0.22f, tail_y - 0.1f, -L2 - 0.025f), {0.3f, 0.05f, 0.04f}}},
                dim, true);
    return car;
}

}  // namespace kel::content
