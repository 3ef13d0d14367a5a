/*
 * Supplies the shared materials and small scene parts that vehicles are put together from.
 * Materials are made on first use and kept in statics, so callers hold the same instance. Wheel
 * and lamp meshes come from the mesh kit, and both ground_shadow and lamp go through mesh_object,
 * then adjust the renderer it added.
 */
#include "content/templates/parts.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "content/templates/mesh_kit.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"

namespace kel::content::parts {

namespace {
std::shared_ptr<Material> make(const char* shader, Color c, const char* name) {
    return Material::create(shader, c, name);
}

// A rounded rectangle whose alpha fades towards its edge.
std::shared_ptr<Texture> soft_rect() {
    static std::shared_ptr<Texture> t = [] {
        constexpr int n = 64;
        std::vector<uint8_t> px(size_t(n * n * 4));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Distance from the centre line at the pixel's middle, from near 0 to near 1. The
                // larger of the two makes the fade follow the square's sides.
                float u = std::abs((float(x) + 0.5f) / n * 2 - 1), v = std::abs((float(y) + 0.5f) / n * 2 - 1);
                float d = std::max(u, v);
                // Opaque up to 0.65, then fading over the outer 0.35. At d = 0.825 this gives 0.5,
                // which the smoothing below leaves at 0.5, stored as 127.
                float a = std::clamp((1.0f - d) / 0.35f, 0.0f, 1.0f);
                a = a * a * (3 - 2 * a);
                uint8_t* p = &px[size_t((y * n + x) * 4)];
                p[0] = p[1] = p[2] = 255;
                p[3] = uint8_t(a * 255);
            }
        auto tex = Texture::from_rgba(n, n, px.data());
        tex->name = "soft_rect";
        tex->wrap = WrapMode::clamp;
        return tex;
    }();
    return t;
}
}  // namespace

// Recolouring the returned material changes each part that uses it; the same goes for the other
// shared materials below.
std::shared_ptr<Material> glass() {
    static auto m = make("Standard", Color(0.07f, 0.1f, 0.14f, 1), "cristal");
    return m;
}
std::shared_ptr<Material> trim() {
    static auto m = make("Standard", Color(0.06f, 0.06f, 0.07f, 1), "negro_mate");
    return m;
}
std::shared_ptr<Material> chrome() {
    static auto m = make("Standard", Color(0.78f, 0.8f, 0.84f, 1), "cromo");
    return m;
}
std::shared_ptr<Material> tail_lens() {
    static auto m = make("Standard", Color(0.35f, 0.03f, 0.03f, 1), "mica_roja");
    return m;
}
std::shared_ptr<Material> tyre() {
    static auto m = make("Standard", Color(0.05f, 0.05f, 0.05f, 1), "neumatico");
    return m;
}
std::shared_ptr<Material> rim() {
    static auto m = make("Standard", Color(0.62f, 0.64f, 0.68f, 1), "llanta");
    return m;
}
// Keyed by name alone: a later call with a known name gets the first material back and its colour
// argument is ignored, so each colour needs its own name.
std::shared_ptr<Material> glow(Color c, const std::string& name) {
    static std::map<std::string, std::shared_ptr<Material>> made;
    auto& m = made[name];
    if (!m) m = Material::create("Unlit/Color", c, name);
    return m;
}
std::shared_ptr<Material> shadow() {
    static auto m = [] {
        auto x = make("Unlit/Transparent", Color(0, 0, 0, 0.6f), "sombra_coche");
        x->set_main_texture(soft_rect());
        return x;
    }();
    return m;
}
std::shared_ptr<Material> highlight() {
    static auto m = make("Particles/Additive", Color(0.2f, 0.35f, 1.0f, 0.45f), "resalte_azul");
    return m;
}

// Submesh 0 is the tyre, submesh 1 the rim, so materials must be given in that order. The spokes
// go into submesh 0 to stand out against the rim.
std::shared_ptr<Mesh> wheel_mesh(float r, float w) {
    kit::MeshBuilder b(2);
    b.cylinder_x(Vec3(0), r, w, 14, 0);
    // Rim: a disc proud of both faces with five spokes, so the spin shows.
    b.cylinder_x(Vec3(0), r * 0.62f, w + 0.02f, 10, 1);
    for (int side = -1; side <= 1; side += 2)
        for (int i = 0; i < 5; ++i) {
            float a = 2 * kPi * float(i) / 5;
            Quat q = angle_axis(a * kRad2Deg, axis::right);
            // The rim face lies 0.01 beyond the tyre and the spoke, 0.03 thick, is centred at
            // 0.02. It sinks 0.005 into the rim and shows 0.025, which avoids flicker between
            // coplanar faces.
            Vec3 c = q * Vec3(0, r * 0.3f, 0) + Vec3(float(side) * (w * 0.5f + 0.02f), 0, 0);
            b.box(c, Vec3(0.03f, r * 0.55f, r * 0.14f), 0, q);
        }
    return b.build("rueda");
}

Object& mesh_object(Scene& s, const std::string& name, Object* parent, std::shared_ptr<Mesh> mesh,
                    std::vector<std::shared_ptr<Material>> mats, Vec3 local_pos, int layer) {
    Object& o = s.create(name, parent);
    o.layer = layer;
    o.set_local_position(local_pos);
    o.add<MeshFilter>(std::move(mesh));
    o.add<MeshRenderer>().set_shared_materials(std::move(mats));
    return o;
}

Object& ground_shadow(Scene& s, Object& car, Vec2 footprint, Vec3 local_pos) {
    static std::map<std::pair<int, int>, std::shared_ptr<Mesh>> meshes;
    // Footprints are matched in whole hundredths, cut off: 1.801 and 1.809 both become 180 and
    // share the mesh made for whichever came first.
    auto& m = meshes[{int(footprint.x * 100), int(footprint.y * 100)}];
    if (!m) m = Mesh::plane(footprint, 1);
    Object& o = mesh_object(s, "sombra", &car, m, {shadow()}, local_pos, car.layer);
    auto* r = o.get<MeshRenderer>();
    // The dark plane already stands in for a shadow, so it must not cast or receive another.
    r->cast_shadows = false;
    r->receive_shadows = false;
    return o;
}

Object& lamp(Scene& s, const std::string& name, Object& parent, std::vector<std::pair<Vec3, Vec3>> boxes,
             std::shared_ptr<Material> mat, bool on, Vec3 local_pos) {
    kit::MeshBuilder b;
    // All boxes share one mesh and one renderer, so a single switch lights or darkens the whole
    // set.
    for (auto& [c, size] : boxes) b.box(c, size);
    Object& o = mesh_object(s, name, &parent, b.build(name.c_str()), {std::move(mat)}, local_pos, parent.layer);
    auto* r = o.get<MeshRenderer>();
    r->cast_shadows = false;
    r->receive_shadows = false;
    // Only drawing is switched; the object itself stays in the scene, so it can be found and
    // turned on later.
    r->set_enabled(on);
    return o;
}

}  // namespace kel::content::parts
