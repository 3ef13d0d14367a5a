// Ground and street queries on a small fixture: a street crossing over a sunken
// road that dips under a pool of water, and a side street ending at a T-junction.
#include <gtest/gtest.h>

#include <optional>

#include "content/city/layout.h"
#include "content/city/query.h"

using namespace kel;
using namespace kel::content::city;

namespace {

Street street(const char* id, std::vector<Vec2> pts, float lane_w, float pavement) {
    Street s;
    s.id = id;
    s.points = std::move(pts);
    s.lanes = 2;
    s.lane_width = lane_w;
    s.width = 2 * lane_w;
    s.pavement = pavement;
    s.kerb = 0.15f;
    return s;
}

// "top" runs along +Z at x = 0; "low" along +X at z = 50, sinking to -10 m between
// x = 20 and x = 80 and back; "side" ends on "top" from the -X side at z = -40.
// Water covers x 30…70, z 40…60 above the sunken part.
Layout fixture() {
    Layout l;
    l.streets.push_back(street("top", {{0, -100}, {0, 100}}, 4, 3));
    Street low = street("low", {{-50, 50}, {150, 50}}, 3.5f, 1.5f);
    low.profile = {{0, 0}, {70, -10}, {130, -10}, {200, 0}};
    l.streets.push_back(low);
    l.streets.push_back(street("side", {{-60, -40}, {0, -40}}, 4, 3));
    l.water.polygon = {{30, 40}, {70, 40}, {70, 60}, {30, 60}};
    l.water.level = -2;
    Block b;
    b.footprint = {{-60, -10}, {-11, -10}, {-11, 30}, {-60, 30}};
    b.buildings.push_back({{{-50, 0}, {-20, 0}, {-20, 20}, {-50, 20}}, 25, "brick"});
    l.blocks.push_back(b);
    for (Street& s : l.streets) compute_stations(s);
    return l;
}

}  // namespace

TEST(CityQuery, SurfaceBelowDependsOnTheHeightAskedFrom) {
    Layout l = fixture();
    struct Case {
        const char* what;
        Vec3 from;
        std::optional<Surface> surface;
        float y;
    };
    const Case cases[] = {
        {"plain road", {0, 2, -80}, Surface::road, 0},
        {"pavement is kerb high", {5.5f, 2, -80}, Surface::pavement, 0.15f},
        {"beyond the pavement there is nothing", {8, 2, -80}, std::nullopt, 0},
        {"the crossing street above the sunken road", {0, 2, 50}, Surface::road, 0},
        // "low" is 2.5 m deep at x = 0: its station there is 50 m.
        {"the sunken road under the crossing", {0, -1, 50}, Surface::road, -50.0f / 70.0f * 10},
        {"water over the deep part", {50, 2, 50}, Surface::water, -2},
        {"the floor under the water", {50, -3, 50}, Surface::road, -10},
        {"pavement hidden by a carriageway at a junction", {-5, 2, -40}, Surface::road, 0},
        {"a dead end stops square, not rounded", {-63, 2, -40}, std::nullopt, 0},
        {"building roof", {-30, 40, 10}, Surface::building, 25.15f},
        {"block ground beside the building", {-55, 2, 10}, Surface::block, 0.15f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto h = surface_below(l, c.from);
        ASSERT_EQ(h.has_value(), c.surface.has_value()) << (h ? to_string(h->surface) : "none");
        if (!h) continue;
        EXPECT_EQ(h->surface, *c.surface) << to_string(h->surface);
        EXPECT_NEAR(h->y, c.y, 0.01f);
    }
    EXPECT_FALSE(ground_at(l, 50, 50)) << "open water has no ground";
    EXPECT_TRUE(road_below(l, {50, -8, 50}, 3));
    EXPECT_FALSE(road_below(l, {50, -3, 50}, 3)) << "7 m above the floor is more than 3 m";
}

TEST(CityQuery, NearestStreetAndStreetFrames) {
    Layout l = fixture();
    auto h = nearest_street(l, {3, -80});
    ASSERT_TRUE(h);
    EXPECT_EQ(h->street, 0);
    EXPECT_NEAR(h->s, 20, 1e-3f);
    EXPECT_NEAR(h->offset, 3, 1e-3f) << "+X is to the right of a street running along +Z";
    // At the crossing the height decides which street is meant.
    auto upper = nearest_street(l, {1, 49}, 10, 0.0f), lower = nearest_street(l, {1, 49}, 10, -7.0f);
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(upper->street, 0);
    EXPECT_EQ(lower->street, 1);
    EXPECT_FALSE(nearest_street(l, {300, 300}, 20));

    const Street& top = l.streets[0];
    EXPECT_EQ(street_right(top, 10), Vec2(1, 0));
    Vec3 p = street_point3(top, 100, -2, 1);
    EXPECT_NEAR(p.x, -2, 1e-4f);
    EXPECT_NEAR(p.y, 1, 1e-4f);
    EXPECT_NEAR(p.z, 0, 1e-4f);
    EXPECT_NEAR(street_height(l.streets[1], 100), -10, 1e-4f);
    EXPECT_NEAR(street_height(l.streets[1], 500), 0, 1e-4f) << "past the profile the last height holds";
    EXPECT_NEAR(yaw_of(Vec2(1, 0)), 90, 1e-4f);
    EXPECT_NEAR(glm::length(yaw_forward(90) - Vec3(1, 0, 0)), 0, 1e-5f);
}
