// Mesh shapes kept between runs: a shape read back must collide exactly like a
// freshly built one, and a bad file must only cost a rebuild.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "physics_fixture.h"

using namespace kel;
using namespace kel::test;

namespace {

namespace fs = std::filesystem;

// A crumpled strip (seams at every cell, some folded) and a box thrown along it.
struct Outcome {
    Vec3 end{0};
    Vec3 velocity{0};
};
// Builds a fresh world on every call, so only the static cache setting and the stored files can
// carry over between runs. fold is the height of every third row of vertices, so another value
// gives another mesh.
Outcome slide(float fold = 0.15f) {
    RigidBody* rb = nullptr;
    PhysicsLab lab([&](Scene& s) {
        Object& road = s.create("road");
        std::vector<Vec3> v;
        std::vector<uint32_t> idx;
        const int n = 40;
        for (int z = 0; z <= n; ++z)
            for (int x = 0; x <= 4; ++x) v.push_back({x - 2.0f, (z % 3 == 0) ? fold : 0.0f, float(z)});
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < 4; ++x) {
                // Rows hold five vertices, so a + 5 is the same x one row further on. The order a,
                // c, b winds the triangles so that their normals point up.
                uint32_t a = uint32_t(z * 5 + x), b = a + 1, c = a + 5, d = a + 6;
                idx.insert(idx.end(), {a, c, b, b, c, d});
            }
        auto& mesh = road.add<MeshCollider>();
        mesh.set_mesh(std::move(v), std::move(idx));
        mesh.build_ahead();
        Object& box = dynamic_box(s, "sled", {0, 0.6f, 2}, {1, 0.5f, 1.5f}, 10);
        rb = box.get<RigidBody>();
    });
    lab.steps(5);
    // 120 steps are 2.4 s, so the sled covers at most about 36 m from z = 2 and about 1 m
    // sideways, which keeps it on the strip of 40 m by 4 m.
    rb->set_velocity({0.4f, 0, 15});
    lab.steps(120);
    // Copies the values out while the world still exists; rb dangles once lab is destroyed on
    // return.
    return {rb->object().position(), rb->velocity()};
}

// Returns 0 when stat fails. A file renamed over the old one brings its own inode, so an unchanged
// number tells a file left in place from such a replacement.
ino_t inode(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// directory_iterator promises no order, so callers use the count or the single entry. It throws if
// dir does not exist.
std::vector<fs::path> files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
}

// Gives a test an empty directory of its own, named by process id so that test processes running
// side by side do not share one. SetUp leaves the cache setting alone, so a test can make a
// reference run before switching it on.
struct CacheDir : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("kel_mesh_cache_" + std::to_string(::getpid()));
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The setting is static and would outlive this test, pointing later ones at a directory
        // that is about to be removed.
        MeshCollider::set_shape_cache_dir({});
        fs::remove_all(dir);
    }
};

TEST_F(CacheDir, AShapeReadBackCollidesExactlyLikeOneBuilt) {
    const Outcome built = slide();
    MeshCollider::set_shape_cache_dir(dir);
    const Outcome first = slide();  // builds and stores
    auto stored = files(dir);
    ASSERT_EQ(stored.size(), 1u);
    const ino_t was = inode(stored[0]);
    const Outcome again = slide();  // reads it back
    EXPECT_EQ(inode(stored[0]), was) << "read, not built and stored again";
    for (const Outcome* r : {&first, &again}) {
        // Bit for bit: the seam data steers every contact along the strip.
        EXPECT_EQ(r->end, built.end);
        EXPECT_EQ(r->velocity, built.velocity);
    }
    EXPECT_GT(built.end.z, 20) << "the box really travelled over the seams";

    slide(0.3f);  // another mesh: a file of its own
    EXPECT_EQ(files(dir).size(), 2u);
}

TEST_F(CacheDir, ADamagedOrForeignFileIsBuiltAgainAndReplaced) {
    const Outcome built = slide();
    MeshCollider::set_shape_cache_dir(dir);
    slide();
    const fs::path file = files(dir).at(0);
    const auto size = fs::file_size(file);
    struct Damage {
        const char* what;
        void (*apply)(const fs::path&);
    };
    const Damage damages[] = {
        {"cut short", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
        {"a byte flipped", [](const fs::path& f) {
             std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
             io.seekp(std::streamoff(fs::file_size(f) / 3));
             char c = 0;
             io.read(&c, 1);
             // Reading moved the position on by one, so seek back to overwrite the same byte. A
             // file stream also needs a seek between reading and writing.
             io.seekp(std::streamoff(fs::file_size(f) / 3));
             // XOR with a non-zero mask changes the byte whatever its value was.
             c = char(c ^ 0x5a);
             io.write(&c, 1);
         }},
        {"empty", [](const fs::path& f) { std::ofstream(f, std::ios::trunc); }},
        {"not ours", [](const fs::path& f) { std::ofstream(f, std::ios::trunc) << std::string(4096, 'x'); }},
    };
    // The path stays the same, so each damage is done to the file that the run before it left
    // there.
    for (const Damage& d : damages) {
        d.apply(file);
        const Outcome r = slide();
        EXPECT_EQ(r.end, built.end) << d.what;
        EXPECT_EQ(r.velocity, built.velocity) << d.what;
        EXPECT_EQ(fs::file_size(file), size) << d.what << ": replaced by a sound file";
    }
}

TEST_F(CacheDir, AnUnwritableDirectoryOnlyMeansBuildingEachTime) {
    const Outcome built = slide();
    // file-in-the-way becomes a regular file before the next run, so no directory can be created
    // beneath it, not even by a user whom permission bits do not stop.
    MeshCollider::set_shape_cache_dir(dir / "file-in-the-way" / "cache");
    std::ofstream(dir / "file-in-the-way") << "x";
    const Outcome r = slide();
    EXPECT_EQ(r.end, built.end);
    // The one entry is the blocking file itself.
    EXPECT_EQ(files(dir).size(), 1u);
}

}  // namespace

// A trigger mesh whose vertices move every step (waves) is refitted where it
// stands: rays find it at its new height, small moves and large ones alike, and
// none of its shapes is written to the cache.
TEST_F(CacheDir, AMovingTriggerMeshIsFoundWhereItIsAndNeverCached) {
    MeshCollider::set_shape_cache_dir(dir);
    MeshCollider* mc = nullptr;
    std::vector<uint32_t> idx;
    auto sheet = [](float y) {
        std::vector<Vec3> v;
        for (int z = 0; z <= 8; ++z)
            for (int x = 0; x <= 8; ++x) v.push_back({x - 4.0f, y + 0.05f * float(x), z - 4.0f});
        return v;
    };
    PhysicsLab lab([&](Scene& s) {
        for (int z = 0; z < 8; ++z)
            for (int x = 0; x < 8; ++x) {
                uint32_t a = uint32_t(z * 9 + x), b = a + 1, c = a + 9, d = a + 10;
                idx.insert(idx.end(), {a, c, b, b, c, d});
            }
        mc = &s.create("sea").add<MeshCollider>();
        mc->is_trigger = true;
        mc->set_mesh(sheet(0), idx);
    });
    // The sheet starts at 0, so the moves are 0.3, 0.3, 3.4, -0.3 and -5.7.
    for (float y : {0.3f, 0.6f, 4.0f, 3.7f, -2.0f}) {
        SCOPED_TRACE(y);
        // The indices stay the same and only the heights change.
        ASSERT_TRUE(mc->set_mesh(sheet(y), idx));
        lab.steps(1);
        RaycastHit hit;
        ASSERT_TRUE(lab.physics().ray_cast({1.5f, 20, 0.5f}, -axis::up, hit));
        // x = 1.5 lies 5.5 columns from the edge at -4, so the sheet is 0.275 above y there. The
        // point is on a cell's diagonal, but the tilted sheet is one plane, so either triangle
        // gives the same height.
        EXPECT_NEAR(hit.point.y, y + 0.05f * 5.5f, 1e-3f);
    }
    EXPECT_TRUE(files(dir).empty());
}
