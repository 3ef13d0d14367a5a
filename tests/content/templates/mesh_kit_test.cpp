// The mesh kit cutting faces into small pieces for dents: the same surface with
// the same shading, pieces no larger than asked, and one vertex per corner on a
// flat panel so a moved vertex bends the panel instead of opening it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <tuple>

#include "content/templates/mesh_kit.h"

using namespace kel;
using namespace kel::content;

namespace {

float area(const Mesh& m, int sub) {
    float a = 0;
    const auto& t = m.triangles(sub);
    const auto& v = m.vertices();
    for (size_t i = 0; i + 2 < t.size(); i += 3) a += 0.5f * glm::length(glm::cross(v[t[i + 1]] - v[t[i]], v[t[i + 2]] - v[t[i]]));
    return a;
}

// Whether p lies on a triangle of `m`'s submesh whose normal is `n`.
bool on_surface(const Mesh& m, int sub, Vec3 p, Vec3 n) {
    const auto& t = m.triangles(sub);
    const auto& v = m.vertices();
    for (size_t i = 0; i + 2 < t.size(); i += 3) {
        Vec3 a = v[t[i]], b = v[t[i + 1]], c = v[t[i + 2]];
        Vec3 f = glm::cross(b - a, c - a);
        if (sqr_magnitude(f) < 1e-12f || glm::dot(normalized(f), n) < 0.9999f) continue;
        Vec3 fn = normalized(f);
        if (std::abs(glm::dot(p - a, fn)) > 1e-4f) continue;
        // Inside: on the inner side of all three edges.
        if (glm::dot(glm::cross(b - a, p - a), fn) >= -1e-5f && glm::dot(glm::cross(c - b, p - b), fn) >= -1e-5f &&
            glm::dot(glm::cross(a - c, p - c), fn) >= -1e-5f)
            return true;
    }
    return false;
}

}  // namespace

TEST(MeshKit, CutFacesKeepTheSurfaceAndShareTheirCorners) {
    constexpr float kEdge = 0.15f;
    const struct {
        const char* name;
        std::function<void(kit::MeshBuilder&)> build;
    } shapes[] = {
        {"box", [](kit::MeshBuilder& b) { b.box({0.2f, 0.5f, -0.3f}, {1.7f, 0.18f, 0.6f}, 0); }},
        {"tapered box", [](kit::MeshBuilder& b) { b.tapered_box({0, 0.2f, 0}, {0.6f, 0.1f, 0.9f}, {0.45f, 0.6f}, -0.1f, 0); }},
        // Stations of changing section, so the panels twist, and one squashed flat
        // as the cabin's base is; two materials and capped ends.
        {"loft",
         [](kit::MeshBuilder& b) {
             b.loft({{-2.2f, 0.4f, 0.7f, 0.9f, 0.65f, 0.9f, 0.75f},
                     {-1.9f, 0.3f, 0.75f, 1.1f, 0.7f, 0.92f, 0.8f},
                     {0.3f, 0.3f, 0.72f, 1.05f, 0.7f, 0.9f, 0.78f},
                     {2.1f, 0.35f, 0.6f, 0.8f, 0.62f, 0.86f, 0.7f}},
                    {1, 0, 0, 0, 0});
             b.loft({{-1.0f, 1.05f, 1.05f, 1.051f, 0.8f, 0.8f, 0.8f}, {-0.4f, 1.05f, 1.3f, 1.5f, 0.8f, 0.76f, 0.6f}},
                    {-1, 1, 1, 0, -1});
         }},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        kit::MeshBuilder whole(2), cut(2);
        s.build(whole);
        cut.set_max_edge(kEdge);
        s.build(cut);
        auto w = whole.build("whole"), c = cut.build("cut");
        ASSERT_EQ(c->validate(), "");
        const auto& v = c->vertices();
        for (int sub = 0; sub < 2; ++sub) {
            EXPECT_NEAR(area(*c, sub), area(*w, sub), 1e-4f * std::max(1.0f, area(*w, sub))) << "submesh " << sub;
            const auto& t = c->triangles(sub);
            for (size_t i = 0; i + 2 < t.size(); i += 3) {
                Vec3 a = v[t[i]], b = v[t[i + 1]], d = v[t[i + 2]];
                // Each piece lies in a whole face and is shaded (within 2°) as that face.
                Vec3 n = normalized(glm::cross(b - a, d - a));
                ASSERT_TRUE(on_surface(*w, sub, (a + b + d) / 3.0f, n)) << "piece " << i / 3 << " off the surface";
                for (uint32_t k : {t[i], t[i + 1], t[i + 2]}) EXPECT_GT(glm::dot(c->normals()[k], n), 0.9993f) << "piece " << i / 3;
                // Cells have sides up to kEdge; a slanted face's cell is a little longer across.
                for (auto [p, q] : {std::pair{a, b}, {b, d}, {d, a}})
                    EXPECT_LE(glm::length(p - q), kEdge * 1.5f) << "piece " << i / 3;
            }
        }
        // No two vertices with the same place and normal: every flat panel is one piece of cloth.
        std::set<std::tuple<long, long, long, long, long, long>> seen;
        for (size_t i = 0; i < v.size(); ++i) {
            Vec3 n = c->normals()[i];
            auto key = std::tuple{std::lround(v[i].x * 1e4f), std::lround(v[i].y * 1e4f), std::lround(v[i].z * 1e4f),
                                  std::lround(n.x * 200), std::lround(n.y * 200), std::lround(n.z * 200)};
            EXPECT_TRUE(seen.insert(key).second) << "vertex " << i << " doubles another";
        }
    }
}
