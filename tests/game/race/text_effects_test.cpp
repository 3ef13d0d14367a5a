/*
 * Checks the pop-in and pop-out of a countdown text: how long they last, that they run while the
 * game is paused, and that the text ends in its own colour and scale. The fixture puts the effect
 * on a holder with the text on a child, then runs one frame so the effect has started and hidden
 * the text before a test calls enciende or apaga.
 */
#include <gtest/gtest.h>

#include "engine/core/clock.h"
#include "engine/ui/screen_ui.h"
#include "game/race/fx_321.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {
const Color kOwn(1, 0.85f, 0.2f, 1);

// Pops its text before the text's own effect has started, as the race
// controller's start does with the info text.
struct EarlyPop : Behaviour {
    Ref<Object> holder;
    void start() override { holder->send("apaga"); }
};

struct DigitsFixture {
    explicit DigitsFixture(bool early_pop = false)
        : world([this, early_pop](Scene& s) {
              // Created ahead of the holder so that its start, which sends apaga, comes before the
              // effect's own start.
              EarlyPop* early = early_pop ? &s.create("race").add<EarlyPop>() : nullptr;
              Object& holder = s.create("el321");
              Object& text = s.create("texto", &holder);
              // A scale other than 1 shows whether an effect returns to the text's own size.
              text.set_local_scale({2, 2, 2});
              label = &text.add<ScreenText>();
              label->color = kOwn;
              fx = &holder.add<fx_321>();
              fx->texto = &text;
              if (early) early->holder = &holder;
          }) {
        world.frame();  // start: the text is hidden until popped in
    }
    ScreenText* label = nullptr;
    fx_321* fx = nullptr;
    // Stays last because its construction sets label and fx, which their null initialisers would
    // otherwise wipe.
    test::World world;
};
}  // namespace

TEST(CountdownDigits, PopInRunsWhilePausedAndSettles) {
    for (bool early_pop : {false, true}) {
        DigitsFixture f(early_pop);
        // Gives an early pop-out time to finish, so both variants begin the pop-in from a hidden
        // text.
        f.world.run(1.0);
        EXPECT_FALSE(f.label->object().active());
        set_time_scale(0);
        f.fx->enciende();
        EXPECT_TRUE(f.label->object().active());
        f.world.run(1.0);
        // Time scale is global, so it is restored before the checks.
        set_time_scale(1);
        EXPECT_FALSE(f.fx->sequence_running("enciende"));
        // Settled in the text's own colour, at full strength, so it reads over a street.
        const Color c = f.label->color;
        for (auto [got, want] : {std::pair{c.r, kOwn.r}, {c.g, kOwn.g}, {c.b, kOwn.b}, {c.a, kOwn.a}})
            EXPECT_NEAR(got, want, 1e-5) << (early_pop ? "popped out before its start" : "");
        EXPECT_EQ(f.label->object().local_scale(), Vec3(2));
        EXPECT_TRUE(f.label->object().active());
    }
}

TEST(CountdownDigits, PopOutOfAHiddenTextShowsItThenHidesIt) {
    DigitsFixture f;
    f.fx->apaga();
    EXPECT_TRUE(f.label->object().active());
    f.world.frames(3);
    EXPECT_GT(f.label->object().local_scale().x, 2.0f);  // growing
    f.world.run(1.0);
    EXPECT_FALSE(f.label->object().active());
    EXPECT_EQ(f.label->object().local_scale(), Vec3(2));
}

TEST(CountdownDigits, AnEffectLastsTwentyStepsOfAtLeastAFrame) {
    DigitsFixture f;
    f.fx->enciende();
    int frames = 0;
    // Each step takes one frame here, so the count equals the steps; the limit of 100 stops the
    // loop if the effect never ends.
    while (f.fx->sequence_running("enciende") && frames < 100) {
        f.world.frame();
        ++frames;
    }
    EXPECT_EQ(frames, 20);
}
