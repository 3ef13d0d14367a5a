// The content check: the committed city is sound for the race, the cars and the traffic.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "content/city/city_look.h"
#include "content/city/layout.h"
#include "content/city/logical.h"
#include "content/city/query.h"
#include "engine/core/random.h"
#include "engine/core/scene.h"
#include "game/state/level_data.h"
#include "game/state/shared_state.h"

using namespace kel;
using namespace kel::content::city;

namespace {

const Layout& city() { return city_layout(); }

std::string where(Vec3 p) {
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
}

// One logical city for all the scene checks.
struct Built {
    // The scene is declared before the city so that it exists when build_logical fills it, and it
    // is destroyed after it.
    Scene scene{"city-check"};
    LogicalCity c;
    Built() { c = build_logical(scene, city()); }
};
// Built at the first call and then shared by the scene tests, so a test that changes an object
// here must put back what the others rely on.
Built& built() {
    static Built b;
    return b;
}

}  // namespace

// Walks each route point by point: road underfoot, legs that stay on streets, a tunnel label that
// matches the points, and lengths that never shrink from one level to the next.
TEST(CityRoutes, TwentyFourLevelsOnRealStreets) {
    const Layout& l = city();
    ASSERT_EQ(int(l.routes.size()), game::kLevelCount);
    int tunnel = 0, quay = 0;
    for (const Route& r : l.routes) {
        SCOPED_TRACE(r.name);
        EXPECT_GE(r.points.size(), 6u);
        EXPECT_LE(r.points.size(), 25u);
        bool in_tunnel = false;
        for (size_t i = 0; i < r.points.size(); ++i) {
            Vec3 p = r.points[i].pos;
            auto road = road_below(l, p, 5);
            ASSERT_TRUE(road) << "point " << i << " at " << where(p) << " has no road within 5 m below";
            // Route points hang 2.5 m above the road, give or take 5 cm; the grid test below
            // subtracts the same 2.5 to get back to road level.
            EXPECT_NEAR(p.y - road->y, 2.5f, 0.05f) << "point " << i;
            if (l.tunnel.trigger.contains(p)) in_tunnel = true;
            if (i > 0) {
                // Consecutive points are close enough that the straight line stays on the street.
                Vec3 mid = (p + r.points[i - 1].pos) * 0.5f;
                EXPECT_TRUE(nearest_street(l, {mid.x, mid.z}, 5.0f)) << "leg " << i - 1 << "→" << i << " leaves the streets";
            }
        }
        bool has_tunnel = std::count(r.features.begin(), r.features.end(), "tunnel") > 0;
        EXPECT_EQ(in_tunnel, has_tunnel) << "the tunnel feature disagrees with the points";
        // The bool adds 1 for a route with the feature, so this counts routes, not points.
        tunnel += has_tunnel;
        quay += std::count(r.features.begin(), r.features.end(), "quay") > 0;
        // The first route has no predecessor. For the others &r - 1 is the previous element, which
        // holds because the loop variable is a reference into contiguous storage. Equal lengths
        // pass.
        if (&r != &l.routes.front()) {
            EXPECT_GE(r.length, (&r - 1)->length) << "levels grow longer";
        }
    }
    EXPECT_GE(tunnel, 4);
    EXPECT_GE(quay, 4);
}

// The grid: two rows 24 and 31 m behind the first point, 2 m either side; the
// Countdown start 30 m behind; all on a straight stretch of one street.
TEST(CityRoutes, StartGridStandsOnStraightRoadBehindTheFirstPoint) {
    const Layout& l = city();
    for (const Route& r : l.routes) {
        SCOPED_TRACE(r.name);
        const RoutePoint& p0 = r.points[0];
        // The first point faces backwards, so adding f * d moves away from the race direction,
        // behind the start. The side vector is f turned a quarter in the ground plane: f = (0, 0,
        // 1) gives (1, 0, 0).
        Vec3 f = yaw_forward(p0.yaw), side{f.z, 0, -f.x};
        Vec3 ahead = r.points[1].pos - p0.pos;
        EXPECT_LT(glm::dot(f, ahead), 0) << "the first point must look back, away from the second";
        // Road height is passed along with the position, as the first point itself stands 2.5 m
        // higher.
        auto start = nearest_street(l, {p0.pos.x, p0.pos.z}, 1.0f, p0.pos.y - 2.5f);
        ASSERT_TRUE(start);
        const Street& st = l.streets[size_t(start->street)];
        // Samples metre by metre to 35 m, which covers the rear row at 31 m with some room behind
        // it.
        for (float d = 0; d <= 35; d += 1) {
            Vec3 c = p0.pos + f * d;
            auto h = nearest_street(l, {c.x, c.z}, 1.0f, c.y - 2.5f);
            ASSERT_TRUE(h && h->street == start->street) << d << " m behind the start is off " << st.id;
            // The absolute value accepts a street stored in either direction. A cosine of 0.999
            // allows a bend of about 2.5 degrees.
            EXPECT_GT(std::abs(glm::dot(street_dir(st, h->s), Vec2(f.x, f.z))), 0.999f) << d << " m behind: not straight";
        }
        // Tries the rows and the Countdown distance at both sides and in the middle. The probe
        // starts 2 m above the first point's road level and reaches 3 m down, so the road may lie
        // up to 1 m lower back there.
        for (float d : {24.0f, 30.0f, 31.0f})
            for (float h : {-2.0f, 0.0f, 2.0f})
                EXPECT_TRUE(road_below(l, p0.pos + f * d + side * h + Vec3(0, -0.5f, 0), 3))
                    << "grid place " << d << " m back, " << h << " m aside";
    }
}

// Checks each node's height and links: keeping right on two-way streets, spacing along a lane,
// straight hops that stay in the lane, and short links across junctions.
TEST(CityNetwork, EveryNodeOnRoadWithSuccessorsAlongItsLane) {
    const Layout& l = city();
    ASSERT_GT(l.nodes.size(), 1000u);
    int turning = 0;
    for (size_t i = 0; i < l.nodes.size(); ++i) {
        const RoadNode& n = l.nodes[i];
        SCOPED_TRACE(n.name);
        auto road = road_below(l, n.pos, 10);
        ASSERT_TRUE(road) << "no road within 10 m below " << where(n.pos);
        EXPECT_GT(n.pos.y - road->y, 0.3f) << "a node must stand above the road, or traffic spawns under it";
        // Fatal on purpose: next.front() is read just below and would be undefined on an empty
        // list.
        ASSERT_FALSE(n.next.empty());
        turning += n.name == "90";
        const Street& st = l.streets[size_t(n.street)];
        const RoadNode& ahead = l.nodes[size_t(n.next.front())];
        // The side of the road can be judged only where the first successor continues the same
        // lane of a two-way street. One-way streets and nodes with a negative lane are left out.
        if (!st.oneway && n.lane >= 0 && ahead.street == n.street && ahead.lane == n.lane) {
            // Traffic keeps right: the node lies right of the centre line, seen along its lane.
            StreetHit h = project_on_street(st, {n.pos.x, n.pos.z});
            float along = glm::dot(street_dir(st, h.s), Vec2(ahead.pos.x - n.pos.x, ahead.pos.z - n.pos.z));
            // The offset is signed relative to the street's stored direction, and along is
            // negative for a lane driven against it. Both must share a sign: offset -3 with along
            // -40 gives 120 and passes, offset 3 with along -40 fails.
            EXPECT_GT(h.offset * along, 0) << "drives on the left";
            EXPECT_LT(std::abs(h.offset), st.width * 0.5f) << "off the carriageway";
        }
        for (int k : n.next) {
            const RoadNode& m = l.nodes[size_t(k)];
            float d = glm::length(m.pos - n.pos);
            if (m.street == n.street && m.lane == n.lane && n.lane >= 0) {
                // About 44 m apart along a lane, so traffic (on every fifth) is not too
                // dense; closer in bends.
                if (n.name != "90" && m.name != "90") {
                    EXPECT_GE(d, 10.0f) << "to " << m.name;
                }
                // The upper limit holds for nodes named 90 too; those are excused only from the
                // minimum distance.
                EXPECT_LE(d, 66.0f) << "to " << m.name;
                // Traffic drives straight from node to node: that line keeps to the lane.
                float lane_at = project_on_street(st, {n.pos.x, n.pos.z}).offset;
                // Both ends lie on nodes, so the points between them are sampled. In a bend the
                // chord drifts from the lane's offset, and more than 1.1 m of drift fails.
                for (float f = 0.1f; f < 1; f += 0.1f) {
                    Vec3 p = n.pos + (m.pos - n.pos) * f;
                    EXPECT_NEAR(project_on_street(st, {p.x, p.z}).offset, lane_at, 1.1f) << "cuts the lane to " << m.name;
                }
            } else {
                // Links that change street or lane, or leave a node with a negative lane, have
                // only this upper limit.
                EXPECT_LE(d, 45.0f) << "a junction link to " << m.name << " is too long";
            }
        }
    }
    EXPECT_GE(turning, 3) << "nodes named 90 (no traffic spawns there)";
}

TEST(CityNetwork, NoTrafficStartsInAJunctionsMouth) {
    const Layout& l = city();
    for (const Junction& j : l.junctions) {
        float mouth = 0;
        // The mouth reaches half the width of the widest arm plus 3 m. With a widest street of 12
        // m that is 6 + 3 = 9, so a node where traffic may start must be more than 14 m from the
        // centre.
        for (const JunctionArm& a : j.arms) mouth = std::max(mouth, l.streets[size_t(a.street)].width * 0.5f + 3);
        for (const RoadNode& n : l.nodes)
            if (n.name != "90" && n.lane >= 0) {
                EXPECT_GT(std::hypot(n.pos.x - j.pos.x, n.pos.z - j.pos.z), mouth + 5) << n.name << " at " << j.id;
            }
    }
}

// Two searches from node 0 are enough: if it reaches all nodes, and all nodes reach it, then any
// node reaches any other by way of node 0. The second condition is tested by searching the
// reversed links.
TEST(CityNetwork, TrafficCanReachEveryNodeFromEveryNode) {
    const Layout& l = city();
    size_t n = l.nodes.size();
    std::vector<std::vector<int>> back(n);
    for (size_t i = 0; i < n; ++i)
        for (int k : l.nodes[i].next) back[size_t(k)].push_back(int(i));
    // A depth-first search with its own stack. Nodes are marked when pushed, not when popped, so
    // none enters the stack twice even if several links lead to it.
    auto reach = [&](const auto& edges) {
        std::vector<char> seen(n, 0);
        std::vector<int> todo{0};
        seen[0] = 1;
        while (!todo.empty()) {
            int i = todo.back();
            todo.pop_back();
            for (int k : edges(i))
                if (!seen[size_t(k)]) seen[size_t(k)] = 1, todo.push_back(k);
        }
        return std::count(seen.begin(), seen.end(), 1);
    };
    // The written return type hands out a reference; without it the lambda would copy the
    // successor list at each visited node.
    EXPECT_EQ(size_t(reach([&](int i) -> const std::vector<int>& { return l.nodes[size_t(i)].next; })), n)
        << "some nodes cannot be reached from the first";
    EXPECT_EQ(size_t(reach([&](int i) -> const std::vector<int>& { return back[size_t(i)]; })), n)
        << "some nodes lead into a dead end";
}

TEST(CityPlacements, PostsDecorationAndResetPointsStandWhereTheyShould) {
    const Layout& l = city();
    ASSERT_GT(l.lamp_posts.size(), 300u);
    for (size_t i = 0; i < l.lamp_posts.size(); ++i) {
        Vec3 p = l.lamp_posts[i].pos;
        // Posts stand exactly on the surface, so the probe starts 10 cm higher to keep rounding
        // from placing it underneath.
        auto s = surface_below(l, p + Vec3(0, 0.1f, 0));
        ASSERT_TRUE(s) << "post " << i;
        EXPECT_EQ(s->surface, Surface::pavement) << "post " << i << " at " << where(p) << " stands on " << to_string(s->surface);
        EXPECT_NEAR(s->y, p.y, 0.02f) << "post " << i;
    }
    std::set<DecoKind> kinds;
    for (const Decoration& d : l.decorations) {
        // Gathers the kinds seen, so the count after the loop proves that each of the five occurs
        // at least once.
        kinds.insert(d.kind);
        auto s = surface_below(l, d.pos + Vec3(0, 0.1f, 0));
        ASSERT_TRUE(s) << to_string(d.kind) << " at " << where(d.pos);
        EXPECT_NEAR(s->y, d.pos.y, 0.02f) << to_string(d.kind) << " at " << where(d.pos) << " floats or sinks";
        EXPECT_NE(s->surface, Surface::water);
    }
    EXPECT_EQ(kinds.size(), 5u) << "benches, bins, cones, kennels and hydrants";
    ASSERT_GT(l.reset_points.size(), 50u);
    for (const Pose& r : l.reset_points) {
        // The probe reaches 3 m down from the point, so a reset point may hover a little above its
        // road.
        EXPECT_TRUE(road_below(l, r.pos, 3)) << "reset point " << where(r.pos);
        // The free-drive reset picks the nearest point by horizontal distance only,
        // so none may lie under another road (a car up there would land below).
        for (const GroundHit& h : surfaces_at(l, r.pos.x, r.pos.z))
            EXPECT_FALSE(is_road(h.surface) && h.y > r.pos.y) << "reset point " << where(r.pos) << " lies under a road";
    }
    ASSERT_FALSE(l.free_drive_start.empty());
    EXPECT_TRUE(road_below(l, l.free_drive_start[0].pos, 3));
}

TEST(CityHarbour, TunnelDipsUnderTheBasinAndTheTriggerCoversIt) {
    const Layout& l = city();
    const Street& t = l.streets[size_t(l.tunnel.street)];
    // Starting from 0 means that a street that never dips below sea level would report 0 and fail
    // the first check.
    float lowest = 0;
    for (float s = 0; s <= t.length(); s += 5) lowest = std::min(lowest, street_height(t, s));
    EXPECT_LT(lowest, -8.0f);
    EXPECT_GT(lowest, -30.0f) << "well above the -37 m reset depth";
    for (float s = l.tunnel.covered_from; s <= l.tunnel.covered_to; s += 5) {
        // Stands in for a car: on the street's centre line, 1 m above the road.
        Vec3 car = street_point3(t, s, 0, 1.0f);
        EXPECT_TRUE(l.tunnel.trigger.contains(car)) << "a car at station " << s << " is outside the tunnel volume";
        // Under the basin the top surface is water, and the tunnel floor lies below it.
        if (point_in_polygon(l.water.polygon, {car.x, car.z})) {
            // ground_at finds nothing over open water, while road_below starts at the car's
            // height, beneath the water surface, and so finds the tunnel floor.
            EXPECT_FALSE(ground_at(l, car.x, car.z));
            EXPECT_TRUE(road_below(l, car, 2));
        }
    }
    // Cars on the streets above the tunnel are not in it.
    for (const Street& s : l.streets) {
        // Compared by address, since both are references into the same street list.
        if (&s == &t) continue;
        for (float st = 0; st <= s.length(); st += 4)
            EXPECT_FALSE(l.tunnel.trigger.contains(street_point3(s, st, 0, 1.0f))) << s.id << " at " << st;
    }
    for (const Pier& p : l.piers) {
        const Street& s = l.streets[size_t(p.street)];
        // A place 5 m short of the street's end must be pier deck, and one 3 m past the end must
        // have no ground.
        Vec2 head = street_point(s, s.length() - 5);
        auto g = ground_at(l, head.x, head.y);
        ASSERT_TRUE(g) << p.id;
        EXPECT_EQ(g->surface, Surface::pier);
        Vec2 beyond = street_point(s, s.length()) + street_dir(s, s.length()) * 3.0f;
        EXPECT_FALSE(ground_at(l, beyond.x, beyond.y)) << p.id << ": open water past the pier head";
    }
}

// The game finds these objects by name, tag or child path, so a renamed or missing one would break
// it at run time. The test compares each lookup with the pointer the builder kept and the child
// counts with the layout.
TEST(CityScene, LogicalObjectsCarryTheNamesTheGameLooksFor) {
    Built& b = built();
    Scene& s = b.scene;
    const Layout& l = city();
    ASSERT_EQ(s.find("tr0"), b.c.tr0);
    ASSERT_EQ(b.c.tr0->child_count(), l.nodes.size());
    for (Object* node : b.c.tr0->children()) {
        auto* a = node->get<game::adonde>();
        ASSERT_TRUE(a) << node->name;
        ASSERT_FALSE(a->target.empty()) << node->name;
        for (const auto& t : a->target) {
            ASSERT_TRUE(t) << node->name;
            // Being linked is not enough: a road node must be found from the target as well, or
            // traffic could not go on from there.
            EXPECT_TRUE(game::first_road_node(t.get())) << node->name << " → " << t->name << " carries no adonde";
        }
    }
    ASSERT_EQ(s.find("tr"), b.c.tr);
    EXPECT_EQ(b.c.tr->child_count(), l.reset_points.size());

    ASSERT_EQ(s.find_with_tag("Padre_postes"), s.find("postes"));
    auto posts = s.find_all_with_tag("POSTES");
    EXPECT_EQ(posts.size(), l.lamp_posts.size());
    for (Object* p : posts) {
        ASSERT_EQ(p->parent(), b.c.postes);
        ASSERT_GE(p->child_count(), 1u);
        // The slash makes this a path: the lamp head first, then the light point beneath it.
        Object* point = p->find_child(std::string(kLampHeadNames[0]) + "/" + kLampPointName);
        ASSERT_TRUE(point) << p->name;
        EXPECT_GT(point->position().y, p->position().y + 5) << "the lamp hangs high";
    }

    Object* deco = s.find("decoracion");
    ASSERT_EQ(deco, b.c.decoracion);
    int kennels = 0, hydrants = 0;
    for (Object* o : deco->all_under()) {
        if (o->name == object_name(DecoKind::kennel)) {
            ++kennels;
            EXPECT_NE(o->parent()->name.find("perrero"), std::string::npos);
        }
        hydrants += o->name == "hidrante";
    }
    EXPECT_GT(kennels, 0);
    EXPECT_GT(hydrants, 10);

    ASSERT_EQ(s.find("prac_inicio"), b.c.prac_inicio);
    ASSERT_GE(b.c.prac_inicio->child_count(), 1u);

    ASSERT_EQ(int(b.c.levels.size()), game::kLevelCount);
    for (size_t i = 0; i < b.c.levels.size(); ++i) {
        Object* lv = b.c.levels[i];
        EXPECT_EQ(s.find(lv->name), lv) << "the race finds its level by name";
        auto* lc = lv->get<game::Level_constructor>();
        ASSERT_TRUE(lc);
        ASSERT_EQ(lc->puntos.size(), l.routes[i].points.size());
        // An exact comparison, because the position should be copied from the layout without any
        // arithmetic.
        EXPECT_EQ(lc->puntos[0]->position(), l.routes[i].points[0].pos);
        Vec3 f = lc->puntos[0]->forward();
        Vec3 want = yaw_forward(l.routes[i].points[0].yaw);
        // A dot product above 0.9999 keeps the two directions within about 0.8 degrees.
        EXPECT_GT(glm::dot(f, want), 0.9999f) << lv->name << ": the first point's forward axis";
    }
}

// Builds a five-point route under three seeds and checks that it begins at the chosen node and
// then follows links. The seeds vary the turns, but the rule must hold whichever way the walk
// goes.
TEST(CityScene, RandomRouteOfFiveWalksSuccessors) {
    Built& b = built();
    ASSERT_EQ(b.c.zniveles->name, "zniveles");
    auto* lc = b.c.zniveles->get<game::Level_constructor>();
    ASSERT_TRUE(lc && lc->proximo);
    EXPECT_GE(lc->cuantos, 1);
    Ref<game::adonde> first = lc->proximo;
    for (uint64_t seed : {1u, 2u, 3u}) {
        random::seed(seed);
        // Set again for each seed so that all three walks start from the same node.
        lc->proximo = first;
        lc->cuantos = 5;
        lc->build_random_route();
        ASSERT_EQ(lc->puntos.size(), 5u);
        EXPECT_EQ(lc->puntos[0].get(), &first->object());
        for (size_t i = 1; i < 5; ++i) {
            auto* prev = game::first_road_node(lc->puntos[i - 1].get());
            ASSERT_TRUE(prev);
            bool linked = std::any_of(prev->target.begin(), prev->target.end(),
                                      [&](const Ref<Object>& t) { return t.get() == lc->puntos[i].get(); });
            EXPECT_TRUE(linked) << "point " << i << " is not a successor of point " << i - 1;
        }
    }
    // The level object lives in the shared city, so its start node is put back for tests that run
    // later.
    lc->proximo = first;
}

TEST(CityLook, FacadesPaintedLateStillShowTheirWindows) {
    // The pixels are made when first used, long after the look was put together.
    CityLook day = make_city_look(false), night = make_city_look(true);
    for (int s = 0; s < 6; ++s) {
        auto d = day.city[size_t(m_facade_first + s)]->main_texture();
        auto n = night.city[size_t(m_facade_first + s)]->main_texture();
        ASSERT_TRUE(d && n);
        // A newly made look must return the very same texture, which shows that the pixels are
        // shared between looks and not painted again.
        EXPECT_EQ(d, make_city_look(false).city[size_t(m_facade_first + s)]->main_texture()) << "made once";
        int lit = 0, dark = 0;
        // Looking at every second pixel in both directions reads a quarter of the image, plenty
        // for telling lit windows from walls.
        for (int y = 0; y < n->height(); y += 2)
            for (int x = 0; x < n->width(); x += 2) {
                Color c = n->get_pixel(x, y);
                (c.r > 0.5f ? lit : dark) += 1;
            }
        EXPECT_GT(lit, 0) << kFacadeStyles[s] << ": burning windows by night";
        // Together with the check above this bounds the night picture from both sides: some red
        // values over 0.5, but fewer than half of the samples.
        EXPECT_GT(dark, lit) << kFacadeStyles[s] << ": mostly dim walls by night";
        EXPECT_NE(d->rgba(), n->rgba()) << kFacadeStyles[s];
    }
}
