#pragma once
// Small building blocks for making the game's sounds: oscillators, noise,
// filters, envelopes, echo and reverb, and helpers for seamless loops.
#include <cmath>
#include <cstdint>
#include <vector>

namespace kel::synth {

constexpr int kRate = 44100;
constexpr float kTau = 6.28318530717958647692f;

using Buffer = std::vector<float>;

inline int frames_for(double seconds) { return static_cast<int>(std::lround(seconds * kRate)); }
inline float midi_hz(float note) { return 440.0f * std::exp2((note - 69.0f) / 12.0f); }

// Deterministic noise: every build of the game makes the same sounds.
class Rng {
public:
    explicit Rng(uint32_t seed) : s_(seed ? seed : 0x9e3779b9u) {}
    uint32_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    float uniform() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }  // 0…1
    float bipolar() { return uniform() * 2 - 1; }
    float range(float a, float b) { return a + (b - a) * uniform(); }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }

private:
    uint32_t s_;
};

// Band-limited saw and square by the polynomial step correction.
inline float poly_blep(float t, float dt) {
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1;
    }
    if (t > 1 - dt) {
        t = (t - 1) / dt;
        return t * t + t + t + 1;
    }
    return 0;
}

struct Osc {
    float phase = 0;  // 0…1
    float step(float hz) {
        float p = phase;
        phase += hz / kRate;
        phase -= std::floor(phase);
        return p;
    }
    float sine(float hz) { return std::sin(kTau * step(hz)); }
    float saw(float hz) {
        float dt = hz / kRate;
        float p = step(hz);
        return 2 * p - 1 - poly_blep(p, dt);
    }
    float square(float hz, float width = 0.5f) {
        float dt = hz / kRate;
        float p = step(hz);
        float v = p < width ? 1.0f : -1.0f;
        v += poly_blep(p, dt);
        float q = p + (1 - width);
        q -= std::floor(q);
        return v - poly_blep(q, dt);
    }
    float triangle(float hz) {
        float p = step(hz);
        return 4 * std::fabs(p - 0.5f) - 1;
    }
};

// State-variable filter (trapezoidal), stable under fast cutoff changes.
struct Svf {
    float ic1 = 0, ic2 = 0;
    float lp = 0, bp = 0, hp = 0;
    float f_ = -1, q_ = -1, k_ = 0, a1_ = 0, a2_ = 0, a3_ = 0;
    void run(float x, float cutoff_hz, float q) {
        cutoff_hz = std::fmin(std::fmax(cutoff_hz, 10.0f), kRate * 0.45f);
        // Coefficients only when the cutoff moved audibly: tan() per sample is the cost.
        if (std::fabs(cutoff_hz - f_) > f_ * 0.002f || q != q_) {
            f_ = cutoff_hz;
            q_ = q;
            float g = std::tan(3.14159265f * cutoff_hz / kRate);
            k_ = 1.0f / std::fmax(q, 0.05f);
            a1_ = 1 / (1 + g * (g + k_));
            a2_ = g * a1_;
            a3_ = g * a2_;
        }
        float k = k_, a1 = a1_, a2 = a2_, a3 = a3_;
        float v3 = x - ic2;
        float v1 = a1 * ic1 + a2 * v3;
        float v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2 * v1 - ic1;
        ic2 = 2 * v2 - ic2;
        lp = v2;
        bp = v1;
        hp = x - k * v1 - v2;
    }
    float lowpass(float x, float hz, float q = 0.707f) {
        run(x, hz, q);
        return lp;
    }
    float bandpass(float x, float hz, float q = 1.0f) {
        run(x, hz, q);
        return bp;
    }
    float highpass(float x, float hz, float q = 0.707f) {
        run(x, hz, q);
        return hp;
    }
};

struct OnePole {
    float z = 0;
    float lowpass(float x, float hz) {
        float a = 1 - std::exp(-kTau * hz / kRate);
        z += a * (x - z);
        return z;
    }
    float highpass(float x, float hz) { return x - lowpass(x, hz); }
};

// Attack, decay to sustain, release after `gate` seconds.
inline float adsr(float t, float a, float d, float s, float r, float gate) {
    auto before_release = [&](float u) {
        if (u < a) return u / a;
        if (u < a + d) return 1 - (1 - s) * (u - a) / d;
        return s;
    };
    if (t < 0) return 0;
    if (t < gate) return before_release(t);
    float at = before_release(gate);
    float u = (t - gate) / r;
    return u >= 1 ? 0 : at * (1 - u) * (1 - u);
}

inline float decay(float t, float seconds) { return t < 0 ? 0 : std::exp(-t / seconds); }
inline float soft_clip(float x) { return std::tanh(x); }

// --- Buffer helpers --------------------------------------------------------------

void normalize(Buffer& b, float peak);
void fade(Buffer& b, float in_seconds, float out_seconds, int channels = 1);
// Adds `src` starting at `at` frames, wrapping past the end (for loops).
void mix_wrapped(Buffer& dst, const Buffer& src, int at, float gain = 1);
// Turns a buffer of `loop + overlap` mono frames into a loop of `loop` frames by
// cross-fading its tail into its head (equal power, for noisy material).
Buffer crossfade_loop(const Buffer& b, int loop);
// Folds everything past `loop` frames back onto the start (tails of a loop).
void fold_tail(Buffer& b, int loop, int channels);

// Feedback echo on an interleaved buffer; `pingpong` alternates sides.
void echo(Buffer& b, int channels, float seconds, float feedback, float mix, bool pingpong = false);
// A small room: parallel combs into series all-passes per channel.
void reverb(Buffer& b, int channels, float size, float damping, float mix);

}  // namespace kel::synth
