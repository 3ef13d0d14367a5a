#include <gtest/gtest.h>

#include "game/vehicles/gearbox.h"

using namespace kel::game;

TEST(Gearbox, ShiftsToTheGearThatFitsAndHoldsWhenNoneDoes) {
    const std::vector<float> ratios{4.0f, 2.5f, 1.8f, 1.3f, 1.0f, 0.8f};
    struct Case {
        float speed;
        int current;
        int up;
    };
    // Upshift threshold 3000; speed is the controller's measure (squared speed here).
    const Case cases[] = {
        {500, 0, 0},   // 500 × 4 = 2000 already fits the lowest gear
        {2000, 0, 3},  // 2000 × 1.3 = 2600 is the first under 3000
        {5000, 2, 2},  // every gear gives ≥ 3000: the gear stays
        {100, 3, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(upshift_gear(ratios, c.speed, c.current, 3000), c.up) << c.speed;
    }
    // Downshift threshold 1000: the highest gear still above it.
    EXPECT_EQ(downshift_gear(ratios, 500, 0, 1000), 1);  // 500 × 2.5 = 1250
    EXPECT_EQ(downshift_gear(ratios, 2000, 0, 1000), 5);
    EXPECT_EQ(downshift_gear(ratios, 100, 3, 1000), 3);
    EXPECT_EQ(upshift_gear({}, 100, 0, 3000), 0);
}
