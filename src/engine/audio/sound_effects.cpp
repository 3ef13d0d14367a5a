// The game's sound effects, each made from oscillators and noise.
#include <algorithm>
#include <cmath>

#include "engine/audio/sound_recipes.h"
#include "engine/audio/synth.h"

namespace kel::recipes {

using namespace synth;

namespace {

// The peak sets the level of one effect against another, such as 0.6 for crash1 and 0.95 for
// crash4. The single channel has to agree with the table in effects().
ClipPtr finish(const char* name, Buffer b, float peak, bool loop = false) {
    normalize(b, peak);
    return make_clip(name, kRate, 1, b, loop);
}

// Runs a filter over a loop twice so that its state at the seam is the steady one.
template <class F>
void circular_filter(Buffer& b, F&& f) {
    // The first pass only winds up the filter and leaves the samples alone. The second starts from
    // the state reached at the loop's end, so sample 0 follows the last sample smoothly. It works
    // only if f keeps its filter by reference.
    for (int pass = 0; pass < 2; ++pass)
        for (float& v : b) {
            float y = f(v);
            if (pass == 1) v = y;
        }
}

// A tone whose pitch follows `hz(t)` over a loop of `frames`, nudged so that a
// whole number of cycles fits and the loop has no seam. Returns phases in cycles.
template <class F>
std::vector<double> looped_phase(int frames, F&& hz) {
    // The extra entry holds the phase at the end of the loop, where the next round begins. Doubles
    // keep the running sum exact enough over thousands of cycles.
    std::vector<double> ph(static_cast<size_t>(frames) + 1, 0.0);
    for (int i = 0; i < frames; ++i)
        ph[static_cast<size_t>(i) + 1] = ph[static_cast<size_t>(i)] + hz(static_cast<float>(i) / kRate) / kRate;
    double total = ph.back();
    // A total of 2999.4 cycles is scaled to 2999, a change of 0.02 percent. A total under one
    // cycle is raised to one, since rounding 0.3 to zero would flatten the tone. The total must be
    // above zero, so hz has to stay positive.
    double scale = std::max(1.0, std::round(total)) / total;
    for (double& p : ph) p *= scale;
    return ph;
}

// A struck metal panel: inharmonic partials dying at different rates.
void metal_ring(Buffer& b, int at, float base_hz, float length, float gain, Rng& rng) {
    // The ratios are not whole numbers, so the partials sound like a struck sheet and not like one
    // musical note.
    static const float kRatios[] = {1.0f, 2.32f, 3.87f, 5.41f, 6.93f, 8.6f};
    for (int k = 0; k < 6; ++k) {
        float f = base_hz * kRatios[k] * rng.range(0.97f, 1.03f);
        // Higher partials die sooner and start quieter: the sixth, k = 5, gets length / 4 and gain
        // / 4.5.
        float d = length / (1 + 0.6f * static_cast<float>(k));
        float a = gain / (1 + static_cast<float>(k) * 0.7f);
        float ph = rng.uniform();
        // Stops the partial at the buffer's end. A start beyond the end makes n negative and the
        // loop doesn't run; the helpers below rely on the same test.
        int n = std::min(static_cast<int>(b.size()) - at, frames_for(d * 5));
        for (int i = 0; i < n; ++i) {
            float t = static_cast<float>(i) / kRate;
            b[static_cast<size_t>(at + i)] += a * decay(t, d) * std::sin(kTau * (f * t + ph));
        }
    }
}

// A dull body thump: a falling sine with a noisy knock on top.
void thump(Buffer& b, int at, float from_hz, float to_hz, float length, float gain, Rng& rng) {
    Osc o;
    Svf f;
    int n = std::min(static_cast<int>(b.size()) - at, frames_for(length * 4));
    for (int i = 0; i < n; ++i) {
        float t = static_cast<float>(i) / kRate;
        // The pitch drops faster than the level, with 0.3 of its decay time: crash1 slides from
        // 140 towards 55 Hz in the first moments of the thump. An oscillator carries the phase,
        // because sin(kTau * hz * t) with a moving hz would bend the pitch wrongly.
        float hz = to_hz + (from_hz - to_hz) * decay(t, length * 0.3f);
        float knock = f.lowpass(rng.bipolar(), 1800) * decay(t, 0.012f);
        b[static_cast<size_t>(at + i)] += gain * (o.sine(hz) * decay(t, length) + knock * 1.5f);
    }
}

// Noise bursts of crumpling sheet metal.
void crunch(Buffer& b, int at, float length, int bursts, float gain, Rng& rng) {
    for (int k = 0; k < bursts; ++k) {
        int start = at + frames_for(rng.range(0, length));
        float centre = rng.range(900, 3500);
        float d = rng.range(0.008f, 0.03f);
        float a = gain * rng.range(0.4f, 1.0f);
        // A new filter for each burst, so that no ringing carries over from the one before.
        Svf f;
        int n = std::min(static_cast<int>(b.size()) - start, frames_for(d * 5));
        for (int i = 0; i < n; ++i) {
            float t = static_cast<float>(i) / kRate;
            b[static_cast<size_t>(start + i)] += a * decay(t, d) * f.bandpass(rng.bipolar(), centre, 2.5f);
        }
    }
}

// Glass pieces landing: short high pings.
void glass(Buffer& b, int at, float length, int pieces, float gain, Rng& rng) {
    for (int k = 0; k < pieces; ++k) {
        // The power crowds the pieces towards the start: a draw of 0.5 lands at 0.33 of the
        // length, not halfway.
        float when = length * std::pow(rng.uniform(), 1.6f);
        int start = at + frames_for(when);
        float f = rng.range(2500, 7500);
        float d = rng.range(0.02f, 0.08f);
        // Later pieces are quieter, down to 0.4 of their level at the very end. Length is a
        // divisor here, so it must not be zero.
        float a = gain * rng.range(0.2f, 1.0f) * (1 - 0.6f * when / length);
        int n = std::min(static_cast<int>(b.size()) - start, frames_for(d * 5));
        for (int i = 0; i < n; ++i) {
            float t = static_cast<float>(i) / kRate;
            b[static_cast<size_t>(start + i)] +=
                a * decay(t, d) * (std::sin(kTau * f * t) + 0.5f * std::sin(kTau * f * 1.47f * t));
        }
    }
}

// A soft bell from two-operator FM.
void bell(Buffer& b, int at, float hz, float length, float gain, float ratio = 3.5f, float index = 2.5f) {
    int n = std::min(static_cast<int>(b.size()) - at, frames_for(length * 4));
    for (int i = 0; i < n; ++i) {
        float t = static_cast<float>(i) / kRate;
        // The 2 ms ramp lets the bell begin from zero.
        float env = decay(t, length) * std::min(1.0f, t / 0.002f);
        // The modulation fades faster than the tone, so the strike is bright and the tail is close
        // to a plain sine. With the default ratio of 3.5 the overtones fall between the harmonics.
        float m = index * decay(t, length * 0.4f) * std::sin(kTau * hz * ratio * t);
        b[static_cast<size_t>(at + i)] += gain * env * std::sin(kTau * hz * t + m);
    }
}

// A clean tone with a short attack, for beeps.
void tone(Buffer& b, int at, float hz, float length, float gain) {
    // The extra 0.1 seconds leave room for the 0.06 second release. A beep of 0.14 therefore needs
    // 0.24 seconds and fits its 0.26 second clip.
    int n = std::min(static_cast<int>(b.size()) - at, frames_for(length + 0.1));
    for (int i = 0; i < n; ++i) {
        float t = static_cast<float>(i) / kRate;
        float env = adsr(t, 0.004f, 0.05f, 0.7f, 0.06f, length);
        float s = std::sin(kTau * hz * t) + 0.2f * std::sin(kTau * 2 * hz * t) + 0.08f * std::sin(kTau * 3 * hz * t);
        b[static_cast<size_t>(at + i)] += gain * env * s;
    }
}

// A brassy note: a saw whose filter opens on the attack, with late vibrato.
void brass(Buffer& b, int at, float hz, float length, float gain) {
    Osc o1, o2;
    Svf f;
    // Here the extra 0.25 seconds hold a 0.2 second release.
    int n = std::min(static_cast<int>(b.size()) - at, frames_for(length + 0.25));
    for (int i = 0; i < n; ++i) {
        float t = static_cast<float>(i) / kRate;
        float env = adsr(t, 0.02f, 0.15f, 0.75f, 0.2f, length);
        // Vibrato begins 0.2 seconds into the note and is full a third of a second later, at 0.6
        // percent either way, so short notes stay almost straight.
        float vib = 1 + 0.006f * std::min(1.0f, std::max(0.0f, t - 0.2f) * 3) * std::sin(kTau * 5.5f * t);
        float cut = 600 + 3200 * adsr(t, 0.03f, 0.25f, 0.45f, 0.2f, length);
        // The second saw is 0.4 percent sharp: at 500 Hz the pair beats twice a second, which
        // thickens the note.
        float s = o1.saw(hz * vib) + 0.6f * o2.saw(hz * 1.004f * vib);
        b[static_cast<size_t>(at + i)] += gain * env * f.lowpass(s, cut, 0.9f);
    }
}

// --- The effects --------------------------------------------------------------------

// Engine at mid revs, 128 firings a second; the car pitches it from idle to red line.
ClipPtr engine(double len) {
    const int L = frames_for(len);  // every part below repeats a whole number of times per second
    Buffer b(static_cast<size_t>(L), 0.0f);
    Rng rng(11);
    const float cylinders[4] = {1.0f, 0.8f, 0.93f, 0.76f};
    // Counted per clip, not per second. It matches the 128 Hz rumble below because the table gives
    // this clip exactly one second; at two seconds the engine would fire only 64 times a second.
    const int firings = 128;
    const int burst = 700;
    for (int n = 0; n < firings; ++n) {
        double start = static_cast<double>(n) * L / firings;
        int s0 = static_cast<int>(std::floor(start));
        // Firings rarely start on a whole sample. For a start of 344.53 the burst goes in at 344
        // with its time moved back by 0.53 of a sample, which keeps the spacing even and the pitch
        // steady.
        float frac = static_cast<float>(start - s0);
        // The four strengths repeat every fourth firing, 32 times in the loop, so the pattern
        // closes at the seam as well.
        float amp = cylinders[n % 4] * rng.range(0.92f, 1.0f);
        OnePole noise_lp;
        Buffer burst_buf(static_cast<size_t>(burst));
        for (int i = 0; i < burst; ++i) {
            float t = (static_cast<float>(i) - frac) / kRate;
            // Sample 0 can lie just before the firing, where the envelope below would not hold; it
            // stays zero.
            if (t < 0) continue;
            float env = std::exp(-t / 0.0028f) * (1 - std::exp(-t / 0.0004f));
            float v = 0.8f * std::sin(kTau * 290 * t) + 0.35f * std::sin(kTau * 690 * t + 1.0f) +
                      0.5f * noise_lp.lowpass(rng.bipolar(), 1500);
            burst_buf[static_cast<size_t>(i)] = amp * env * v;
        }
        // Late bursts run past the end of the loop, so their tails are carried round to its start.
        mix_wrapped(b, burst_buf, s0);
    }
    for (int i = 0; i < L; ++i) {
        float t = static_cast<float>(i) / kRate;
        // The uneven half-order rumble makes it sound like pistons, not a buzzer.
        b[static_cast<size_t>(i)] += 0.28f * std::sin(kTau * 64 * t) + 0.18f * std::sin(kTau * 128 * t + 0.5f) +
                                     0.06f * std::sin(kTau * 32 * t);
    }
    for (float& v : b) v = soft_clip(v * 1.6f);
    Svf lp;
    // The clipper above treats each sample alone and can't disturb the seam, but a filter
    // remembers earlier samples and needs the circular run.
    circular_filter(b, [&](float x) { return lp.lowpass(x, 3200, 0.6f); });
    return finish("engine", std::move(b), 0.8f, true);
}

// Gear change: a mechanical clunk and a little exhaust pop.
ClipPtr shift(double len) {
    Buffer b(static_cast<size_t>(frames_for(len)), 0.0f);
    // One random sequence feeds the helpers in turn, so adding or moving a call changes the values
    // that later ones draw.
    Rng rng(12);
    thump(b, 0, 180, 90, 0.035f, 0.8f, rng);
    crunch(b, 0, 0.01f, 2, 0.4f, rng);
    Svf f;
    int pop = frames_for(0.06);
    // Writes without a bounds check: the pop runs from 0.06 to 0.21 seconds, so the clip must be
    // at least that long.
    for (int i = 0; i < frames_for(0.15); ++i) {
        float t = static_cast<float>(i) / kRate;
        b[static_cast<size_t>(pop + i)] += 0.9f * decay(t, 0.03f) * f.lowpass(rng.bipolar(), 700, 1.2f);
    }
    fade(b, 0, 0.05f);
    return finish("shift", std::move(b), 0.8f);
}

ClipPtr beep(double len) {
    Buffer b(static_cast<size_t>(frames_for(len)), 0.0f);
    tone(b, 0, 1046.5f, 0.14f, 1);
    return finish("beep", std::move(b), 0.8f);
}

// The countdown: three beeps a second apart, then a bright "go".
ClipPtr start(double len) {
    Buffer b(static_cast<size_t>(frames_for(len)), 0.0f);
    for (int k = 0; k < 3; ++k) tone(b, frames_for(k), 880, 0.2f, 0.8f);
    int go = frames_for(3.0);
    tone(b, go, 1760, 0.75f, 0.7f);
    tone(b, go, 1318.5f, 0.75f, 0.45f);
    const float sparkle[] = {81, 85, 88, 93};  // A5 C#6 E6 A6
    // The bells enter 50 ms apart. A ratio of 2 puts their overtones on harmonics, so they blend
    // with the two tones of the "go".
    for (int k = 0; k < 4; ++k) bell(b, go + frames_for(0.05 * k), midi_hz(sparkle[k]), 0.35f, 0.25f, 2.0f, 1.2f);
    return finish("start", std::move(b), 0.85f);
}

// Victory fanfare in C: a triplet pickup, a leap, a climb and a held chord.
ClipPtr victory(double len) {
    Buffer b(static_cast<size_t>(frames_for(len)), 0.0f);
    Rng rng(13);
    struct N {
        float at, midi, len;
    };
    const N melody[] = {{0.0f, 67, 0.09f},  {0.12f, 67, 0.09f}, {0.24f, 67, 0.09f}, {0.36f, 72, 0.3f},
                        {0.72f, 67, 0.13f}, {0.9f, 72, 0.13f},  {1.08f, 76, 0.13f}, {1.26f, 79, 1.5f}};
    for (const N& n : melody) brass(b, frames_for(n.at), midi_hz(n.midi), n.len, 0.5f);
    // The chord C, E, G, C enters with the last melody note and is held as long. Each note is
    // quieter than the melody, 0.22 against 0.5, because four of them add up.
    for (float m : {60.0f, 64.0f, 67.0f, 72.0f}) brass(b, frames_for(1.26), midi_hz(m), 1.5f, 0.22f);
    thump(b, frames_for(0.36), 110, 70, 0.25f, 0.5f, rng);
    thump(b, frames_for(1.26), 110, 60, 0.45f, 0.7f, rng);
    Svf hp;  // a cymbal on the chord
    // Not bounds-checked: the cymbal ends at 1.26 + 2.2 = 3.46 seconds, inside the 3.6 second
    // clip.
    for (int i = 0; i < frames_for(2.2); ++i) {
        float t = static_cast<float>(i) / kRate;
        b[static_cast<size_t>(frames_for(1.26) + i)] += 0.15f * decay(t, 0.6f) * hp.highpass(rng.bipolar(), 6000);
    }
    reverb(b, 1, 0.5f, 0.4f, 0.25f);
    // Comes after the reverb, so that the echoes fade out too and are not cut off at the end.
    fade(b, 0, 0.3f);
    return finish("victory", std::move(b), 0.9f);
}

ClipPtr checkpoint(double len) {
    Buffer b(static_cast<size_t>(frames_for(len)), 0.0f);
    bell(b, 0, midi_hz(88), 0.28f, 0.6f);            // E6
    // Seven semitones above the first bell, a rising fifth, and it starts while that one still
    // rings.
    bell(b, frames_for(0.09), midi_hz(95), 0.4f, 0.7f);  // B6
    reverb(b, 1, 0.3f, 0.5f, 0.2f);
    fade(b, 0, 0.2f);
    return finish("checkpoint", std::move(b), 0.85f);
}

// A two-tone car horn.
ClipPtr horn(double len) {
    Buffer b(static_cast<size_t>(frames_for(len)), 0.0f);
    Osc a, c;
    Svf bp, lp;
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        // The note lasts 0.55 seconds plus a 0.05 release, which ends before the 0.65 second clip
        // does, so no fade is needed.
        float env = adsr(t, 0.015f, 0.05f, 0.9f, 0.05f, 0.55f);
        // 498 / 415 is 1.2, a minor third.
        float s = a.saw(415) + 0.9f * c.saw(498);
        float v = bp.bandpass(s, 1400, 0.5f) + 0.3f * s;
        // The envelope is applied outside the clipper, so the drive stays the same and the tone
        // doesn't thin out as the horn dies away.
        b[i] = env * soft_clip(1.8f * lp.lowpass(v, 4500));
    }
    return finish("horn", std::move(b), 0.8f);
}

// Four impacts, from a bump to a wreck.
ClipPtr crash1(double len) {
    Buffer b(static_cast<size_t>(frames_for(len)), 0.0f);
    Rng rng(21);
    thump(b, 0, 140, 55, 0.12f, 0.9f, rng);
    crunch(b, 0, 0.03f, 3, 0.25f, rng);
    fade(b, 0, 0.15f);
    return finish("crash1", std::move(b), 0.6f);
}

ClipPtr crash2(double len) {
    Buffer b(static_cast<size_t>(frames_for(len)), 0.0f);
    Rng rng(22);
    thump(b, 0, 160, 60, 0.14f, 0.8f, rng);
    crunch(b, 0, 0.2f, 18, 0.7f, rng);
    metal_ring(b, 0, 430, 0.22f, 0.45f, rng);
    // The drive grows with the impact: none in crash1, 1.2 here, 1.3 in crash3 and 1.5 in crash4.
    // Clipping comes before the fade, which would otherwise be squashed as well.
    for (float& v : b) v = soft_clip(v * 1.2f);
    fade(b, 0, 0.25f);
    return finish("crash2", std::move(b), 0.85f);
}

ClipPtr crash3(double len) {
    Buffer b(static_cast<size_t>(frames_for(len)), 0.0f);
    Rng rng(23);
    thump(b, 0, 120, 45, 0.2f, 1.0f, rng);
    crunch(b, 0, 0.35f, 28, 0.7f, rng);
    metal_ring(b, 0, 310, 0.3f, 0.4f, rng);
    // A second, higher panel answers 80 ms after the first.
    metal_ring(b, frames_for(0.08), 520, 0.2f, 0.25f, rng);
    for (float& v : b) v = soft_clip(v * 1.3f);
    fade(b, 0, 0.35f);
    return finish("crash3", std::move(b), 0.9f);
}

ClipPtr crash4(double len) {
    Buffer b(static_cast<size_t>(frames_for(len)), 0.0f);
    Rng rng(24);
    thump(b, 0, 110, 38, 0.3f, 1.2f, rng);
    crunch(b, 0, 0.5f, 45, 0.8f, rng);
    metal_ring(b, 0, 260, 0.4f, 0.45f, rng);
    // The last piece lands by 1.35 seconds and rings for at most 0.4 more, so the glass fits the
    // 1.9 second clip.
    glass(b, frames_for(0.05), 1.3f, 60, 0.22f, rng);
    for (float& v : b) v = soft_clip(v * 1.5f);
    fade(b, 0, 0.4f);
    return finish("crash4", std::move(b), 0.95f);
}

// Metal dragged over tarmac.
ClipPtr scrape(double len) {
    Buffer b(static_cast<size_t>(frames_for(len)), 0.0f);
    Rng rng(31);
    Svf bp, bp2;
    OnePole wander;
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        // Noise filtered down to 6 Hz is very weak, hence the factor of 20. The clamp below then
        // holds the band centre between 1100 and 2900 Hz.
        float w = wander.lowpass(rng.bipolar(), 6) * 20;
        float centre = 2000 + 900 * std::clamp(w, -1.0f, 1.0f);
        // The absolute value gives two bumps per cycle, 74 a second, and w shifts them so that the
        // chatter is uneven. The level stays between 0.55 and 1.
        float grit = 0.55f + 0.45f * std::fabs(std::sin(kTau * 37 * t + 3 * w));
        float n = rng.bipolar();
        b[i] = grit * (bp.bandpass(n, centre, 3.0f) + 0.5f * bp2.bandpass(n, centre * 2.1f, 5.0f));
    }
    crunch(b, 0, 1.0f, 14, 0.3f, rng);
    fade(b, 0.03f, 0.35f);
    return finish("scrape", std::move(b), 0.8f);
}

ClipPtr explosion(double len) {
    Buffer b(static_cast<size_t>(frames_for(len)), 0.0f);
    Rng rng(41);
    Svf body, crack;
    float brown = 0;
    Osc sub;
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        float w = rng.bipolar();
        // Adding up noise favours the low end. The factor of 0.995 leaks a little each step, so
        // the sum can't drift off: with w within 1 it stays within 0.05 / 0.005 = 10.
        brown = 0.995f * brown + 0.05f * w;
        // The rumble darkens as it dies, its cutoff falling from 2920 Hz towards 120.
        float cut = 120 + 2800 * decay(t, 0.35f);
        float rumble = body.lowpass(brown * 4 + w * 0.3f, cut, 0.8f) * decay(t, 0.9f) * std::min(1.0f, t / 0.004f);
        float snap = crack.highpass(w, 2500) * decay(t, 0.025f);
        // The sub tone sinks from 65 Hz towards 30.
        float boom = sub.sine(30 + 35 * decay(t, 0.15f)) * decay(t, 0.5f);
        b[i] = 1.4f * rumble + 0.8f * snap + 0.9f * boom;
    }
    // Debris falling back.
    crunch(b, frames_for(0.3), 2.2f, 30, 0.12f, rng);
    for (float& v : b) v = soft_clip(v * 1.8f);
    fade(b, 0, 0.8f);
    return finish("explosion", std::move(b), 0.95f);
}

// Flames: a soft roar and crackles, three seconds that repeat without a seam.
ClipPtr burning(double len) {
    // The noise is made 0.25 seconds too long, because random sound has no matching ends;
    // crossfade_loop uses the surplus to join them.
    const int L = frames_for(len), overlap = frames_for(0.25);
    Rng rng(51);
    Buffer noise(static_cast<size_t>(L + overlap));
    Svf lp, hiss;
    float brown = 0;
    for (size_t i = 0; i < noise.size(); ++i) {
        float w = rng.bipolar();
        brown = 0.99f * brown + 0.08f * w;
        noise[i] = lp.lowpass(brown, 350, 0.9f) * 2.0f + 0.06f * hiss.bandpass(w, 3000, 0.8f);
    }
    Buffer b = crossfade_loop(noise, L);
    for (int i = 0; i < L; ++i) {  // breathing at whole cycles per loop
        float t = static_cast<float>(i) / kRate;
        // Two and five cycles in three seconds, so both waves close at the seam only with the
        // table's length of 3.0. The level moves between 0.5 and 1.
        b[static_cast<size_t>(i)] *= 0.75f + 0.25f * std::sin(kTau * t * 2 / 3.0f) * std::sin(kTau * t * 5 / 3.0f);
    }
    for (int k = 0; k < 70; ++k) {
        Buffer pop(static_cast<size_t>(frames_for(0.02)));
        Svf f;
        float centre = rng.range(1200, 5000), a = rng.range(0.15f, 0.7f);
        for (size_t i = 0; i < pop.size(); ++i)
            pop[i] = a * decay(static_cast<float>(i) / kRate, 0.0025f) * f.bandpass(rng.bipolar(), centre, 1.5f);
        // Crackles may land anywhere, even across the seam. They are added after the breathing, so
        // it doesn't dim them.
        mix_wrapped(b, pop, rng.below(L));
    }
    return finish("burning", std::move(b), 0.75f, true);
}

// A police wail: up over most of the cycle, then a quicker fall.
ClipPtr siren(double len) {
    const int L = frames_for(len);
    auto ph = looped_phase(L, [](float t) {
        float u = t / 3.0f;
        // A quarter sine up for 60 percent of the cycle, 1.8 seconds, then a quarter cosine down
        // for 1.2.
        float s = u < 0.6f ? std::sin(u / 0.6f * kTau / 4) : std::cos((u - 0.6f) / 0.4f * kTau / 4);
        // Squaring flattens the curve at the bottom as well as the top, so the pitch turns
        // smoothly at the seam. It runs from 680 to 1500 Hz and back, passing 1090 halfway up.
        return 680 + 820 * s * s;
    });
    Buffer b(static_cast<size_t>(L));
    for (int i = 0; i < L; ++i) {
        float p = static_cast<float>(ph[static_cast<size_t>(i)] * kTau);
        // Whole multiples of the phase also complete whole cycles, so the overtones meet at the
        // seam.
        float s = std::sin(p) + 0.3f * std::sin(3 * p) + 0.12f * std::sin(5 * p);
        b[static_cast<size_t>(i)] = soft_clip(1.4f * s);
    }
    Svf lp;
    circular_filter(b, [&](float x) { return lp.lowpass(x, 5000, 0.7f); });
    return finish("siren", std::move(b), 0.5f, true);  // a full-scale siren drowns the race
}

// Tyres squealing: a wavering tone over hissing rubber.
ClipPtr skid(double len) {
    const int L = frames_for(len), overlap = frames_for(0.15);
    auto wander = [](float t) {  // whole cycles per loop, so it is seamless too
        // One over the clip's 1.5 seconds: the three waves make 3, 7 and 13 cycles per loop. A new
        // length in the table needs a new value here.
        float w = 1 / 1.5f;
        return 0.6f * std::sin(kTau * 3 * w * t) + 0.3f * std::sin(kTau * 7 * w * t + 1) +
               0.2f * std::sin(kTau * 13 * w * t + 2);
    };
    // The three waves add up to at most 1.1, so the pitch stays within 77 Hz of 980 before
    // looped_phase nudges it.
    auto ph = looped_phase(L, [&](float t) { return 980 + 70 * wander(t); });
    Rng rng(61);
    Buffer hiss(static_cast<size_t>(L + overlap));
    Svf bp;
    for (float& v : hiss) v = bp.bandpass(rng.bipolar(), 2400, 0.9f);
    // Only the hiss needs the crossfade; the tone's phase already ends on a whole cycle.
    Buffer b = crossfade_loop(hiss, L);
    for (int i = 0; i < L; ++i) {
        float t = static_cast<float>(i) / kRate;
        float p = static_cast<float>(ph[static_cast<size_t>(i)] * kTau);
        float amp = 0.75f + 0.25f * wander(t * 1.7f + 0.3f);
        float squeal = std::sin(p) + 0.45f * std::sin(2 * p + 0.3f) + 0.2f * std::sin(3 * p + 0.7f);
        b[static_cast<size_t>(i)] = 0.5f * b[static_cast<size_t>(i)] + amp * 0.6f * squeal;
    }
    return finish("skid", std::move(b), 0.7f, true);
}

// A soft wooden tick for buttons.
ClipPtr click(double len) {
    Buffer b(static_cast<size_t>(frames_for(len)), 0.0f);
    Rng rng(71);
    Svf f;
    for (size_t i = 0; i < b.size(); ++i) {
        float t = static_cast<float>(i) / kRate;
        // The higher layers die sooner, 3 ms against 7 for the body, and the noise is gone almost
        // at once, which leaves a dull tick.
        b[i] = std::sin(kTau * 1450 * t) * decay(t, 0.007f) + 0.35f * std::sin(kTau * 2900 * t) * decay(t, 0.003f) +
               0.4f * f.bandpass(rng.bipolar(), 4000, 1.0f) * decay(t, 0.0012f);
    }
    // The noise can start at full level, so half a millisecond of fade-in softens the first
    // sample.
    fade(b, 0.0005f, 0.01f);
    return finish("click", std::move(b), 0.7f);
}

}  // namespace

const std::vector<Recipe>& effects() {
    // Each row gives name, maker, seconds and channels, and SoundBank passes the seconds to the
    // maker. Lengths are not free to change: engine, burning, siren and skid depend on theirs to
    // loop, while shift and victory write up to fixed times. The list is built on first use and
    // must stay unchanged, because callers keep pointers to its rows.
    static const std::vector<Recipe> r = {
        {"engine", engine, 1.0, 1},
        {"shift", shift, 0.3, 1},
        {"beep", beep, 0.26, 1},
        {"start", start, 4.3, 1},
        {"victory", victory, 3.6, 1},
        {"checkpoint", checkpoint, 1.0, 1},
        {"horn", horn, 0.65, 1},
        {"crash1", crash1, 0.5, 1},
        {"crash2", crash2, 0.9, 1},
        {"crash3", crash3, 1.3, 1},
        {"crash4", crash4, 1.9, 1},
        {"scrape", scrape, 1.2, 1},
        {"explosion", explosion, 3.2, 1},
        {"burning", burning, 3.0, 1},
        {"siren", siren, 3.0, 1},
        {"skid", skid, 1.5, 1},
        {"click", click, 0.06, 1},
    };
    return r;
}

}  // namespace kel::recipes
