#include "game/vehicles/body_deformer.h"

#include <algorithm>
#include <array>
#include <limits>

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
        // Equal corners side by side, each run in index order: its first is the copy
        // the others follow.
        const auto key = [&](uint32_t i) {
            const Vec3& v = orig_vertices[i];
            return std::array<float, 3>{v.x, v.y, v.z};
        };
        std::vector<uint32_t> order(orig_vertices.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
        first_copy_.resize(orig_vertices.size());
        for (size_t k = 0; k < order.size(); ++k)
            first_copy_[order[k]] = k > 0 && !(key(order[k - 1]) < key(order[k])) ? first_copy_[order[k - 1]] : order[k];
        block_lo_.assign(blocks_for(orig_vertices.size()), Vec3(std::numeric_limits<float>::max()));
        block_hi_.assign(block_lo_.size(), Vec3(std::numeric_limits<float>::lowest()));
        for (size_t i = 0; i < orig_vertices.size(); ++i) {
            block_lo_[i / kBlock] = glm::min(block_lo_[i / kBlock], orig_vertices[i]);
            block_hi_[i / kBlock] = glm::max(block_hi_[i / kBlock], orig_vertices[i]);
        }
    }
    resetea();
    comienza = true;
}

// Every vertex of a block lies in the block's undented box widened by the largest
// offsets dents have drawn; a block that box keeps clear of the impact (with room
// for rounding) has no vertex the test below would take.
bool deformacion_trelo::block_may_reach(size_t b, Vec3 q, float cuanto) const {
    if (!(cuanto > 0)) return false;  // a squared distance is never below that
    const Vec3 lo = block_lo_[b] + Vec3(pad_lo_), hi = block_hi_[b] + Vec3(pad_hi_);
    const Vec3 gap = glm::max(glm::max(lo - q, q - hi), Vec3(0));
    return !(sqr_magnitude(gap) > cuanto * 1.001f + 1e-6f);
}

void deformacion_trelo::NearestVertexTo(Vec3 point, float cuanto) {
    if (!comienza) return;
    const Vec3 q = object().inverse_transform_point(point);
    const size_t n = std::min(vertices.size(), orig_vertices.size());
    const bool welded = first_copy_.size() == vertices.size();
    // What the dent reaches, judged on the shape before it (a vertex is only ever
    // moved after its own test).
    reached_.clear();
    pad_lo_ = std::min(pad_lo_, cuanto);
    pad_hi_ = std::max(pad_hi_, cuanto);
    const bool by_block = n == orig_vertices.size() && n == vertices.size() && block_lo_.size() == blocks_for(n);
    for (size_t b = 0, first = 0; first < n; ++b, first += kBlock) {
        const size_t last = std::min(n, first + kBlock);
        if (by_block && !block_may_reach(b, q, cuanto)) continue;
        for (size_t i = first; i < last; ++i)
            if (sqr_magnitude(q - vertices[i]) < cuanto) reached_.push_back(uint32_t(i));
    }
    // One draw per vertex whether it moves or not, so a run repeats from its seed;
    // only the draws a moved vertex takes (and the last, kept in `vecRandom`) are
    // turned into offsets, the rest are skipped over.
    drawn_.clear();
    for (uint32_t i : reached_) drawn_.push_back({welded ? first_copy_[i] : i, Vec3(0)});
    if (n > 0) drawn_.push_back({uint32_t(n - 1), Vec3(0)});
    std::sort(drawn_.begin(), drawn_.end(), [](const Draw& a, const Draw& b) { return a.index < b.index; });
    drawn_.erase(std::unique(drawn_.begin(), drawn_.end(), [](const Draw& a, const Draw& b) { return a.index == b.index; }),
                 drawn_.end());
    auto& gen = random::generator();
    size_t at = 0;
    for (Draw& d : drawn_) {
        gen.discard(d.index - at);
        d.offset = three_units(gen) * cuanto;
        at = d.index + 1;
    }
    gen.discard(n - at);
    auto offset_of = [&](uint32_t index) {
        auto it = std::lower_bound(drawn_.begin(), drawn_.end(), index,
                                   [](const Draw& d, uint32_t i) { return d.index < i; });
        return it->offset;
    };
    if (n > 0) vecRandom = drawn_.back().offset;
    for (uint32_t i : reached_) vertices[i] = orig_vertices[i] + offset_of(welded ? first_copy_[i] : i);
    const bool moved = !reached_.empty();
    // The old normals stay: a dent of a few centimetres reads well with them. The
    // mesh showed `vertices` before: only what moved is written.
    if (moved && mesh) {
        std::vector<Vec3>& shown = mesh->vertices_mut();
        if (shown.size() == vertices.size())
            for (uint32_t i : reached_) shown[i] = vertices[i];
        else
            shown = vertices;
    }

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
