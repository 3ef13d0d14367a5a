// The built-in sounds: all there, audible, not clipped, seamless where they loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>

#include "engine/audio/sounds.h"

namespace kel {
namespace {

struct Stats {
    double rms = 0;
    double energy = 0;  // sum of squares over all samples
    int full_scale = 0;
    float peak = 0;
};

Stats stats(const AudioClip& c) {
    Stats s;
    for (int16_t v : c.samples) {
        double x = v / 32768.0;
        s.energy += x * x;
        s.peak = std::max(s.peak, static_cast<float>(std::fabs(x)));
        s.full_scale += v >= 32767 || v <= -32767;
    }
    s.rms = std::sqrt(s.energy / static_cast<double>(std::max<size_t>(1, c.samples.size())));
    return s;
}

// Every clip, made once for the whole file; music in parallel to keep the test quick.
const std::map<std::string, ClipPtr>& all_clips() {
    static const std::map<std::string, ClipPtr> clips = [] {
        std::vector<std::pair<std::string, std::future<ClipPtr>>> jobs;
        for (const std::string& n : SoundBank::names())
            jobs.emplace_back(n, std::async(std::launch::async, [n] { return sounds().get(n); }));
        std::map<std::string, ClipPtr> out;
        for (auto& [n, f] : jobs) out[n] = f.get();
        return out;
    }();
    return clips;
}

TEST(Sounds, EveryClipIsMadeAtItsDeclaredLengthAudibleAndUnclipped) {
    const auto& clips = all_clips();
    for (const char* n : {sound::engine, sound::shift, sound::beep, sound::start, sound::victory, sound::checkpoint,
                          sound::horn, sound::crash1, sound::crash2, sound::crash3, sound::crash4, sound::scrape,
                          sound::explosion, sound::burning, sound::siren, sound::skid, sound::click, sound::menu_music})
        EXPECT_TRUE(clips.count(n)) << n;
    for (const auto& n : SoundBank::race_music()) EXPECT_TRUE(clips.count(n)) << n;

    // Placeholders must match the real clips, or headless timing would differ.
    SoundBank silent;
    silent.set_placeholders(true);
    for (const auto& [name, clip] : clips) {
        ASSERT_NE(clip, nullptr) << name;
        ClipPtr p = silent.get(name);
        EXPECT_EQ(p->frames(), clip->frames()) << name;
        EXPECT_EQ(p->channels, clip->channels) << name;
        EXPECT_EQ(stats(*p).peak, 0.0f) << name;

        Stats s = stats(*clip);
        EXPECT_GT(s.rms, 0.02) << name << " is nearly silent";
        EXPECT_GT(s.peak, 0.3f) << name;
        EXPECT_LT(s.full_scale, 4) << name << " clips";
        bool music = name.rfind("music_", 0) == 0;
        EXPECT_EQ(clip->channels, music ? 2 : 1) << name << ": effects are placed in the world, music is not";
        if (music) {
            EXPECT_GE(clip->length(), 8.0) << name;
        }
    }
    EXPECT_EQ(sounds().get("no-such-sound"), nullptr);
}

TEST(Sounds, LoopsJoinWithoutAClick) {
    for (const auto& [name, clip] : all_clips()) {
        if (!clip->loopable) continue;
        // The step from the last frame back to the first must look like any other step.
        const auto& s = clip->samples;
        size_t ch = static_cast<size_t>(clip->channels), frames = clip->frames();
        for (size_t c = 0; c < ch; ++c) {
            std::vector<int> steps;
            for (size_t i = 1; i < frames; ++i) steps.push_back(std::abs(s[i * ch + c] - s[(i - 1) * ch + c]));
            std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() * 999 / 1000), steps.end());
            int typical_big = steps[steps.size() * 999 / 1000];
            int seam = std::abs(s[c] - s[(frames - 1) * ch + c]);
            EXPECT_LE(seam, typical_big) << name << " channel " << c;
        }
    }
}

TEST(Sounds, CrashesGrowWithTheImpactAndClipsAreReproducible) {
    const auto& clips = all_clips();
    double prev = 0;
    for (const char* n : {sound::crash1, sound::crash2, sound::crash3, sound::crash4}) {
        double e = stats(*clips.at(n)).energy;
        EXPECT_GT(e, prev * 1.2) << n;
        prev = e;
    }
    SoundBank fresh;
    EXPECT_EQ(fresh.get(sound::crash3)->samples, clips.at(sound::crash3)->samples);
    EXPECT_EQ(fresh.get(sound::skid)->samples, clips.at(sound::skid)->samples);
}

// Music is megabytes a loop: made on the worker when asked for, and once handed out the
// bank does not keep it, so only the loop that plays stays in memory.
TEST(Sounds, MusicIsMadeOnRequestAndKeptOnlyByItsPlayers) {
    SoundBank bank;
    const std::string song = "music_race4";
    EXPECT_EQ(bank.ready(song), nullptr) << "made on the worker, not in the caller";
    bank.wait_background();
    ClipPtr clip = bank.ready(song);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->samples, all_clips().at(song)->samples);
    EXPECT_EQ(bank.get(song), clip) << "the same loop while it plays";
    std::weak_ptr<const AudioClip> watch = clip;
    clip.reset();
    EXPECT_TRUE(watch.expired()) << "the bank let go of a song nobody plays";

    ClipPtr beep = bank.get(sound::beep);
    std::weak_ptr<const AudioClip> beep_watch = beep;
    beep.reset();
    EXPECT_FALSE(beep_watch.expired()) << "effects stay made";
    EXPECT_EQ(bank.ready("no_such_sound"), nullptr);
    bank.wait_background();
}

}  // namespace
}  // namespace kel
