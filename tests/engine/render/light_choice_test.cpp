// Which lights shade an object: reach (range and spot cone), strength order, the cap.
#include <gtest/gtest.h>

#include "engine/render/light_choice.h"

namespace kel {
namespace {

LightReach point(Vec3 p, float range = 10, float intensity = 1) {
    Light l;
    l.type = LightType::point;
    l.range = range;
    l.intensity = intensity;
    return LightReach::of(l, p, Vec3(0, 0, 1));
}

// The direction is normalized here, so the cases can give any non-zero vector.
LightReach spot(Vec3 p, Vec3 dir, float angle = 60, float range = 20) {
    Light l;
    l.type = LightType::spot;
    l.range = range;
    l.spot_angle = angle;
    return LightReach::of(l, p, normalized(dir));
}

TEST(LightChoice, ReachFollowsRangeAndSpotCone) {
    // The second vector is the half size: this box runs from -0.5 to 0.5 on each axis. Reach is
    // measured to the box, not its centre: a point light at 10.6 is 10.1 from the nearest face,
    // beyond its range of 10.
    const Bounds unit{Vec3(0), Vec3(0.5f)};
    struct Case {
        const char* what;
        LightReach light;
        bool reaches;
    } cases[] = {
        {"point in range", point({5, 0, 0}), true},
        {"point just out of range", point({10.6f, 0, 0}), false},
        {"spot aimed at the box", spot({0, 8, 0}, {0, -1, 0}), true},
        {"spot aimed away from the box", spot({0, 8, 0}, {0, 1, 0}), false},
        {"spot aimed beside the box, cone clear of it", spot({0, 8, 0}, {1, -0.2f, 0}, 30), false},
        {"spot whose cone edge grazes the box", spot({-6, 6, 0}, {0.2f, -1, 0}, 90), true},
        {"spot inside the box, aimed out", spot({0, 0, 0}, {0, 1, 0}, 10), true},
        {"spot in range but behind a wide box", spot({0, 0, -3}, {0, 0, -1}, 120), false},
    };
    for (const Case& c : cases) EXPECT_EQ(light_reaches(c.light, unit), c.reaches) << c.what;

    // A large box (a city tile) that a narrow spot hits far from the box's centre.
    const Bounds tile{Vec3(0), Vec3(50, 1, 50)};
    // The box's centre is about 64 units away, far beyond the range of 20 and outside the cone, so
    // a test against the centre alone would wrongly drop this light.
    EXPECT_TRUE(light_reaches(spot({45, 6, 45}, {0, -1, 0}, 20), tile));
}

TEST(LightChoice, StrongestFirstCappedAndWeakOnesLeftOut) {
    const Bounds unit{Vec3(0), Vec3(0.5f)};
    std::vector<LightReach> lights = {point({4, 0, 0}), point({1, 0, 0}), point({30, 0, 0}),
                                      point({0, 2, 0}), point({0, 0, 9.6f}), point({0, 0, -3})};
    std::vector<int> out;
    // The result holds indices into lights. Lights 1, 3 and 5 stand 1, 2 and 3 units from the
    // centre and fill the cap of three; light 0, at 4, only gets in once the cap is raised. Light
    // 2 is out of range, and light 4 is in range but too weak.
    choose_lights(lights, unit, 3, out);
    EXPECT_EQ(out, (std::vector<int>{1, 3, 5})) << "nearest first; the far one never counts";

    // The same vector is passed again on purpose: old entries must be replaced, not added to.
    choose_lights(lights, unit, 8, out);
    EXPECT_EQ(out, (std::vector<int>{1, 3, 5, 0})) << "a light adding under 1 % at its best is not worth a slot";

    choose_lights(lights, unit, 0, out);
    EXPECT_TRUE(out.empty());
    choose_lights({point({1, 0, 0}, 10, 0)}, unit, 4, out);
    EXPECT_TRUE(out.empty()) << "a light at zero intensity";
}

TEST(LightChoice, DistantObjectsTakeFewerLights) {
    // Distance only lowers the budget: past a step between 59 and 61 a maximum of 4 becomes 2, and
    // at 500 it becomes 1. A smaller maximum still holds, down to 0.
    struct Case {
        float distance;
        int max, budget;
    } cases[] = {{0, 4, 4}, {59, 4, 4}, {61, 4, 2}, {61, 1, 1}, {500, 4, 1}, {500, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(light_budget(c.distance, c.max), c.budget) << c.distance << " m, max " << c.max;
}

}  // namespace
}  // namespace kel
