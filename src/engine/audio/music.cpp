// The game's music: five loops written as note patterns over a chord
// progression and played by small synthesised instruments.
#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/audio/sound_recipes.h"
#include "engine/audio/synth.h"

namespace kel::recipes {

using namespace synth;

namespace {

// --- Instruments: each renders one mono note of `dur` seconds (plus its release) ---

Buffer kick(float punch) {
    Buffer b(static_cast<size_t>(frames_for(0.45)));
    Osc o;
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        // The pitch falls towards 45 Hz; punch sets how far above that the hit begins, up to 110
        // Hz higher at punch 1.
        float hz = 45 + 110 * punch * decay(t, 0.03f);
        b[i] = o.sine(hz) * decay(t, 0.22f) + 0.3f * std::sin(kTau * 1800 * t) * decay(t, 0.002f);
    }
    return b;
}

// Highpassed noise makes the rattle and a short sine the body. The length shapes the noise and the
// buffer, 0.48 s for the default 0.16, but not the sine.
Buffer snare(Rng& rng, float tone_hz = 190, float length = 0.16f) {
    Buffer b(static_cast<size_t>(frames_for(length * 3)));
    Svf f;
    Osc o;
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        float n = f.highpass(rng.bipolar(), 1500);
        b[i] = 0.8f * n * decay(t, length * 0.6f) + 0.5f * o.sine(tone_hz) * decay(t, 0.04f);
    }
    return b;
}

Buffer clap(Rng& rng) {
    Buffer b(static_cast<size_t>(frames_for(0.3)));
    Svf f;
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        // Three quick slaps, then the room.
        float env = 0;
        // The slaps begin at 0, 11 and 22 ms, and the room at 33 ms. Multiplying by the comparison
        // keeps each one silent before its start, where its decay would be given a negative time.
        for (int k = 0; k < 3; ++k) env = std::max(env, decay(t - 0.011f * static_cast<float>(k), 0.006f) * (t >= 0.011f * static_cast<float>(k)));
        env = std::max(env, 0.6f * decay(t - 0.033f, 0.07f) * (t >= 0.033f));
        b[i] = env * f.bandpass(rng.bipolar(), 1300, 1.2f) * 2;
    }
    return b;
}

Buffer hat(Rng& rng, float length) {
    Buffer b(static_cast<size_t>(frames_for(length * 4)));
    Svf f;
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        b[i] = f.highpass(rng.bipolar(), 7500, 0.9f) * decay(t, length);
    }
    return b;
}

Buffer crash_cymbal(Rng& rng) {
    Buffer b(static_cast<size_t>(frames_for(1.8)));
    Svf f;
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        b[i] = f.highpass(rng.bipolar(), 5000, 0.7f) * decay(t, 0.5f);
    }
    return b;
}

Buffer bass(float hz, float dur, float cutoff, float drive) {
    // The extra 0.08 s leaves space for the 0.06 s release after the note's own length.
    Buffer b(static_cast<size_t>(frames_for(dur + 0.08)));
    Osc o, sub;
    Svf f;
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        float env = adsr(t, 0.004f, 0.1f, 0.7f, 0.06f, dur);
        // Opens the filter on the attack, then settles towards 0.6 of the cutoff: 540 Hz for 900.
        float cut = cutoff * (0.6f + 1.4f * decay(t, 0.08f));
        float s = f.lowpass(o.saw(hz), cut, 1.1f) + 0.5f * sub.sine(hz);
        // Takes back part of the loudness that drive adds: a drive of 2 divides by 1.4, while 1.2
        // stays undivided.
        b[i] = env * soft_clip(drive * s) / std::max(1.0f, drive * 0.7f);
    }
    return b;
}

// Two detuned saws an octave apart wobbling against each other.
Buffer reese(float hz, float dur) {
    Buffer b(static_cast<size_t>(frames_for(dur + 0.1)));
    Osc a, c, s;
    Svf f;
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        float env = adsr(t, 0.01f, 0.2f, 0.85f, 0.08f, dur);
        // Sweeps between 200 and 800 Hz, one cycle every two seconds.
        float cut = 500 + 300 * std::sin(kTau * 0.5f * t);
        // The saws lie 0.4 % below and above hz, so a 55 Hz note beats about 0.44 times a second.
        // The undetuned sine holds the low end steady beneath them.
        float v = f.lowpass(a.saw(hz * 0.996f) + c.saw(hz * 1.004f), cut, 1.0f) + 0.7f * s.sine(hz);
        b[i] = env * soft_clip(1.5f * v) * 0.8f;
    }
    return b;
}

Buffer pad(float hz, float dur, float brightness) {
    float rel = 0.6f;
    Buffer b(static_cast<size_t>(frames_for(dur + rel)));
    Osc o[3];
    const float det[3] = {0.994f, 1.0f, 1.006f};
    Svf f;
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        float env = adsr(t, 0.35f, 0.5f, 0.8f, rel, dur);
        float s = 0;
        for (int k = 0; k < 3; ++k) s += o[k].saw(hz * det[k]);
        // The cutoff drifts between 0.6 and 1.0 of the brightness over four seconds; 0.33 makes up
        // for summing three saws.
        b[i] = env * f.lowpass(s, brightness * (0.8f + 0.2f * std::sin(kTau * 0.25f * t)), 0.7f) * 0.33f;
    }
    return b;
}

Buffer pluck(float hz, float dur, float brightness) {
    Buffer b(static_cast<size_t>(frames_for(dur + 0.15)));
    Osc o, o2;
    Svf f;
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        float env = adsr(t, 0.002f, 0.15f, 0.25f, 0.12f, dur);
        float s = o.saw(hz) + 0.5f * o2.square(hz * 2.0f, 0.3f);
        // The filter closes quickly towards 300 Hz, which makes the note sound plucked; brightness
        // sets how far it opens first.
        b[i] = env * f.lowpass(s, 300 + brightness * decay(t, 0.06f), 1.4f) * 0.6f;
    }
    return b;
}

Buffer lead(float hz, float dur, float width) {
    Buffer b(static_cast<size_t>(frames_for(dur + 0.12)));
    Osc o, o2;
    Svf f;
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        float env = adsr(t, 0.01f, 0.1f, 0.8f, 0.1f, dur);
        // Vibrato of 0.8 % either way that grows over the first quarter second, so the note is
        // struck in tune.
        float vib = 1 + 0.008f * std::min(1.0f, t * 4) * std::sin(kTau * 5.8f * t);
        float s = o.square(hz * vib, width) + 0.4f * o2.saw(hz * vib * 1.003f);
        b[i] = env * f.lowpass(s, 2800, 0.9f) * 0.5f;
    }
    return b;
}

// Electric piano: FM with a falling index, plus a faint tine.
Buffer epiano(float hz, float dur) {
    Buffer b(static_cast<size_t>(frames_for(dur + 0.4)));
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        float env = adsr(t, 0.003f, 1.2f, 0.35f, 0.35f, dur) * decay(t, 2.5f);
        float idx = 1.6f * decay(t, 0.35f) + 0.3f;
        // Carrier and modulator share one frequency, so the overtones stay harmonic; the falling
        // index makes the strike bright and the rest mellow.
        float m = idx * std::sin(kTau * hz * t);
        float tine = 0.15f * std::sin(kTau * hz * 14.0f * t) * decay(t, 0.05f);
        b[i] = env * (std::sin(kTau * hz * t + m) + tine) * 0.5f;
    }
    return b;
}

Buffer bell_note(float hz, float dur) {
    Buffer b(static_cast<size_t>(frames_for(dur + 1.0)));
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        // The 2 ms ramp avoids a click at the start.
        float env = decay(t, 0.5f + dur) * std::min(1.0f, t / 0.002f);
        // The modulator at 3.5 times the note gives overtones outside the harmonic series, hence
        // the metallic ring.
        float m = 1.8f * decay(t, 0.3f) * std::sin(kTau * hz * 3.5f * t);
        b[i] = env * std::sin(kTau * hz * t + m) * 0.5f;
    }
    return b;
}

// A drawbar organ stab for house chords.
Buffer organ(float hz, float dur) {
    Buffer b(static_cast<size_t>(frames_for(dur + 0.08)));
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        float env = adsr(t, 0.003f, 0.12f, 0.5f, 0.06f, dur);
        float s = std::sin(kTau * hz * t) + 0.6f * std::sin(kTau * 2 * hz * t) + 0.35f * std::sin(kTau * 3 * hz * t) +
                  0.2f * std::sin(kTau * 4 * hz * t);
        // The four partials can add up to 2.15, which 0.35 brings down to about 0.75.
        b[i] = env * s * 0.35f;
    }
    return b;
}

// Power chord through an overdriven amp.
Buffer guitar(float hz, float dur, bool muted) {
    Buffer b(static_cast<size_t>(frames_for(dur + 0.06)));
    Osc o[3];
    Svf f, body;
    // Root, tempered fifth (seven semitones) and octave.
    const float ratios[3] = {1.0f, 1.4983f, 2.0f};
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        float env = muted ? adsr(t, 0.002f, 0.08f, 0.3f, 0.04f, dur) : adsr(t, 0.002f, 0.3f, 0.7f, 0.08f, dur);
        float s = 0;
        for (int k = 0; k < 3; ++k) s += o[k].saw(hz * ratios[k] * (1 + 0.002f * static_cast<float>(k)));
        // Clips the sum and not each string alone, so the strings distort against one another as
        // in an amp.
        float v = soft_clip(4.0f * s);
        v = f.lowpass(v, muted ? 1400.0f : 2600.0f, 0.8f) + 0.3f * body.bandpass(v, 700, 1.5f);
        b[i] = env * v * 0.35f;
    }
    return b;
}

// --- Arrangement ---------------------------------------------------------------

const int kMinor[7] = {0, 2, 3, 5, 7, 8, 10};
// Semitones above the key root for the seven scale degrees, as in the minor table; Track::degree
// handles the octaves.
const int kMajor[7] = {0, 2, 4, 5, 7, 9, 11};

// Gathers notes in three stereo buffers, one heard directly and two feeding the reverb and the
// echo, and finish mixes them into a loop. Notes simply add up, so parts can be written one after
// another over the same bars. Set the swing before adding notes, and call finish once, last,
// because it alters the buffers.
class Track {
public:
    Track(float bpm, int bars, int key_root, const int* scale, uint32_t seed)
        : beat_(60.0f / bpm), key_(key_root), scale_(scale), rng_(seed) {
        // Eight bars at 128 beats a minute are 32 beats, or 15 s.
        loop_ = frames_for(static_cast<double>(bars) * 4 * 60.0 / bpm);
        // Three more seconds hold what rings past the loop's end until finish folds it back; the
        // factor 2 is for stereo.
        size_t n = static_cast<size_t>(loop_ + frames_for(3.0)) * 2;
        dry_.assign(n, 0.0f);
        wet_.assign(n, 0.0f);
        echo_.assign(n, 0.0f);
    }

    float beat() const { return beat_; }
    // One generator serves the noise instruments and the melody alike. An added drum hit, or a
    // longer one, shifts later draws and so can change the phrase made after it.
    Rng& rng() { return rng_; }
    float seconds(float beats) const { return beats * beat_; }

    // Scale degree (0 = key root) to a MIDI note.
    float degree(int d, int octave = 0) const {
        // Rounds down for negative degrees too: −1 gives octave −1 and index 6, the seventh just
        // below the root. In A minor at 57 that is 55, while degree 8 is 71.
        int o = d >= 0 ? d / 7 : -((-d + 6) / 7);
        int idx = d - o * 7;
        return static_cast<float>(key_ + scale_[idx] + 12 * (o + octave));
    }

    // Puts a rendered note at `at_beats`; `swing` delays off-beat eighths.
    void add(const Buffer& note, float at_beats, float gain, float pan, float reverb, float echo = 0) {
        float beats = at_beats;
        float frac = beats * 2 - std::floor(beats * 2);
        // Moves notes lying exactly on an odd eighth: with a swing of 0.1, beat 1.5 becomes 1.6,
        // while 1.25 stays.
        if (swing_ > 0 && std::fmod(std::floor(beats * 2), 2.0f) == 1 && frac < 1e-3f) beats += swing_;
        int at = frames_for(static_cast<double>(beats) * beat_);
        // Equal-power panning: the centre sends about 0.71 of the gain to each side, and −1 sends
        // everything left.
        float l = gain * std::cos((pan + 1) * kTau / 8), r = gain * std::sin((pan + 1) * kTau / 8);
        size_t frames = dry_.size() / 2;
        for (size_t i = 0; i < note.size(); ++i) {
            size_t f = static_cast<size_t>(at) + i;
            // Whatever outlasts the three-second tail is cut off.
            if (f >= frames) break;
            float v = note[i];
            dry_[f * 2] += v * l;
            dry_[f * 2 + 1] += v * r;
            // The sends are taken after panning, so the reverb and echo inputs keep the note's
            // place.
            wet_[f * 2] += v * l * reverb;
            wet_[f * 2 + 1] += v * r * reverb;
            echo_[f * 2] += v * l * echo;
            echo_[f * 2 + 1] += v * r * echo;
        }
    }

    void set_swing(float beats) { swing_ = beats; }

    ClipPtr finish(const char* name, float room, float echo_beats, float echo_feedback) {
        if (echo_beats > 0) {
            // Runs before the reverb because part of the echo is fed into it below.
            echo(echo_, 2, seconds(echo_beats), echo_feedback, 1.0f, true);
            for (size_t i = 0; i < echo_.size(); ++i) {
                dry_[i] += echo_[i] * 0.5f;
                wet_[i] += echo_[i] * 0.3f;
            }
        }
        // The reverb works in place, and the mix still needs the plain send to subtract half of
        // it.
        Buffer wet_copy = wet_;
        reverb(wet_copy, 2, room, 0.45f, 1.0f);
        for (size_t i = 0; i < dry_.size(); ++i) dry_[i] += (wet_copy[i] - wet_[i] * 0.5f) * 0.9f;
        fold_tail(dry_, loop_, 2);  // what rings past the end sounds over the start, as on repeat
        // Levelling first means the soft clip meets each song at a comparable strength; the second
        // pass sets the final level. Both follow the folding, since overlapping the tail changes
        // the peaks.
        normalize(dry_, 1.0f);
        for (float& v : dry_) v = soft_clip(1.4f * v);
        normalize(dry_, 0.8f);
        return make_clip(name, kRate, 2, dry_, true);
    }

private:
    float beat_;
    int key_;
    // Not owned: points to seven entries that must outlive the track, here one of the constant
    // tables.
    const int* scale_;
    Rng rng_;
    int loop_;
    float swing_ = 0;
    // Interleaved left and right, all of equal length.
    Buffer dry_, wet_, echo_;
};

// A melody over four two-bar chords: one phrase, answered and varied.
struct Phrase {
    // These and the degrees run in parallel, one entry per note.
    std::vector<float> at, len;  // beats within two bars
    std::vector<int> deg;        // scale degrees above the chord's root
};

// A random walk over scale degrees, starting from the fifth. Neither list may be empty: the last
// note is read back at the end, and a shorter list of lengths is repeated.
Phrase make_phrase(Rng& rng, const std::vector<float>& rhythm, const std::vector<float>& lengths) {
    Phrase p;
    int d = 4;
    for (size_t i = 0; i < rhythm.size(); ++i) {
        bool strong = std::fmod(rhythm[i], 1.0f) == 0;
        int step = rng.below(5) - 2;
        d = std::clamp(d + step, 0, 9);
        // Even degrees are stacked thirds on the chord's root, so an odd one on a whole beat moves
        // to a neighbour: 3 becomes 2 or 4. A 9 may become 10; the next step clamps it again.
        if (strong && d % 2 == 1) d += (rng.below(2) ? 1 : -1);  // chord tones on the beat
        p.at.push_back(rhythm[i]);
        p.len.push_back(lengths[i % lengths.size()]);
        p.deg.push_back(d);
    }
    // Ends on an even degree as well, rounding down: 5 becomes 4.
    p.deg.back() = (p.deg.back() / 2) * 2;
    return p;
}

// The phrase is moved by scale degrees, not semitones, so it stays in key over each chord. In race
// 1, degree 4 over chord 5 is degree 9, MIDI note 72: the C a fifth above the chord's F.
void play_phrase(Track& t, const Phrase& p, int chord_deg, float bar_start, int octave,
                 const std::function<Buffer(float, float)>& inst, float gain, float pan, float rev, float echo,
                 bool vary) {
    for (size_t i = 0; i < p.at.size(); ++i) {
        int d = p.deg[i];
        if (vary && i + 1 == p.at.size()) d = 0;  // the answer comes home
        float hz = midi_hz(t.degree(chord_deg + d, octave));
        t.add(inst(hz, t.seconds(p.len[i])), bar_start + p.at[i], gain, pan, rev, echo);
    }
}

// Takes every other scale degree from the root. Four notes on degree 0 of A minor, at octave 0,
// are 57, 60, 64 and 67, a seventh chord. The output is cleared first, so one vector can serve
// each bar.
void chord_notes(Track& t, int deg, int octave, int count, std::vector<float>& out) {
    out.clear();
    for (int k = 0; k < count; ++k) out.push_back(t.degree(deg + 2 * k, octave));
}

// --- The songs --------------------------------------------------------------------

// Race 1: night synthwave in A minor, driving eighths and a sixteenth arpeggio.
ClipPtr race1(double) {
    Track t(128, 8, 57, kMinor, 101);
    // Each chord lasts two bars, as bar / 2 picks it.
    const int prog[4] = {0, 5, 2, 6};  // Am F C G
    Buffer k = kick(1.0f);
    std::vector<float> notes;
    for (int bar = 0; bar < 8; ++bar) {
        float b0 = static_cast<float>(bar * 4);
        int chord = prog[bar / 2];
        for (int q = 0; q < 4; ++q) t.add(k, b0 + static_cast<float>(q), 0.9f, 0, 0.05f);
        t.add(clap(t.rng()), b0 + 1, 0.45f, 0.05f, 0.3f);
        t.add(snare(t.rng()), b0 + 3, 0.5f, 0.05f, 0.3f);
        for (int e = 0; e < 8; ++e)
            t.add(hat(t.rng(), e % 2 ? 0.05f : 0.025f), b0 + 0.5f * static_cast<float>(e), e % 2 ? 0.3f : 0.15f, 0.3f, 0.05f);
        for (int e = 0; e < 8; ++e) {
            // Off-beat eighths jump an octave up.
            float m = t.degree(chord, -2) + (e % 2 ? 12.0f : 0.0f);
            t.add(bass(midi_hz(m), t.seconds(0.45f), 900, 1.5f), b0 + 0.5f * static_cast<float>(e), 0.55f, 0, 0);
        }
        chord_notes(t, chord, -1, 4, notes);
        for (int s = 0; s < 16; ++s) {
            float m = notes[static_cast<size_t>(s % 4)] + 12;
            t.add(pluck(midi_hz(m), t.seconds(0.2f), 2500), b0 + 0.25f * static_cast<float>(s), 0.16f,
                  s % 2 ? 0.5f : -0.5f, 0.2f, 0.35f);
        }
        if (bar % 2 == 0)
            for (float m : notes) t.add(pad(midi_hz(m), t.seconds(7.8f), 1600), b0, 0.16f, 0, 0.6f);
    }
    Phrase ph = make_phrase(t.rng(), {0, 0.75f, 1.5f, 2, 3, 4, 4.75f, 5.5f, 6}, {0.7f, 0.7f, 0.45f, 0.9f, 0.9f, 0.7f, 0.7f, 0.45f, 1.8f});
    auto inst = [](float hz, float d) { return lead(hz, d, 0.35f); };
    // The lead waits for the second half of the loop, and its last pass ends on the chord's root.
    for (int seg = 2; seg < 4; ++seg)
        play_phrase(t, ph, prog[seg], static_cast<float>(seg * 8), 0, inst, 0.28f, -0.1f, 0.35f, 0.3f, seg == 3);
    return t.finish("music_race1", 0.6f, 0.75f, 0.35f);
}

// Race 2: an overdriven rock groove in E minor.
ClipPtr race2(double) {
    Track t(140, 8, 52, kMinor, 202);
    const int prog[4] = {0, 5, 6, 4};  // Em C D Bm
    Buffer k = kick(0.8f);
    for (int bar = 0; bar < 8; ++bar) {
        float b0 = static_cast<float>(bar * 4);
        int chord = prog[bar / 2];
        for (float p : {0.0f, 1.5f, 2.0f}) t.add(k, b0 + p, 0.9f, 0, 0.05f);
        for (float p : {1.0f, 3.0f}) t.add(snare(t.rng(), 210, 0.2f), b0 + p, 0.7f, 0, 0.35f);
        // A pick-up hit before bars 5 and 1, leading into the next half.
        if (bar % 4 == 3) t.add(snare(t.rng(), 240, 0.12f), b0 + 3.5f, 0.45f, 0.2f, 0.3f);
        if (bar % 2 == 0) t.add(crash_cymbal(t.rng()), b0, 0.28f, -0.4f, 0.3f);
        for (int e = 0; e < 8; ++e) t.add(hat(t.rng(), 0.04f), b0 + 0.5f * static_cast<float>(e), 0.22f, 0.35f, 0.1f);
        float root = t.degree(chord, -1);
        for (int e = 0; e < 8; ++e) {
            // Groups the eighths 3+3+2. Accents ring open for 0.9 of a beat, over the muted stroke
            // that follows.
            bool accent = e == 0 || e == 3 || e == 6;
            t.add(guitar(midi_hz(root), t.seconds(accent ? 0.9f : 0.4f), !accent), b0 + 0.5f * static_cast<float>(e),
                  accent ? 0.5f : 0.35f, e % 2 ? 0.35f : -0.35f, 0.15f);
            t.add(bass(midi_hz(root - 12), t.seconds(0.45f), 700, 2.0f), b0 + 0.5f * static_cast<float>(e), 0.5f, 0, 0);
        }
    }
    Phrase ph = make_phrase(t.rng(), {0, 1, 1.5f, 2, 3, 4, 5, 5.5f, 6}, {0.9f, 0.45f, 0.45f, 0.9f, 0.9f, 0.9f, 0.45f, 0.45f, 1.9f});
    auto inst = [](float hz, float d) { return lead(hz, d, 0.5f); };
    for (int seg = 2; seg < 4; ++seg)
        play_phrase(t, ph, prog[seg], static_cast<float>(seg * 8), 1, inst, 0.22f, 0.1f, 0.3f, 0.2f, seg == 3);
    return t.finish("music_race2", 0.5f, 0.5f, 0.25f);
}

// Race 3: fast breakbeat in D minor over a wobbling bass.
ClipPtr race3(double) {
    Track t(172, 8, 50, kMinor, 303);
    const int prog[4] = {0, 5, 2, 6};  // Dm Bb F C
    Buffer k = kick(1.0f);
    std::vector<float> notes;
    for (int bar = 0; bar < 8; ++bar) {
        float b0 = static_cast<float>(bar * 4);
        int chord = prog[bar / 2];
        for (float p : {0.0f, 2.5f}) t.add(k, b0 + p, 0.85f, 0, 0.05f);
        if (bar % 2 == 1) t.add(k, b0 + 1.75f, 0.6f, 0, 0.05f);
        for (float p : {1.0f, 3.0f}) t.add(snare(t.rng(), 200, 0.15f), b0 + p, 0.7f, 0, 0.3f);
        for (float p : {1.75f, 3.75f}) t.add(snare(t.rng(), 230, 0.06f), b0 + p, 0.18f, 0.2f, 0.2f);  // ghost notes
        for (int s = 0; s < 8; ++s)
            t.add(hat(t.rng(), s % 2 ? 0.03f : 0.02f), b0 + 0.5f * static_cast<float>(s), s % 2 ? 0.25f : 0.14f, -0.3f, 0.1f);
        if (bar % 2 == 0) {
            // Two notes per chord: this one ends at beat 3, and the next runs from 4.5 to 8, up to
            // the chord change. The long pads are also placed once per chord.
            t.add(reese(midi_hz(t.degree(chord, -2)), t.seconds(3.0f)), b0, 0.55f, 0, 0);
            t.add(reese(midi_hz(t.degree(chord, -2)), t.seconds(3.5f)), b0 + 4.5f, 0.55f, 0, 0);
            chord_notes(t, chord, -1, 4, notes);
            for (float m : notes) t.add(pad(midi_hz(m + 12), t.seconds(7.8f), 2200), b0, 0.12f, 0, 0.7f);
        }
    }
    Phrase ph = make_phrase(t.rng(), {0, 0.5f, 1.5f, 3, 4, 4.5f, 5.5f, 6.5f}, {0.4f, 0.9f, 1.4f, 0.9f, 0.4f, 0.9f, 0.9f, 1.4f});
    // The melody plays throughout, coming home on every second chord.
    for (int seg = 0; seg < 4; ++seg)
        play_phrase(t, ph, prog[seg], static_cast<float>(seg * 8), 1, bell_note, 0.3f, 0.25f, 0.5f, 0.4f, seg % 2 == 1);
    return t.finish("music_race3", 0.75f, 0.75f, 0.4f);
}

// Race 4: bright house in F with organ stabs and a skipping bass.
ClipPtr race4(double) {
    Track t(122, 8, 53, kMajor, 404);
    const int prog[4] = {0, 5, 3, 4};  // Fmaj7 Dm7 Bbmaj7 C7
    Buffer k = kick(0.9f);
    std::vector<float> notes;
    for (int bar = 0; bar < 8; ++bar) {
        float b0 = static_cast<float>(bar * 4);
        int chord = prog[bar / 2];
        for (int q = 0; q < 4; ++q) t.add(k, b0 + static_cast<float>(q), 0.9f, 0, 0.05f);
        for (float p : {1.0f, 3.0f}) t.add(clap(t.rng()), b0 + p, 0.5f, -0.05f, 0.35f);
        for (int q = 0; q < 4; ++q) t.add(hat(t.rng(), 0.09f), b0 + static_cast<float>(q) + 0.5f, 0.3f, 0.25f, 0.1f);
        for (int s = 0; s < 16; ++s)
            t.add(hat(t.rng(), 0.015f), b0 + 0.25f * static_cast<float>(s), s % 4 == 2 ? 0.1f : 0.06f, -0.35f, 0.05f);
        float root = t.degree(chord, -2);
        const float bass_at[] = {0.5f, 1.5f, 1.75f, 2.5f, 3.5f};
        // The note at 1.75 leaps an octave. Comparing floats is exact here, as 1.75 has an exact
        // binary form and is the same literal.
        for (float p : bass_at) t.add(bass(midi_hz(root + (p == 1.75f ? 12.0f : 0.0f)), t.seconds(0.22f), 1100, 1.2f), b0 + p, 0.6f, 0, 0);
        chord_notes(t, chord, 0, 4, notes);
        for (float p : {0.5f, 1.75f, 3.0f})
            for (float m : notes) t.add(organ(midi_hz(m), t.seconds(0.3f)), b0 + p, 0.13f, 0.15f, 0.3f, 0.2f);
    }
    Phrase ph = make_phrase(t.rng(), {0.5f, 1, 2, 2.5f, 3.5f, 4.5f, 5, 6}, {0.4f, 0.9f, 0.4f, 0.9f, 0.9f, 0.4f, 0.9f, 1.8f});
    auto inst = [](float hz, float d) { return pluck(hz, d, 3500); };
    for (int seg = 0; seg < 4; ++seg)
        play_phrase(t, ph, prog[seg], static_cast<float>(seg * 8), 1, inst, 0.3f, -0.3f, 0.35f, 0.35f, seg == 3);
    return t.finish("music_race4", 0.55f, 0.75f, 0.3f);
}

// Menu: an unhurried electric piano in C with a swung beat.
ClipPtr menu(double) {
    Track t(88, 8, 48, kMajor, 505);
    // Must come before the first add, which applies it. At 88 beats a minute, 0.1 beat is about 68
    // ms.
    t.set_swing(0.1f);
    const int prog[4] = {0, 5, 3, 4};  // Cmaj7 Am7 Fmaj7 G7
    Buffer k = kick(0.5f);
    std::vector<float> notes;
    for (int bar = 0; bar < 8; ++bar) {
        float b0 = static_cast<float>(bar * 4);
        int chord = prog[bar / 2];
        for (float p : {0.0f, 2.5f}) t.add(k, b0 + p, 0.6f, 0, 0.1f);
        for (float p : {1.0f, 3.0f}) t.add(snare(t.rng(), 300, 0.08f), b0 + p, 0.3f, 0.1f, 0.4f);
        for (int e = 0; e < 8; ++e) t.add(hat(t.rng(), 0.03f), b0 + 0.5f * static_cast<float>(e), e % 2 ? 0.12f : 0.08f, 0.3f, 0.2f);
        chord_notes(t, chord, 0, 4, notes);
        float hits[2] = {0.0f, bar % 2 ? 2.5f : 2.0f};
        for (float h : hits)
            for (size_t i = 0; i < notes.size(); ++i)
                t.add(epiano(midi_hz(notes[i]), t.seconds(h == 0 ? 2.0f : 1.5f)), b0 + h + 0.02f * static_cast<float>(i),
                      0.22f, -0.2f + 0.13f * static_cast<float>(i), 0.4f);
        float root = t.degree(chord, -2);
        t.add(bass(midi_hz(root), t.seconds(1.8f), 400, 1.0f), b0, 0.5f, 0, 0);
        // Seven semitones up is the fifth, which lies in C major for all four chord roots used.
        t.add(bass(midi_hz(root + 7), t.seconds(0.9f), 400, 1.0f), b0 + 2.5f, 0.4f, 0, 0);
    }
    Phrase ph = make_phrase(t.rng(), {0, 1.5f, 2, 4, 5.5f}, {1.4f, 0.4f, 1.9f, 1.4f, 2.4f});
    for (int seg = 0; seg < 4; ++seg)
        play_phrase(t, ph, prog[seg], static_cast<float>(seg * 8), 1, bell_note, 0.22f, 0.3f, 0.6f, 0.3f, seg == 3);
    return t.finish("music_menu", 0.8f, 1.5f, 0.3f);
}

}  // namespace

// Builds the table on the first call; a song is rendered when its function is called, not here.
// Each length is 32 beats times 60 over the tempo, so race 1 lasts 15 s. The tempo is written
// again in the song's Track, and the functions ignore their argument, so a new tempo has to be
// changed in both places.
const std::vector<Recipe>& music() {
    // Eight bars of four beats at each song's tempo.
    static const std::vector<Recipe> r = {
        {"music_race1", race1, 32 * 60.0 / 128, 2},
        {"music_race2", race2, 32 * 60.0 / 140, 2},
        {"music_race3", race3, 32 * 60.0 / 172, 2},
        {"music_race4", race4, 32 * 60.0 / 122, 2},
        {"music_menu", menu, 32 * 60.0 / 88, 2},
    };
    return r;
}

}  // namespace kel::recipes
