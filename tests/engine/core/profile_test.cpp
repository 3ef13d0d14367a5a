// The frame profiler: nested parts count their own time once, so a frame's
// parts add up to the frame, however deep the nesting goes.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "engine/core/profile.h"

namespace kel {
namespace {

// Times small amounts of busy work inside profiler scopes and checks that calls and times are
// assigned to the right part, and that the parts add up to the frame. The profiler's state is
// global, so each test resets it first and then puts its scopes between frame_begin and frame_end.
// Results are read after the last frame has ended. Besides plain nesting, the tests cover very
// deep nesting, timing by dynamic type in sampled frames, and the split of the last frame alone.
void work() {
    // volatile makes each read and write count, so the compiler cannot drop the loop and leave
    // nothing to time.
    volatile double x = 0;
    for (int i = 0; i < 20000; ++i) x = x + 1.0 / (i + 1);
}

std::map<std::string, profile::Entry> by_name() {
    std::map<std::string, profile::Entry> out;
    // Looking up a name that is missing from the map gives an empty entry, so a part that was
    // never recorded fails the checks on its calls and time.
    for (const auto& e : profile::split()) out[e.name] = e;
    return out;
}

double sum_ms() {
    double total = 0;
    for (const auto& e : profile::split()) total += e.ms_per_frame;
    return total;
}

TEST(Profile, NestedPartsCountTheirOwnTimeAndAddUpToTheFrame) {
    profile::reset();
    const int outer = profile::slot("test_outer");
    const int inner = profile::slot("test_inner");
    EXPECT_EQ(profile::slot("test_outer"), outer) << "a name keeps its slot";
    double around_outer = 0;  // seconds, measured from outside the scopes
    for (int f = 0; f < 3; ++f) {
        profile::frame_begin();
        work();
        // Taken after the first work(), which belongs to no scope: that time goes to "other" and
        // must stay out of around_outer.
        const profile::Tick before = profile::now();
        {
            profile::Scope a(outer);
            work();
            for (int i = 0; i < 4; ++i) {
                profile::Scope b(inner);
                work();
            }
        }
        around_outer += std::chrono::duration<double>(profile::now() - before).count();
        profile::frame_end();
    }
    auto parts = by_name();
    EXPECT_EQ(profile::frames(), 3u);
    EXPECT_EQ(parts["test_outer"].calls, 3u);
    EXPECT_EQ(parts["test_inner"].calls, 12u);
    EXPECT_GT(parts["test_outer"].ms_per_frame, 0);
    EXPECT_GT(parts["other"].ms_per_frame, 0);
    // Counted twice, the inner time would make the two more than the time they took.
    double both_ms = (parts["test_outer"].ms_per_frame + parts["test_inner"].ms_per_frame) * 3;
    EXPECT_LE(both_ms, around_outer * 1000.0);
    EXPECT_NEAR(sum_ms(), profile::frame_ms(), profile::frame_ms() * 1e-6);
}

TEST(Profile, ScopesDeeperThanTheStackStayBalanced) {
    profile::reset();
    const int deep = profile::slot("test_deep");
    const int after = profile::slot("test_after");
    profile::frame_begin();
    // A std::function is used because the lambda has to call itself through the captured name.
    std::function<void(int)> nest = [&](int n) {
        profile::Scope s(deep);
        if (n > 0) nest(n - 1);
        else work();
    };
    // Opens 101 scopes inside one another, for n from 100 down to 0, and works only in the
    // innermost.
    nest(100);
    {
        profile::Scope s(after);
        work();
    }
    profile::frame_end();
    auto parts = by_name();
    EXPECT_EQ(parts["test_after"].calls, 1u) << "the part after the deep one still counts";
    EXPECT_GT(parts["test_after"].ms_per_frame, 0);
    EXPECT_NEAR(sum_ms(), profile::frame_ms(), profile::frame_ms() * 1e-6);
}

// The virtual destructor makes the type polymorphic, so typeid on a Car reference names the
// object's real type, Truck.
struct Car {
    virtual ~Car() = default;
};
struct Truck : Car {};

TEST(Profile, BehaviourTypesAreTimedInSampledFramesOnly) {
    profile::reset();
    Truck truck;
    const Car& car = truck;
    int timed_frames = 0;
    for (int f = 0; f < 128; ++f) {
        profile::frame_begin();
        if (profile::sampling()) ++timed_frames;
        profile::TypeScope t(typeid(car), profile::Hook::update);
        work();
        profile::frame_end();
    }
    // Two timed frames out of 128 is one in 64 on average, and the entry's calls below must match
    // that and not the 128 updates.
    EXPECT_EQ(timed_frames, 2);
    auto top = profile::top_types(4);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].name, "Truck.update") << "the dynamic type, without its namespaces";
    EXPECT_EQ(top[0].calls, 2u);
    EXPECT_GT(top[0].ms_per_frame, 0);
}

// A long frame is told with its own parts: those of the frames before it stay out.
TEST(Profile, TheLastFrameHasItsOwnPartsOnly) {
    profile::reset();
    // Has to be on before the frames run, so that the last one's parts are kept.
    profile::keep_last_frame(true);
    const int early = profile::slot("test_early");
    const int late = profile::slot("test_late");
    for (int f = 0; f < 2; ++f) {
        profile::frame_begin();
        {
            // Each part runs in one frame only: early in the first and late in the second, which
            // is the last.
            profile::Scope s(f == 0 ? early : late);
            work();
        }
        profile::frame_end();
    }
    std::map<std::string, double> last;
    double sum = 0;
    for (const auto& e : profile::last_frame_split()) last[e.name] = e.ms_per_frame, sum += e.ms_per_frame;
    // The switch is global, so it is turned off again for the tests that follow.
    profile::keep_last_frame(false);
    // The earlier part must be absent altogether, not listed with a time of zero.
    EXPECT_EQ(last.count("test_early"), 0u) << "a part of the frame before";
    EXPECT_GT(last["test_late"], 0);
    EXPECT_NEAR(sum, profile::last_frame_ms(), profile::last_frame_ms() * 1e-6) << "the parts add up to the frame";
}

}  // namespace
}  // namespace kel
