#include "game/vehicles/body_deformer.h"

#include <array>
#include <map>

#include "engine/core/random.h"
#include "engine/render/renderer.h"

namespace kel::game {

namespace {
bool raised(const Object& o) { return o.local_position().y > deformacion_trelo::kBroken; }

// Three uniform numbers in 0…1 (x, y, z) from one draw of the game's generator:
// 21 bits each is far finer than a dent needs, and the generator is most of a
// dent's cost, drawn for every vertex of the body.
Vec3 three_units(std::mt19937_64& g) {
    constexpr float k = 1.0f / float((1u << 21) - 1);
    uint64_t r = g();
    return {float(r & 0x1fffff) * k, float((r >> 21) & 0x1fffff) * k, float((r >> 42) & 0x1fffff) * k};
}
}  // namespace

void deformacion_trelo::describe_methods(MethodTable& t) { t.add("resetea", &deformacion_trelo::resetea); }

void deformacion_trelo::start() { start_sequence("arranque", arranque()); }

// The body settles for a second before it takes dents.
Sequence deformacion_trelo::arranque() {
    co_await wait_seconds(1);
    if (auto* f = object().get<MeshFilter>(); f && f->shared_mesh()) {
        f->mesh();  // the body's own copy: other cars of the model share the original
        mesh = f->shared_mesh();
        vertices = mesh->vertices();
        orig_vertices = mesh->vertices();
        std::map<std::array<float, 3>, uint32_t> seen;
        first_copy_.resize(orig_vertices.size());
        for (size_t i = 0; i < orig_vertices.size(); ++i) {
            const Vec3& v = orig_vertices[i];
            first_copy_[i] = seen.emplace(std::array<float, 3>{v.x, v.y, v.z}, uint32_t(i)).first->second;
        }
        offsets_.resize(orig_vertices.size());
    }
    resetea();
    comienza = true;
}

void deformacion_trelo::NearestVertexTo(Vec3 point, float cuanto) {
    if (!comienza) return;
    const Vec3 q = object().inverse_transform_point(point);
    // Drawn for every vertex whether it moves or not, so a run repeats from its seed.
    auto& gen = random::generator();
    bool moved = false;
    const bool welded = first_copy_.size() == vertices.size() && offsets_.size() == vertices.size();
    for (size_t i = 0; i < vertices.size() && i < orig_vertices.size(); ++i) {
        vecRandom = three_units(gen) * cuanto;
        if (welded) offsets_[i] = vecRandom;
        if (sqr_magnitude(q - vertices[i]) < cuanto) {
            vertices[i] = orig_vertices[i] + (welded ? offsets_[first_copy_[i]] : vecRandom);
            moved = true;
        }
    }
    // The old normals stay: a dent of a few centimetres reads well with them.
    if (moved && mesh) mesh->vertices_mut() = vertices;

    for (size_t i = 0; i < luces_freno.size(); ++i) {
        Object* l = luces_freno[i].get();
        if (l && !raised(*l) && sqr_magnitude(l->position() - point) < 1) break_light(i);
    }
    // Both headlamps gone: the beams and the robots' headlamps go with them.
    auto broken = [&](size_t i) { return i < luces_freno.size() && luces_freno[i] && raised(*luces_freno[i]); };
    if (broken(4) && broken(5))
        for (size_t i : {6u, 7u, 8u}) break_light(i);
}

void deformacion_trelo::break_light(size_t i) {
    if (i >= luces_freno.size() || !luces_freno[i] || raised(*luces_freno[i])) return;
    Object& l = *luces_freno[i];
    l.set_local_position(l.local_position() + Vec3(0, kLift, 0));
}

void deformacion_trelo::resetea() {
    if (mesh) mesh->set_vertices(orig_vertices);
    vertices = orig_vertices;
    for (auto& r : luces_freno)
        if (Object* l = r.get(); l && raised(*l)) l->set_local_position(l->local_position() - Vec3(0, kLift, 0));
}

}  // namespace kel::game
