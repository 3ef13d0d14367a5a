#include <gtest/gtest.h>

#include "game/race/start_grid.h"
#include "game/state/level_data.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {
const Vec3 R{100, 2.5f, 50};
const Vec3 F{0, 0, 1};
const Vec3 S{1, 0, 0};
constexpr std::array<int, 4> kOffsets{-2, 2, -2, 2};
}  // namespace

TEST(StartGrid, TwoRowsBehindTheFirstPoint) {
    GridSlots g = be_the_first_grid(R, F, S, kOffsets, 1, 1);  // a = b: nothing moves
    const Vec3 expected[4] = {{98, 2, 74}, {102, 2, 74}, {98, 2, 81}, {102, 2, 81}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(distance(g.position[k], expected[k]), 0, 1e-4) << k;
        EXPECT_EQ(g.pos_hor[k], kOffsets[k]);
    }
    EXPECT_NEAR(distance(countdown_start(R, F), {100, 2, 80}), 0, 1e-4);
}

TEST(StartGrid, SwapMovesPositionAndOffsetTogether) {
    GridSlots g = be_the_first_grid(R, F, S, kOffsets, 0, 3);
    EXPECT_NEAR(distance(g.position[0], {102, 2, 81}), 0, 1e-4);  // the player goes to the back right
    EXPECT_EQ(g.pos_hor[0], 2);
    EXPECT_NEAR(distance(g.position[3], {98, 2, 74}), 0, 1e-4);
    EXPECT_EQ(g.pos_hor[3], -2);
}

TEST(TrafficSpawn, EveryNthNodeSkippingThoseNamed90) {
    Scene s("t");
    std::vector<Object*> nodes;
    const char* names[] = {"tr0", "a", "b", "c", "90", "e", "f", "g", "h", "i", "j", "k"};
    for (const char* n : names) nodes.push_back(&s.create(n));
    auto picked = traffic_spawn_nodes(nodes, 5);
    // The 5th is "90": none there, and the count restarts after it.
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0]->name, "i");
    std::vector<Object*> few(nodes.begin(), nodes.begin() + 4);
    EXPECT_TRUE(traffic_spawn_nodes(few, 5).empty());
    // Nor does a node where a car of the grid stands, or one from which a car would
    // drive into the grid up its lane (+z, nodes 10 m apart; "i" at z = 90).
    for (int i = 0; i < 12; ++i) nodes[size_t(i)]->set_position({0, 1, 10.0f * float(i)});
    for (int i = 0; i + 1 < 12; ++i) nodes[size_t(i)]->add<adonde>().target.push_back(nodes[size_t(i + 1)]->ref());
    const struct {
        Vec3 car;
        bool spawned;
    } grid[] = {
        {{1, 0, 95}, false},       // 5 m from it
        {{1.9f, 0, 150}, false},   // 60 m up the lane, beside its line
        {{1.9f, 0, 165}, true},    // too far up the lane to reach before the start
        {{5.6f, 0, 150}, true},    // up the next lane
        {{1.9f, 0, 70}, true},     // behind it
    };
    for (const auto& g : grid)
        EXPECT_EQ(traffic_spawn_nodes(nodes, 5, {g.car}).size(), g.spawned ? 1u : 0u) << g.car.x << "," << g.car.z;
    EXPECT_EQ(traffic_spacing(2), 15);
    EXPECT_EQ(traffic_spacing(1), 5);
}

TEST(Minimap, ViewportMovesRightOnWideScreens) {
    EXPECT_NEAR(minimap_viewport_x(1024, 768), 0.8f, 1e-4);
    EXPECT_NEAR(minimap_viewport_x(1920, 1080), 0.8444f, 1e-3);
}
