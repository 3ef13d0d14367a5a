/*
 * Checks how a level gets its route from the road network: a level named zniveles draws a random
 * one from node to node, while another level keeps the points it came with. Each test builds the
 * same ring of eight nodes, runs a frame so the level builds its route, and reads the points back.
 * The last test also damages the network and builds the route again.
 */
#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/core/random.h"
#include "game/state/level_data.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

// A ring of road nodes n0 → n1 → … with a branch at n2; nodes may sit on a child.
void build_network(Scene& s, const std::string& level_name, int cuantos) {
    Object& tr0 = s.create("tr0");
    std::vector<Object*> nodes;
    for (int i = 0; i < 8; ++i) {
        Object& n = s.create("n" + std::to_string(i), &tr0);
        n.set_position({float(i) * 20, 0, 0});
        nodes.push_back(&n);
    }
    // n5's node lives on a child: lookups must find it below.
    Object& inner = s.create("n5-node", nodes[5]);
    std::vector<adonde*> r(8);
    for (int i = 0; i < 8; ++i) r[i] = &(i == 5 ? inner : *nodes[i]).add<adonde>();
    // Targets name the outer objects, so whoever follows a link to n5 must look below it for the
    // node.
    for (int i = 0; i < 8; ++i) r[i]->target.push_back(nodes[(i + 1) % 8]);
    // The only fork: from n2 a route may go on to n3 or n5, so the seed matters only for routes
    // that get past n2.
    r[2]->target.push_back(nodes[5]);

    Object& level = s.create(level_name);
    auto& lc = level.add<Level_constructor>();
    lc.proximo = r[0];
    lc.cuantos = cuantos;
    Object& p = s.create("p0", &level);
    // The content route, a single p0; a random build has to replace it.
    lc.puntos = {p.ref()};
}

bool is_successor(Object* from, Object* to) {
    // Compares road nodes, not objects, so n5 and its child count as the same place. The object in
    // from must have a road node.
    adonde* a = first_road_node(from);
    for (auto& t : a->target)
        if (first_road_node(t.get()) == first_road_node(to)) return true;
    return false;
}

}  // namespace

TEST(RandomRoute, OnePointIsTheFirstNodeAlone) {
    test::World w([](Scene& s) { build_network(s, "zniveles", 1); });
    w.frame();
    auto* lc = w.scene().find("zniveles")->get<Level_constructor>();
    ASSERT_EQ(lc->puntos.size(), 1u);
    EXPECT_EQ(lc->puntos[0]->name, "n0");
}

TEST(RandomRoute, EachPointIsASuccessorOfTheOneBefore) {
    for (uint64_t seed : {1u, 2u, 3u, 99u}) {
        // Seeded before the world exists, so the draw in its first frame depends on this seed
        // alone.
        random::seed(seed);
        test::World w([](Scene& s) { build_network(s, "zniveles", 5); });
        w.frame();
        auto* lc = w.scene().find("zniveles")->get<Level_constructor>();
        ASSERT_EQ(lc->puntos.size(), 5u);
        for (size_t i = 1; i < lc->puntos.size(); ++i)
            EXPECT_TRUE(is_successor(lc->puntos[i - 1].get(), lc->puntos[i].get())) << "seed " << seed;
    }
}

TEST(RandomRoute, OtherLevelsKeepTheirContentRoute) {
    test::World w([](Scene& s) { build_network(s, "nivel3", 5); });
    // cuantos is 5 here too, yet p0 stays: the level's name decides, not the count.
    w.frame();
    auto* lc = w.scene().find("nivel3")->get<Level_constructor>();
    ASSERT_EQ(lc->puntos.size(), 1u);
    EXPECT_EQ(lc->puntos[0]->name, "p0");
}

TEST(RandomRoute, SuccessorWithoutARoadNodeIsLoggedAndSkipped) {
    test::World w([](Scene& s) {
        build_network(s, "zniveles", 3);
        Object* n0 = s.find("n0");
        Object& bare = s.create("bare");
        auto* a = n0->get<adonde>();
        // The unusable targets stand on both sides of n1, so n1 is the only valid choice from n0.
        a->target.insert(a->target.begin(), bare.ref());
        a->target.push_back(Ref<Object>());  // a reference that no longer exists
    });
    log::clear_history();
    w.frame();
    auto* lc = w.scene().find("zniveles")->get<Level_constructor>();
    ASSERT_EQ(lc->puntos.size(), 3u);
    EXPECT_EQ(lc->puntos[1]->name, "n1");

    // A dead end ends the route early instead of crashing.
    auto* n1 = first_road_node(w.scene().find("n1"));
    n1->target.clear();
    lc->proximo = first_road_node(w.scene().find("n0"));  // the last build moved it along
    // Building again starts a fresh list: n0, then n1 with no targets left, so 2 points although
    // cuantos is 3.
    lc->build_random_route();
    EXPECT_EQ(lc->puntos.size(), 2u);
    EXPECT_GE(log::count_containing("leads nowhere"), 1);
}
