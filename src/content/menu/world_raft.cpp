// The garage raft: a plank deck on both faces over beams and oil drums, one
// seat on each face; and the paint palette the garage samples.
#include <cmath>

#include "content/city/city_look.h"
#include "content/menu/world_parts.h"
#include "content/templates/mesh_kit.h"
#include "engine/render/renderer.h"

namespace kel::content::menu_world {

namespace {

constexpr float kLength = 8, kWidth = 5;  // along X (across the view) and Z
// A race car's origin stands its wheel radius plus 0.4 m over the ground (0.70 to 0.80 m).
constexpr float kRideHeight = 0.75f;
// The car on show faces the camera (which looks along +Z) turned a little to its left.
constexpr float kSeatYaw = 213;

enum Sub { planks = 0, beams = 1, drums = 2, fittings = 3 };

std::shared_ptr<Mesh> raft_mesh() {
    kit::MeshBuilder b(4);
    const float hx = kLength * 0.5f, hz = kWidth * 0.5f;
    // Planks across the raft on both faces, with narrow gaps.
    constexpr int kPlanks = 22;
    const float pitch = kLength / kPlanks, thick = 0.09f;
    for (float face : {1.0f, -1.0f})
        for (int i = 0; i < kPlanks; ++i) {
            float x = -hx + pitch * (float(i) + 0.5f);
            b.box({x, face * (kDeckTop - thick * 0.5f), 0}, {pitch - 0.03f, thick, kWidth}, Sub::planks);
        }
    // Joists along the raft under each deck, the outer ones a little proud of the
    // planks' ends, and a spine between the two layers of drums.
    for (float face : {1.0f, -1.0f}) {
        for (float z : {-hz + 0.12f, -0.75f, 0.75f, hz - 0.12f})
            b.box({0, face * (kDeckTop - thick - 0.14f), z}, {kLength + 0.1f, 0.28f, 0.24f}, Sub::beams);
        // Edge boards across the ends.
        for (float x : {-hx - 0.02f, hx + 0.02f})
            b.box({x, face * (kDeckTop - 0.2f), 0}, {0.14f, 0.4f, kWidth + 0.1f}, Sub::beams);
    }
    for (float z : {-1.55f, 1.55f}) b.box({0, 0, z}, {kLength - 0.4f, 0.5f, 0.3f}, Sub::beams);
    // Drums in the gaps between the beams, a layer under each deck: the raft floats
    // deep enough that its bobbing never takes a deck under the water.
    for (float y : {-0.92f, 0.92f})
        for (float z : {-1.55f, 1.55f})
            for (float x : {-1.95f, 1.95f}) b.cylinder_x({x, y, z}, 0.62f, 3.5f, 16, Sub::drums);
    // Bollards at the corners through both decks, and fenders along the long sides.
    for (float x : {-hx + 0.3f, hx - 0.3f})
        for (float z : {-hz + 0.3f, hz - 0.3f}) b.cylinder_y({x, 0, z}, 0.13f, 2 * kDeckTop + 0.5f, 10, Sub::fittings);
    for (float z : {-hz - 0.16f, hz + 0.16f})
        for (float x : {-2.4f, 0.0f, 2.4f}) b.cylinder_x({x, 0, z}, 0.22f, 0.9f, 10, Sub::fittings);
    return b.build("balsa");
}

std::vector<std::shared_ptr<Material>> raft_materials() {
    city::CityLook day = city::make_city_look(false);
    auto deck = Material::create("Standard", Color(0.95f, 0.88f, 0.78f, 1), "balsa_tablas");
    deck->set_main_texture(day.city[city::m_pier_deck]->main_texture());
    // The texture holds eight planks a metre; these are three times as wide.
    deck->set_texture_scale("_MainTex", Vec2(1.0f / (8 * kLength / 22), 0.25f));
    auto beam = Material::create("Standard", Color(0.8f, 0.75f, 0.7f, 1), "balsa_vigas");
    beam->set_main_texture(day.city[city::m_pile]->main_texture());
    auto drum = Material::create("Standard", Color(0.12f, 0.36f, 0.7f, 1), "balsa_bidones");
    auto fit = Material::create("Standard", Color(0.12f, 0.12f, 0.13f, 1), "balsa_herrajes");
    return {deck, beam, drum, fit};
}

}  // namespace

Raft build_raft(Scene& s, Object* parent) {
    static auto mesh = raft_mesh();
    Raft r;
    r.balsa = &s.create("balsa", parent);
    r.balsa->add<MeshFilter>(mesh);
    auto& mr = r.balsa->add<MeshRenderer>();
    mr.set_shared_materials(raft_materials());
    Quat seat = euler(0, kSeatYaw, 0);
    r.seats[0] = &s.create("car_point0", r.balsa);
    r.seats[0]->set_local_position({0, kDeckTop + kRideHeight, 0.2f});
    r.seats[0]->set_local_rotation(seat);
    // The other face: the same seat turned half over about the raft's Z axis.
    Quat over = euler(0, 0, 180);
    r.seats[1] = &s.create("car_point1", r.balsa);
    r.seats[1]->set_local_position(over * r.seats[0]->local_position());
    r.seats[1]->set_local_rotation(over * seat);
    return r;
}

std::shared_ptr<Texture> make_palette() {
    constexpr int W = 64, H = 256, kGreys = 20;
    auto t = std::make_shared<Texture>(W, H);
    t->name = "paleta";
    t->filter = FilterMode::point;
    t->wrap = WrapMode::clamp;
    auto hsv = [](float h, float sat, float val) {
        float r = std::clamp(std::abs(h * 6 - 3) - 1, 0.0f, 1.0f);
        float g = std::clamp(2 - std::abs(h * 6 - 2), 0.0f, 1.0f);
        float b = std::clamp(2 - std::abs(h * 6 - 4), 0.0f, 1.0f);
        auto ch = [&](float c) { return val * (1 - sat + sat * c); };
        return Color(ch(r), ch(g), ch(b), 1);
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Color shown;
            if (y < kGreys) {
                float v = 1 - float(x) / (W - 1);
                shown = Color(v, v, v, 1);
            } else {
                float h = float(y - kGreys) / float(H - kGreys);
                shown = x < W / 2 ? hsv(h, 0.15f + 0.85f * float(x) / (W / 2 - 1), 1)
                                  : hsv(h, 1, 1 - 0.75f * float(x - W / 2) / (W / 2 - 1));
            }
            // Stored inverse: the garage paints 1 − texel, alpha included.
            t->set_pixel(x, y, Color(1 - shown.r, 1 - shown.g, 1 - shown.b, 1 - shown.a));
        }
    t->apply();
    return t;
}

}  // namespace kel::content::menu_world
