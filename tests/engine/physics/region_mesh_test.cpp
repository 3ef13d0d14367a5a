// A static mesh answering queries from a region walked once, or from a box it
// was asked before, must hand over exactly the triangles, in exactly the order,
// that the library's own walk of its tree does: contacts and wheel hits depend
// on both.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include "engine/physics/region_mesh.h"

namespace {

using kel::physics_detail::RegionMeshShape;

// Rolling ground with flat patches, corners on whole metres (rays can pass
// exactly through corners and along edges).
struct Ground {
    static constexpr int kCells = 24;
    std::vector<float> vertices;
    std::vector<int> indices;
    btTriangleIndexVertexArray mesh;

    Ground() {
        for (int z = 0; z <= kCells; ++z)
            for (int x = 0; x <= kCells; ++x) {
                float y = (x > 12 && z > 12) ? 0.0f : 0.3f * std::sin(x * 0.7f) * std::cos(z * 0.45f);
                vertices.insert(vertices.end(), {float(x), y, float(z)});
            }
        for (int z = 0; z < kCells; ++z)
            for (int x = 0; x < kCells; ++x) {
                int a = z * (kCells + 1) + x, b = a + 1, c = a + kCells + 1, d = c + 1;
                indices.insert(indices.end(), {a, c, b, b, c, d});
            }
        btIndexedMesh m;
        m.m_numTriangles = static_cast<int>(indices.size() / 3);
        m.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(indices.data());
        m.m_triangleIndexStride = 3 * sizeof(int);
        m.m_numVertices = static_cast<int>(vertices.size() / 3);
        m.m_vertexBase = reinterpret_cast<const unsigned char*>(vertices.data());
        m.m_vertexStride = 3 * sizeof(float);
        mesh.addIndexedMesh(m, PHY_INTEGER);
    }
};

struct Handed {
    int triangle;
    btVector3 v[3];
    bool operator==(const Handed& o) const {
        return triangle == o.triangle && v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2];
    }
};

struct Collect : btTriangleCallback {
    std::vector<Handed> got;
    void processTriangle(btVector3* t, int, int index) override { got.push_back({index, {t[0], t[1], t[2]}}); }
};

struct Hit {
    int triangle;
    btScalar fraction;
    btVector3 normal;
    bool operator==(const Hit& o) const { return triangle == o.triangle && fraction == o.fraction && normal == o.normal; }
};

// Every hit the ray reports, nearest or not, in the order reported.
struct RayHits : btTriangleRaycastCallback {
    std::vector<Hit> got;
    RayHits(const btVector3& a, const btVector3& b) : btTriangleRaycastCallback(a, b) {}
    btScalar reportHit(const btVector3& n, btScalar f, int, int index) override {
        got.push_back({index, f, n});
        return 1;
    }
};

struct RegionMesh : ::testing::Test {
    Ground ground;
    btBvhTriangleMeshShape plain{&ground.mesh, true, true};
    std::unique_ptr<RegionMeshShape> shape = std::make_unique<RegionMeshShape>(&ground.mesh, true);
    void SetUp() override { shape->start_answering(); }

    std::vector<Handed> box_plain(btVector3 lo, btVector3 hi) {
        Collect c;
        plain.processAllTriangles(&c, lo, hi);
        return c.got;
    }
    std::vector<Handed> box_region(btVector3 lo, btVector3 hi) {
        Collect c;
        shape->processAllTriangles(&c, lo, hi);
        return c.got;
    }
};

TEST_F(RegionMesh, BoxQueriesHandOverWhatTheTreeWalkDoes) {
    shape->mark({4, -2, 4}, {12, 3, 13}, {4, -2, 4}, {12, 3, 13});
    const btVector3 corner(7, ground.vertices[(8 * (Ground::kCells + 1) + 7) * 3 + 1], 8);
    struct Case {
        btVector3 lo, hi;
        bool in_region;
    } cases[] = {
        {{6.2f, -0.5f, 7.1f}, {7.9f, 0.8f, 9.4f}, true},    // a car's child
        {corner, corner, true},                             // a point on a corner
        {{4, -2, 4}, {12, 3, 13}, true},                    // the region itself
        {{9.5f, -0.1f, 5.5f}, {11.99f, 0.1f, 12.9f}, true}, // long and thin along its edge
        {{3.5f, -0.5f, 6}, {5, 0.5f, 7}, false},            // pokes out: the tree is walked
        {{20, -1, 20}, {21, 1, 21}, false},                 // elsewhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "box at " << c.lo.x() << " " << c.lo.y() << " " << c.lo.z());
        size_t before = shape->answered();
        auto want = box_plain(c.lo, c.hi);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(box_region(c.lo, c.hi), want);
        EXPECT_EQ(shape->answered() - before, c.in_region ? 1u : 0u);
    }
    EXPECT_EQ(shape->gathered(), 1u);  // one walk for every query the region held
}

TEST_F(RegionMesh, RaysMeetTheSameTrianglesInTheSameOrder) {
    shape->mark({4, -2, 4}, {12, 3, 13}, {4, -2, 4}, {12, 3, 13});
    struct Case {
        btVector3 from, to;
    } cases[] = {
        {{7, 1, 8}, {7, -1, 8}},                // through a corner shared by six triangles
        {{7.5f, 1, 8}, {7.5f, -1, 8}},          // through an edge
        {{6.25f, 1, 5.75f}, {6.25f, -1, 5.75f}}, // through a cell's diagonal
        {{5.2f, 1.5f, 6.1f}, {9.7f, -0.8f, 11.3f}},  // slanting across many cells
        {{5.01f, 0.7f, 9.3f}, {5.02f, -0.9f, 9.31f}},  // nearly straight down, as a wheel's
    };
    for (const Case& c : cases) {
        RayHits want(c.from, c.to), got(c.from, c.to);
        plain.performRaycast(&want, c.from, c.to);
        ASSERT_FALSE(want.got.empty());
        ASSERT_TRUE(shape->raycast_in_region(&got, c.from, c.to));
        EXPECT_EQ(got.got, want.got);
    }
    // A ray leaving the region is left to the tree.
    RayHits outside({11, 1, 8}, {13, -1, 8});
    EXPECT_FALSE(shape->raycast_in_region(&outside, {11, 1, 8}, {13, -1, 8}));
    EXPECT_TRUE(outside.got.empty());
}

TEST_F(RegionMesh, ABoxAskedAgainIsAnsweredAsTheFirstTime) {
    const btVector3 lo(15.3f, -0.2f, 2.2f), hi(16.1f, 0.6f, 3.9f);
    auto want = box_plain(lo, hi);
    EXPECT_EQ(box_region(lo, hi), want);
    EXPECT_EQ(shape->recalled(), 0u);
    // A resting body's next step asks the same box.
    EXPECT_EQ(box_region(lo, hi), want);
    EXPECT_EQ(shape->recalled(), 1u);
    // Moved: asked afresh, and right.
    EXPECT_EQ(box_region(lo + btVector3(0.5f, 0, 0), hi + btVector3(0.5f, 0, 0)),
              box_plain(lo + btVector3(0.5f, 0, 0), hi + btVector3(0.5f, 0, 0)));
    // A region made over the box later answers it from the region, and right.
    shape->begin_marking();
    shape->mark(lo, hi, lo - btVector3(1, 1, 1), hi + btVector3(1, 1, 1));
    const size_t answered = shape->answered();
    EXPECT_EQ(box_region(lo, hi), want);
    EXPECT_EQ(shape->answered(), answered + 1);
}

}  // namespace
