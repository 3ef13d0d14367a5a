// Sources, one-shots and pause on a device that records what it is told.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio/audio.h"
#include "support/world.h"

namespace kel {
namespace {

// Plays sources and one-shots in a test world and checks both what they report and which calls
// reached a recording backend. The fixture gives the recorder to the audio service, which owns it,
// and keeps a raw pointer for reading the calls back. Tests build short clips in memory, change a
// source, then step the world by frames or seconds before they look at the recorder. The last test
// adds no audio service and checks that playing time passes all the same.
ClipPtr tone_clip(double seconds, int channels = 1) {
    // Samples are interleaved, so the count is frames times channels: 2.0 s in stereo gives 88200
    // * 2 = 176400 values.
    std::vector<float> s(static_cast<size_t>(seconds * 44100) * static_cast<size_t>(channels));
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * std::sin(static_cast<float>(i) * 0.06f);
    return make_clip("tone", 44100, channels, s, true);
}

// Remembers the calls, so tests can see what the device was asked to do.
struct Recorder : AudioBackend {
    struct Start {
        int voice;
        double offset;
        VoiceParams params;
    };
    std::vector<Start> starts;
    std::vector<int> stops;
    // live is voices created minus voices destroyed, so a test that expects 0 is checking for
    // leaked voices.
    int live = 0, next = 0;
    // Holds the newest update from any voice, so it says something about one source only while no
    // other is playing.
    VoiceParams last_update;
    bool paused = false;
    std::string name() const override { return "recorder"; }
    // The comma operator counts the voice first and then returns the old next, so ids run 0, 1, 2
    // and are not reused after a destroy.
    int create_voice() override { return ++live, next++; }
    void destroy_voice(int) override { --live; }
    void start(int v, const ClipPtr&, const VoiceParams& p, double offset) override { starts.push_back({v, offset, p}); }
    void update(int, const VoiceParams& p) override { last_update = p; }
    void stop(int v) override { stops.push_back(v); }
    void set_listener(Vec3, Vec3, Vec3) override {}
    void set_gain(float) override {}
    void set_paused(bool p) override { paused = p; }
};

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = std::make_unique<Recorder>();
        // The raw pointer has to be taken before the move below, which leaves r empty.
        rec = r.get();
        world.engine.add_service(std::make_unique<AudioService>(std::move(r)));
    }
    AudioSource& source(ClipPtr clip, Vec3 at = Vec3(0)) {
        Object& o = world.scene().create("speaker");
        o.set_position(at);
        auto& s = o.add<AudioSource>();
        s.set_clip(std::move(clip));
        return s;
    }
    test::World world;
    Recorder* rec = nullptr;
};

TEST_F(AudioTest, PlayingTimeFollowsPitchLoopAndPause) {
    struct Case {
        float pitch;
        bool loop;
        double run;  // seconds
        bool playing_after;
    } cases[] = {
        {1.0f, false, 0.9, true},  {1.0f, false, 1.1, false}, {2.0f, false, 0.45, true},
        {2.0f, false, 0.55, false}, {1.0f, true, 3.5, true},  {0.0f, false, 5.0, true},  // pitch 0 holds
    };
    for (const Case& c : cases) {
        AudioSource& s = source(tone_clip(1.0));
        s.pitch = c.pitch;
        s.loop = c.loop;
        s.play();
        world.run(c.run);
        EXPECT_EQ(s.is_playing(), c.playing_after) << "pitch " << c.pitch << " loop " << c.loop << " after " << c.run;
        if (c.loop) {
            // 3.5 s of a looping 1 s clip is three full rounds plus 0.5 s, and time() reports the
            // place within the round.
            EXPECT_NEAR(s.time(), 0.5, 0.05);
        }
        s.object().destroy();
        // Lets the destroyed speaker go before the next case creates its own.
        world.frame();
    }

    AudioSource& s = source(tone_clip(1.0));
    s.play();
    world.run(0.5);
    audio().set_paused(true);
    EXPECT_TRUE(rec->paused);
    // The pause is longer than the whole clip, so a source that kept counting while paused would
    // have ended here.
    world.run(2.0);
    EXPECT_TRUE(s.is_playing());
    EXPECT_NEAR(s.time(), 0.5, 0.03);
    audio().set_paused(false);
    // 0.5 s before the pause and 0.6 s after it make 1.1 s, just past the end of the clip.
    world.run(0.6);
    EXPECT_FALSE(s.is_playing());
}

TEST_F(AudioTest, DeviceIsToldToStartUpdateAndStopEachSourceOnce) {
    AudioSource& s = source(tone_clip(2.0), Vec3(3, 0, 4));
    s.volume = 0.5f;
    s.play();
    world.frames(3);
    // Three frames have passed with a single start, so later frames must not start the same voice
    // again.
    ASSERT_EQ(rec->starts.size(), 1u);
    EXPECT_LT(rec->starts[0].offset, 0.02) << "started from the top";
    EXPECT_TRUE(rec->starts[0].params.spatial);
    EXPECT_EQ(rec->starts[0].params.position, Vec3(3, 0, 4));
    s.object().set_position(Vec3(-1, 0, 0));
    s.pitch = 1.5f;
    world.frame();
    EXPECT_EQ(rec->last_update.position, Vec3(-1, 0, 0));
    EXPECT_EQ(rec->last_update.pitch, 1.5f);

    // Deactivating stops it; it does not come back by itself.
    s.object().set_active(false);
    EXPECT_FALSE(s.is_playing());
    // is_playing() turns false at once, but the stop and the freed voice are checked only after a
    // frame.
    world.frame();
    EXPECT_EQ(rec->stops.size(), 1u);
    EXPECT_EQ(rec->live, 0);
    s.object().set_active(true);
    world.frames(2);
    EXPECT_EQ(rec->starts.size(), 1u);

    // A stereo clip is never placed in the world.
    AudioSource& music = source(tone_clip(2.0, 2));
    music.play();
    world.frame();
    // back() is needed because the speaker's start is still the first entry in the list.
    EXPECT_FALSE(rec->starts.back().params.spatial);

    // Destroying a playing source frees its voice.
    music.object().destroy();
    world.frames(2);
    EXPECT_EQ(rec->live, 0);
}

TEST_F(AudioTest, PlayOnAwakeAndInactiveObjects) {
    Object& parent = world.scene().create("off");
    parent.set_active(false);
    Object& o = world.scene().create("siren", &parent);
    auto& s = o.add<AudioSource>();
    s.set_clip(tone_clip(1.0));
    s.loop = true;
    s.play_on_awake = true;
    // This play() is refused because the parent is inactive. The sound heard later comes from
    // play_on_awake, and the single start shows that the refused call left nothing behind.
    s.play();
    world.frames(2);
    EXPECT_FALSE(s.is_playing()) << "nothing plays on an inactive object";
    parent.set_active(true);
    world.frame();
    EXPECT_TRUE(s.is_playing());
    EXPECT_EQ(rec->starts.size(), 1u);
    s.set_clip(tone_clip(0.5));
    // No frame runs in between: changing the clip ends playback immediately.
    EXPECT_FALSE(s.is_playing()) << "a new clip stops the old one";
}

TEST_F(AudioTest, OneShotsEndByThemselvesAndAreCapped) {
    ClipPtr c = tone_clip(0.5);
    audio().play_clip_at_point(c, Vec3(1, 2, 3), 0.7f);
    world.frame();
    ASSERT_EQ(rec->starts.size(), 1u);
    EXPECT_EQ(rec->starts[0].params.position, Vec3(1, 2, 3));
    EXPECT_FLOAT_EQ(rec->starts[0].params.gain, 0.7f);
    world.run(0.6);
    EXPECT_EQ(audio().one_shots_playing(), 0u);
    EXPECT_EQ(rec->live, 0);

    for (int i = 0; i < 50; ++i) audio().play_clip_at_point(c, Vec3(0), 1);
    // The cap already holds before a frame has run, so it is applied as one-shots are added and
    // not when voices are made. The loop's 50 calls must stay at or above kMaxOneShots for this to
    // test it.
    EXPECT_EQ(audio().one_shots_playing(), AudioSystem::kMaxOneShots);
    audio().play_clip_at_point(nullptr, Vec3(0), 1);  // no clip: nothing, no crash
    world.frame();
    EXPECT_EQ(rec->live, static_cast<int>(AudioSystem::kMaxOneShots));
}

TEST_F(AudioTest, ANewDeviceResumesSourcesWhereTheyAre) {
    AudioSource& s = source(tone_clip(4.0));
    s.loop = true;
    s.play();
    world.run(1.0);
    auto r2 = std::make_unique<Recorder>();
    Recorder* second = r2.get();
    audio().set_backend(std::move(r2));
    // The service now talks to the second recorder, so the fixture's pointer has to follow it.
    rec = second;
    world.frame();
    ASSERT_EQ(second->starts.size(), 1u);
    // The source was 1 s into its 4 s clip, so the new device must start there and not at 0.
    EXPECT_NEAR(second->starts[0].offset, 1.0, 0.05);
}

TEST(AudioWithoutService, SourcesStillKeepTime) {
    test::World w;  // no audio service installed, as in most behaviour tests
    auto& s = w.scene().create("speaker").add<AudioSource>();
    s.set_clip(tone_clip(0.5));
    s.play();
    w.run(0.4);
    EXPECT_TRUE(s.is_playing());
    // 0.4 s and 0.2 s add up to 0.6 s, past the end of the 0.5 s clip.
    w.run(0.2);
    EXPECT_FALSE(s.is_playing());
    audio().play_clip_at_point(tone_clip(0.5), Vec3(0));
    w.run(0.6);
    EXPECT_EQ(audio().one_shots_playing(), 0u);
}

}  // namespace
}  // namespace kel
