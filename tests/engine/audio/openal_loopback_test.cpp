// Real OpenAL mixing, rendered into memory through the loopback device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/audio/audio.h"
#include "engine/audio/openal_backend.h"
#include "engine/core/log.h"
#include "support/world.h"

namespace kel {
namespace {

// Mixes real sound through OpenAL Soft into memory and judges it by loudness on each side and by
// peak. The fixture puts the loopback device behind the audio service and a listener on a camera
// object; each test changes sources, listener or global settings, runs a world frame to pass that
// on, then renders and measures. World time and rendered time advance separately, so rendering
// more samples does not move the world on. The final test needs no fixture and covers opening a
// device that does not exist.
struct Levels {
    float left = 0, right = 0, peak = 0;
};

// Left and right are root mean squares, while peak is the largest absolute sample of either side.
// The buffer must hold at least one stereo pair, because the number of pairs is the divisor.
Levels levels(const std::vector<float>& stereo) {
    Levels l;
    double sl = 0, sr = 0;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
        sl += stereo[i] * stereo[i];
        sr += stereo[i + 1] * stereo[i + 1];
        l.peak = std::max({l.peak, std::fabs(stereo[i]), std::fabs(stereo[i + 1])});
    }
    double n = static_cast<double>(stereo.size() / 2);
    l.left = static_cast<float>(std::sqrt(sl / n));
    l.right = static_cast<float>(std::sqrt(sr / n));
    return l;
}

ClipPtr hum() {
    std::vector<float> s(44100);
    // One second holds exactly 440 cycles, so the end meets the beginning without a jump when a
    // source loops it.
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * std::sin(2 * kPi * 440 * static_cast<float>(i) / 44100);
    return make_clip("hum", 44100, 1, s, true);
}

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto lb = open_openal_loopback(44100);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
        // a null device.
        ASSERT_NE(lb, nullptr) << "OpenAL Soft's loopback device is missing";
        device = lb.get();
        world.engine.add_service(std::make_unique<AudioService>(std::move(lb)));
        Object& cam = world.scene().create("camera");
        cam.add<AudioListener>();
        listener = &cam;
    }
    // One frame, then a tenth of a second of output once the mixer's gain ramps and
    // the output limiter's release (under 0.2 s) have settled.
    Levels play_and_render() {
        world.frame();
        // 8192 frames at 44100 Hz are about 0.19 s. The result is dropped, but rendering it moves
        // the mixer past its ramps.
        device->render(8192);
        return levels(device->render(4410));
    }
    test::World world;
    OpenAlLoopback* device = nullptr;
    Object* listener = nullptr;
};

TEST_F(LoopbackTest, PlayingSourceIsHeardAndGlobalPauseAndVolumeSilenceIt) {
    Object& o = world.scene().create("speaker");
    o.set_position(Vec3(0, 0, 2));
    auto& s = o.add<AudioSource>();
    s.set_clip(hum());
    s.loop = true;

    EXPECT_EQ(play_and_render().peak, 0.0f) << "nothing plays yet";
    s.play();
    Levels on = play_and_render();
    EXPECT_GT(on.left, 0.05f);
    EXPECT_GT(on.right, 0.05f);

    audio().set_paused(true);
    EXPECT_EQ(play_and_render().peak, 0.0f);
    audio().set_paused(false);
    EXPECT_GT(play_and_render().left, 0.05f) << "un-pausing resumes";

    audio().set_volume(0);
    EXPECT_EQ(play_and_render().peak, 0.0f);
    audio().set_volume(1);

    s.stop();
    EXPECT_EQ(play_and_render().peak, 0.0f);
}

TEST_F(LoopbackTest, SoundsAreHeardOnTheSideTheyAreOn) {
    // The world is left-handed: +X is right when looking along +Z.
    audio().play_clip_at_point(hum(), Vec3(5, 0, 0), 1);
    Levels facing_z = play_and_render();
    EXPECT_GT(facing_z.right, facing_z.left * 2);

    // Half a turn about the up axis puts the sound at +X on the listener's left, though the sound
    // itself has not moved.
    listener->set_rotation(angle_axis(180, axis::up));  // now looking along −Z
    // The one-shot does not loop, so both measurements must fit in its 44100 samples: 2 * (8192 +
    // 4410) = 25204.
    Levels turned = play_and_render();
    EXPECT_GT(turned.left, turned.right * 2);

    // A 2D one-shot ignores where the listener looks and stands.
    audio().reset();
    listener->set_position(Vec3(100, 0, 0));
    audio().play_clip_2d(hum(), 1);
    Levels flat = play_and_render();
    EXPECT_GT(flat.left, 0.05f);
    EXPECT_NEAR(flat.left, flat.right, 0.01f);
}

TEST_F(LoopbackTest, FarSourcesAreQuieterThanNearOnes) {
    Object& o = world.scene().create("speaker");
    auto& s = o.add<AudioSource>();
    s.set_clip(hum());
    s.loop = true;
    s.min_distance = 2;
    s.play();
    o.set_position(Vec3(0, 0, 2));
    float near_level = play_and_render().left;
    o.set_position(Vec3(0, 0, 40));
    float far_level = play_and_render().left;
    // Loudness falls as min_distance / distance: full at 2 units and 2 / 40 = 0.05 of that at 40.
    // Both places lie straight ahead, so one side is enough to compare.
    EXPECT_NEAR(far_level / near_level, 2.0f / 40.0f, 0.02f);
}

TEST_F(LoopbackTest, ManyLoudSoundsTogetherNeverClip) {
    // A pile-up: six full-scale crashes at once beside the listener.
    std::vector<float> bang(44100);
    // A square wave that flips every 50 samples, about 441 Hz, and stays at 0.95 of full scale
    // throughout. Six in step at full gain would add up to 5.7.
    for (size_t i = 0; i < bang.size(); ++i) bang[i] = (i / 50) % 2 ? 0.95f : -0.95f;
    ClipPtr clip = make_clip("bang", 44100, 1, bang, false);
    for (int i = 0; i < 6; ++i) audio().play_clip_at_point(clip, Vec3(0.3f * float(i), 0, 1), 1);
    world.frame();
    // Renders directly instead of through play_and_render, which would throw away the onset, where
    // the limiter has had no time to settle.
    std::vector<float> out = device->render(22050);
    Levels l = levels(out);
    EXPECT_GT(l.left, 0.2f) << "still loud";
    size_t over = std::count_if(out.begin(), out.end(), [](float x) { return std::fabs(x) > 1.0f; });
    EXPECT_LE(l.peak, 1.001f) << over << " samples past full scale, which a sound card clips";
}

TEST(OpenAlDevice, AMissingDeviceGivesNoBackendAndOneLogLine) {
    // The count below covers the whole kept history, so lines logged by earlier tests have to go
    // first.
    log::clear_history();
    auto dev = open_openal_device("kelvora-no-such-device");
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(log::count_containing("no sound device"), 1);
}

}  // namespace
}  // namespace kel
