// The body deformer: dents from the undented shape, the strict radius, the
// lamps an impact breaks and `resetea` mending everything; on the real car
// templates, one car's dent stays on that car.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/core/random.h"
#include "engine/render/renderer.h"
#include "game/vehicles/body_deformer.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

// A body moved off the origin and, unless `exact`, turned a quarter about Y, so
// an impact point has to be taken into the body's own space; nine lamps in a row
// in front of it, 3 m apart.
struct Body {
    static constexpr float kDent = 0.05f;

    explicit Body(std::vector<Vec3> vertices, bool exact = false)
        : world([this, vertices, exact](Scene& s) {
              Object& car = s.create("car");
              car.set_position({10, 0, -4});
              if (!exact) car.set_rotation(euler(0, 90, 0));
              Object& body = s.create("body", &car);
              body.set_local_position({0, 0.5f, 0});
              auto m = std::make_shared<Mesh>();
              m->set_vertices(vertices);
              body.add<MeshFilter>(m);
              body.add<MeshRenderer>();
              d = &body.add<deformacion_trelo>();
              Object& luces = s.create("luces", &car);
              for (int i = 0; i < 9; ++i) {
                  Object& l = s.create("lamp" + std::to_string(i), &luces);
                  l.set_local_position({float(i) * 3, 0.25f, 5});
                  d->luces_freno.push_back(l.ref());
              }
          }) {}

    Object& body() { return d->object(); }
    const Mesh& mesh() { return *body().get<MeshFilter>()->shared_mesh(); }
    Vec3 in_world(Vec3 local) { return body().transform_point(local); }
    Object& lamp(int i) { return *d->luces_freno[size_t(i)]; }
    void hit_lamp(int i) { d->NearestVertexTo(lamp(i).position(), kDent); }
    std::set<int> raised() {
        std::set<int> r;
        for (int i = 0; i < 9; ++i)
            if (lamp(i).local_position().y > 2000) r.insert(i);
        return r;
    }

    deformacion_trelo* d = nullptr;
    test::World world;
};

// A 1 m square of vertices every 0.05 m in the body's XY plane.
std::vector<Vec3> patch() {
    std::vector<Vec3> v;
    for (int y = 0; y <= 20; ++y)
        for (int x = 0; x <= 20; ++x) v.push_back({float(x) * 0.05f - 0.5f, float(y) * 0.05f - 0.5f, 0});
    return v;
}

}  // namespace

TEST(BodyDeformer, ImpactsInTheFirstSecondAreIgnored) {
    Body b(patch());
    const auto before = b.mesh().vertices();
    b.world.run(0.9);
    b.d->NearestVertexTo(b.in_world(Vec3(0)), Body::kDent);
    b.hit_lamp(4);
    EXPECT_EQ(b.mesh().vertices(), before);
    EXPECT_TRUE(b.raised().empty());

    b.world.run(0.2);
    ASSERT_TRUE(b.d->comienza);
    b.d->NearestVertexTo(b.in_world(Vec3(0)), Body::kDent);
    EXPECT_NE(b.mesh().vertices(), before);
}

TEST(BodyDeformer, RepeatedImpactsLeaveOneOffsetFromTheUndentedShape) {
    Body b(patch());
    b.world.run(1.1);
    const std::vector<Vec3> orig = b.mesh().vertices();
    const Vec3 at(0.1f, -0.2f, 0.02f);  // body-local, just off the surface
    // Before any dent the moved vertices are exactly those strictly inside the radius.
    std::vector<bool> inside(orig.size());
    size_t in = 0;
    for (size_t i = 0; i < orig.size(); ++i) {
        inside[i] = sqr_magnitude(orig[i] - at) < Body::kDent;
        in += inside[i];
    }
    ASSERT_GT(in, 40u);

    for (int hit = 0; hit < 3; ++hit) {
        SCOPED_TRACE(hit);
        b.d->NearestVertexTo(b.in_world(at), Body::kDent);
        const auto& now = b.mesh().vertices();
        ASSERT_EQ(now, b.d->vertices) << "the mesh shows the current vertices";
        size_t moved = 0;
        for (size_t i = 0; i < orig.size(); ++i) {
            Vec3 off = now[i] - orig[i];
            if (off == Vec3(0)) continue;
            ++moved;
            if (hit == 0) {
                EXPECT_TRUE(inside[i]) << i;
            }
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(off[k], 0.0f) << i;
                EXPECT_LE(off[k], Body::kDent + 1e-6f) << i;
            }
        }
        if (hit == 0) {
            EXPECT_EQ(moved, in);
        }
        EXPECT_EQ(b.d->orig_vertices, orig);
    }

    // The same seed dents the same way.
    b.d->resetea();
    EXPECT_EQ(b.mesh().vertices(), orig);
    random::seed(77);
    b.d->NearestVertexTo(b.in_world(at), Body::kDent);
    const auto first = b.mesh().vertices();
    b.d->resetea();
    random::seed(77);
    b.d->NearestVertexTo(b.in_world(at), Body::kDent);
    EXPECT_EQ(b.mesh().vertices(), first);
}

TEST(BodyDeformer, OnlyWhatIsStrictlyInsideTheRadiusIsTouched) {
    // Distances exact in floats: 0.5 m from the impact with a dent size of 0.25
    // (squared radius) is on the edge; 0.25 m is inside.
    Body b({{0.5f, 0, 0}, {0, 0.25f, 0}, {0, 0, -0.5f}}, true);
    b.world.run(1.1);
    b.d->NearestVertexTo(b.in_world(Vec3(0)), 0.25f);
    const auto& v = b.mesh().vertices();
    EXPECT_EQ(v[0], Vec3(0.5f, 0, 0));
    EXPECT_NE(v[1], Vec3(0, 0.25f, 0));
    EXPECT_EQ(v[2], Vec3(0, 0, -0.5f));

    // A lamp exactly 1 m away stays; 0.99 m away it breaks.
    b.d->NearestVertexTo(b.lamp(0).position() + Vec3(1, 0, 0), Body::kDent);
    EXPECT_TRUE(b.raised().empty());
    b.d->NearestVertexTo(b.lamp(0).position() + Vec3(0, 0, 0.99f), Body::kDent);
    EXPECT_EQ(b.raised(), std::set<int>{0});
}

TEST(BodyDeformer, BothHeadlampsTakeTheOthersAndResetaMendsAll) {
    const struct {
        const char* name;
        std::vector<int> hits;
        std::set<int> raised;
    } cases[] = {
        {"one headlamp", {4}, {4}},
        {"the other headlamp", {5}, {5}},
        {"both", {4, 5}, {4, 5, 6, 7, 8}},
        {"both, the other way round", {5, 4}, {4, 5, 6, 7, 8}},
        {"a dependent one first, then both", {7, 4, 5}, {4, 5, 6, 7, 8}},
        {"everything, many times", {0, 4, 5, 4, 5, 0, 8, 4, 5}, {0, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Body b(patch());
        b.world.run(1.1);
        std::vector<Vec3> home;
        for (int i = 0; i < 9; ++i) home.push_back(b.lamp(i).local_position());
        for (int i : c.hits) b.hit_lamp(i);
        EXPECT_EQ(b.raised(), c.raised);
        // A broken lamp is lifted once, however often it is hit.
        for (int i : c.raised) EXPECT_EQ(b.lamp(i).local_position(), home[size_t(i)] + Vec3(0, 3000, 0)) << i;

        // Mended by name, as the crash behaviour calls it after an explosion.
        EXPECT_EQ(b.body().send("resetea"), 1);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(b.lamp(i).local_position(), home[size_t(i)]) << i;
    }
}

TEST(BodyDeformer, ADentStaysOnTheCarThatWasHit) {
    test::World w([](Scene& s) {
        s.instantiate("car2", {0, 0, 0}, quat_identity());
        s.instantiate("car2", {10, 0, 0}, quat_identity());
    });
    w.run(1.1);
    auto bodies = w.scene().find_components<deformacion_trelo>();
    ASSERT_EQ(bodies.size(), 2u);
    deformacion_trelo* hit = bodies[0];
    deformacion_trelo* other = bodies[1];
    ASSERT_TRUE(hit->comienza && other->comienza);
    ASSERT_NE(hit->mesh, other->mesh);
    ASSERT_EQ(hit->luces_freno.size(), 9u);
    const auto undented = other->mesh->vertices();

    // Straight into the left headlamp: the paint around it dents, the lamp breaks.
    Object& faro = *hit->luces_freno[4];
    hit->NearestVertexTo(faro.position(), 0.05f);
    EXPECT_NE(hit->mesh->vertices(), hit->orig_vertices);
    EXPECT_GT(faro.local_position().y, 2000);
    EXPECT_EQ(other->mesh->vertices(), undented);
    EXPECT_LT(other->luces_freno[4]->local_position().y, 2000);
}

// A flat-shaded body repeats each corner once per face: the copies of a corner
// must move together, or the dent opens cracks between the panels.
TEST(BodyDeformer, CopiesOfACornerMoveTogether) {
    std::vector<Vec3> v = patch(), copies = patch();
    v.insert(v.end(), copies.begin(), copies.end());
    Body b(v);
    b.world.run(1.1);
    b.d->NearestVertexTo(b.in_world(Vec3(0)), Body::kDent);
    const auto& now = b.mesh().vertices();
    const size_t n = copies.size();
    int moved = 0;
    for (size_t i = 0; i < n; ++i) {
        moved += now[i] != v[i];
        EXPECT_EQ(now[i], now[i + n]) << "corner " << i;
    }
    EXPECT_GT(moved, 10);
}

// Races repeat from their seed only if a dent takes one draw of the game's
// generator per vertex, moved or not, and a moved corner the draw of its first
// copy; each dent reaches exactly the vertices within its radius as they stand,
// dented ones included.
TEST(BodyDeformer, ADentTakesOneDrawPerVertexAndCornersTheirFirstCopysDraw) {
    std::vector<Vec3> v = patch(), copies = patch();
    v.insert(v.end(), copies.begin(), copies.end());
    Body b(v, true);  // unturned: the impact comes back into the body's space exactly
    b.world.run(1.1);
    std::vector<Vec3> expect = v;
    const struct {
        Vec3 at;
        float size;
    } dents[] = {{Vec3(0), Body::kDent}, {Vec3(0.25f, -0.5f, 0), Body::kDent}, {Vec3(0.25f, 0, 0.25f), 0.1f},
                 {Vec3(0, 0, 0.25f), 0.07f}, {Vec3(5, 5, 5), Body::kDent}};
    for (const auto& d : dents) {
        SCOPED_TRACE(d.at.x + d.at.y + d.at.z);
        random::seed(5);
        std::vector<uint64_t> draws(v.size());
        for (auto& r : draws) r = random::generator()();
        const uint64_t next = random::generator()();
        random::seed(5);
        b.d->NearestVertexTo(b.in_world(d.at), d.size);
        EXPECT_EQ(random::generator()(), next);
        constexpr float k = 1.0f / float((1u << 21) - 1);
        const std::vector<Vec3> before = expect;
        for (size_t i = 0; i < v.size(); ++i) {
            if (sqr_magnitude(before[i] - d.at) >= d.size) continue;
            const uint64_t r = draws[i % copies.size()];
            expect[i] = v[i] + Vec3(float(r & 0x1fffff) * k, float((r >> 21) & 0x1fffff) * k,
                                    float((r >> 42) & 0x1fffff) * k) * d.size;
        }
        EXPECT_EQ(b.mesh().vertices(), expect);
    }
}
