/*
 * Runs coroutines as sequences owned by behaviours and checks when they resume and when they end.
 * Tests start a sequence under a name, advance the World and read what the coroutine has recorded.
 * A sequence runs at once up to its first co_await and is resumed by later frames, once its
 * game-time, real-time or next-frame wait is over. It ends by finishing, by being stopped, or when
 * its owner is deactivated or destroyed. The time scale is global, so the test that sets it to
 * zero restores it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "support/world.h"

using namespace kel;

namespace {

// Records the steps of its sequences as they run.
class Stepper : public Behaviour {
public:
    std::vector<std::string> log;

    Sequence game_wait(double s) {
        log.push_back("game:begin");
        co_await wait_seconds(s);
        log.push_back("game:end");
    }
    Sequence real_wait(double s) {
        log.push_back("real:begin");
        co_await wait_real_seconds(s);
        log.push_back("real:end");
    }
    Sequence frame_wait() {
        log.push_back("frame:begin");
        co_await next_frame();
        log.push_back("frame:end");
    }
    // The tag is taken by value because a coroutine keeps its parameters across waits; a reference
    // to the caller's temporary string would dangle after the first one.
    Sequence ticker(std::string tag, int n) {
        for (int i = 0; i < n; ++i) {
            log.push_back(tag + std::to_string(i));
            // Also waits after the last entry, so a ticker of n entries ends on the n-th frame
            // after its start.
            co_await next_frame();
        }
    }
    Sequence inner(double s) {
        log.push_back("inner:begin");
        co_await wait_real_seconds(s);
        log.push_back("inner:end");
    }
    Sequence outer() {
        log.push_back("outer:begin");
        // Awaiting another Sequence suspends this one until the inner one has ended.
        co_await inner(0.05);
        log.push_back("outer:end");
    }
};

// Counts how many of its locals were destroyed: a stopped sequence must unwind.
struct Guard {
    int* count;
    // Runs when the local goes out of scope, which includes a suspended coroutine being destroyed,
    // so the count rises even if the code after the wait is not reached.
    ~Guard() { ++*count; }
};
class Holder : public Behaviour {
public:
    // Must point at a counter before hold() is started: Guard copies the pointer on the first step
    // and writes through it on destruction.
    int* destroyed_locals = nullptr;
    bool reached_end = false;
    Sequence hold() {
        Guard g{destroyed_locals};
        co_await wait_seconds(10);
        reached_end = true;
    }
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST(Sequence, FirstStepRunsAtOnce) {
    test::World w([](Scene& s) { s.create("o").add<Stepper>(); });
    auto* st = w.scene().find("o")->get<Stepper>();
    st->start_sequence("f", st->frame_wait());
    EXPECT_EQ(st->log, (std::vector<std::string>{"frame:begin"}));
    w.frame();
    EXPECT_TRUE(contains(st->log, "frame:end"));
}

TEST(Sequence, TimeScaleZeroStopsOnlyGameClockWaits) {
    test::World w([](Scene& s) { s.create("o").add<Stepper>(); });
    auto* st = w.scene().find("o")->get<Stepper>();
    set_time_scale(0);
    st->start_sequence("g", st->game_wait(0.1));
    st->start_sequence("r", st->real_wait(0.1));
    st->start_sequence("f", st->frame_wait());
    // Far longer than both 0.1 s waits. At scale 0 the game clock stands still, so just the game
    // wait is left pending.
    w.run(2.0);
    EXPECT_FALSE(contains(st->log, "game:end"));
    EXPECT_TRUE(contains(st->log, "real:end"));
    EXPECT_TRUE(contains(st->log, "frame:end"));
    // Qualified because the C library also has a clock(), which would make the plain name
    // ambiguous next to the using directive.
    EXPECT_EQ(kel::clock().physics_steps, 0u);
    set_time_scale(1);
    // The pending wait was kept, not dropped: 0.2 s at normal speed is enough to finish it.
    w.run(0.2);
    EXPECT_TRUE(contains(st->log, "game:end"));
}

TEST(Sequence, GameWaitEndsOnTheFirstFrameAtOrPastItsTime) {
    test::World w([](Scene& s) { s.create("o").add<Stepper>(); });
    auto* st = w.scene().find("o")->get<Stepper>();
    st->start_sequence("g", st->game_wait(0.5));
    double began = game_time();
    while (!contains(st->log, "game:end")) w.frame(0.1);
    // The fifth 0.1 s frame reaches the deadline; waking one frame late would give 0.6.
    EXPECT_NEAR(game_time() - began, 0.5, 1e-6);
}

TEST(Sequence, WholeSecondsOfSixtyHertzFramesEndOnTheirFrame) {
    // The clock sums 1/60 s frames and can land a hair below the deadline.
    test::World w([](Scene& s) { s.create("o").add<Stepper>(); });
    auto* st = w.scene().find("o")->get<Stepper>();
    // Repeated so that each wait begins at a different accumulated clock value, with a different
    // rounding error.
    for (int round = 0; round < 5; ++round) {
        st->log.clear();
        st->start_sequence("g", st->game_wait(1.0));
        int frames = 0;
        // The first entry is written at the start, so a second one means the wait is over.
        while (st->log.size() < 2) {
            w.frame();
            ++frames;
        }
        // A strict comparison with a deadline missed by a rounding error would take 61.
        EXPECT_EQ(frames, 60) << "round " << round;
    }
}

TEST(Sequence, StopByNameAndByIdLeavesOthersRunning) {
    test::World w([](Scene& s) { s.create("o").add<Stepper>(); });
    auto* st = w.scene().find("o")->get<Stepper>();
    st->start_sequence("arranco", st->ticker("a", 10));
    uint64_t b = st->start_sequence("other", st->ticker("b", 10));
    st->start_sequence("third", st->ticker("c", 10));
    w.frame();
    EXPECT_TRUE(st->sequence_running("arranco"));
    st->stop_sequence("arranco");
    st->stop_sequence(b);
    EXPECT_FALSE(st->sequence_running("arranco"));
    st->stop_sequence("not-running");  // stopping what is not running is fine
    w.frames(3);
    // One frame had passed before the stop, so a1 and b1 are logged and a2 and b2 would have come
    // next.
    EXPECT_FALSE(contains(st->log, "a2"));
    EXPECT_FALSE(contains(st->log, "b2"));
    // c0 at the start, c1 on the first frame, then c2 to c4 on the three after the stop.
    EXPECT_TRUE(contains(st->log, "c3"));
}

TEST(Sequence, InterleaveOnlyAtWaits) {
    test::World w([](Scene& s) { s.create("o").add<Stepper>(); });
    auto* st = w.scene().find("o")->get<Stepper>();
    st->start_sequence("x", st->ticker("x", 3));
    st->start_sequence("y", st->ticker("y", 3));
    w.frames(3);
    // x0 and y0 are written by the two starts. Later frames resume the sequences in starting
    // order, and the third frame just ends the loops.
    EXPECT_EQ(st->log, (std::vector<std::string>{"x0", "y0", "x1", "y1", "x2", "y2"}));
}

TEST(Sequence, NestedSequenceRunsToItsEndBeforeTheOuterGoesOn) {
    test::World w([](Scene& s) { s.create("o").add<Stepper>(); });
    auto* st = w.scene().find("o")->get<Stepper>();
    st->start_sequence("outer", st->outer());
    EXPECT_EQ(st->log, (std::vector<std::string>{"outer:begin", "inner:begin"}));
    w.run(0.2);
    EXPECT_EQ(st->log, (std::vector<std::string>{"outer:begin", "inner:begin", "inner:end", "outer:end"}));
    // Inner and outer run under the one name that was started, and it is free again once the outer
    // ends.
    EXPECT_FALSE(st->sequence_running("outer"));
}

TEST(Sequence, EndsWithItsOwnerAndUnwindsItsLocals) {
    test::World w([](Scene& s) {
        s.create("a").add<Holder>();
        s.create("b").add<Holder>();
    });
    auto* a = w.scene().find("a")->get<Holder>();
    auto* b = w.scene().find("b")->get<Holder>();
    int a_unwound = 0, b_unwound = 0;
    a->destroyed_locals = &a_unwound;
    b->destroyed_locals = &b_unwound;
    a->start_sequence("hold", a->hold());
    b->start_sequence("hold", b->hold());
    w.frame();
    a->object().destroy();
    EXPECT_EQ(a_unwound, 0);  // destruction waits for the end of the frame
    w.frame();
    // Deleting the owner destroys the coroutine while it is suspended, and that runs the Guard's
    // destructor.
    EXPECT_EQ(a_unwound, 1);
    EXPECT_EQ(w.scene().sequences().count(), 1u);
    b->object().set_active(false);  // deactivation ends sequences too
    EXPECT_EQ(b_unwound, 1);
    // Longer than the 10 s wait, so a sequence still alive would have set reached_end by now.
    w.run(11);
    EXPECT_FALSE(b->reached_end);
    EXPECT_EQ(w.scene().sequences().count(), 0u);
}

TEST(Sequence, NotStartedOnAnInactiveObject) {
    test::World w([](Scene& s) { s.create("o").add<Stepper>(); });
    auto* st = w.scene().find("o")->get<Stepper>();
    st->object().set_active(false);
    // An id of 0 means not started. The empty log also shows that calling frame_wait() only
    // creates the coroutine; its body waits for start_sequence() to run it.
    EXPECT_EQ(st->start_sequence("f", st->frame_wait()), 0u);
    EXPECT_TRUE(st->log.empty());
}

namespace {
class Instant : public Behaviour {
public:
    int ran = 0;
    Sequence once() {
        // The co_return below is what makes this a coroutine, although it never waits.
        ++ran;
        co_return;
    }
};
}  // namespace

TEST(Sequence, OneThatEndsInItsFirstStepIsGoneAtOnce) {
    test::World w([](Scene& s) { s.create("o").add<Instant>(); });
    auto* b = w.scene().find("o")->get<Instant>();
    uint64_t id = b->start_sequence("once", b->once());
    // The id is still non-zero: the sequence did start, it has merely finished already.
    EXPECT_NE(id, 0u);
    EXPECT_EQ(b->ran, 1);
    EXPECT_FALSE(b->sequence_running("once"));
    EXPECT_EQ(w.scene().sequences().count(), 0u);
}
