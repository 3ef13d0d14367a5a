/*
 * Finishes sample buffers in bulk: level, fades, loop seams, echo and reverb. State lives only
 * within a call, and crossfade_loop alone returns a new buffer instead of changing its argument.
 * Echo and reverb never lengthen the buffer, so a tail needs room reserved beforehand, which
 * fold_tail can then wrap onto the start of a loop.
 */
#include "engine/audio/synth.h"

#include <algorithm>

namespace kel::synth {

void normalize(Buffer& b, float peak) {
    float m = 0;
    for (float v : b) m = std::max(m, std::fabs(v));
    // A silent or empty buffer stays as it is; the gain would otherwise divide by almost zero.
    if (m < 1e-9f) return;
    float g = peak / m;
    for (float& v : b) v *= g;
}

void fade(Buffer& b, float in_seconds, float out_seconds, int channels) {
    int frames = static_cast<int>(b.size()) / channels;
    int fi = std::min(frames, frames_for(in_seconds));
    int fo = std::min(frames, frames_for(out_seconds));
    for (int i = 0; i < fi; ++i)
        for (int c = 0; c < channels; ++c) b[static_cast<size_t>(i * channels + c)] *= static_cast<float>(i) / fi;
    // Counts back from the last frame, which gets gain 0; where both fades overlap, their gains
    // multiply.
    for (int i = 0; i < fo; ++i)
        for (int c = 0; c < channels; ++c)
            b[static_cast<size_t>((frames - 1 - i) * channels + c)] *= static_cast<float>(i) / fo;
}

void mix_wrapped(Buffer& dst, const Buffer& src, int at, float gain) {
    if (dst.empty()) return;
    size_t n = dst.size();
    // The second modulo brings a negative start into range: with n = 10, at = -3 gives 7.
    size_t start = static_cast<size_t>(((at % static_cast<int>(n)) + static_cast<int>(n)) % static_cast<int>(n));
    for (size_t i = 0; i < src.size(); ++i) dst[(start + i) % n] += src[i] * gain;
}

Buffer crossfade_loop(const Buffer& b, int loop) {
    int overlap = static_cast<int>(b.size()) - loop;
    Buffer out(b.begin(), b.begin() + loop);
    // Output frame 0 is almost wholly b[loop], the natural successor of b[loop - 1], so the wrap
    // is smooth. Needs an overlap no longer than the loop.
    for (int i = 0; i < overlap; ++i) {
        float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(overlap);
        out[static_cast<size_t>(i)] = b[static_cast<size_t>(i)] * std::sin(t * kTau / 4) +
                                      b[static_cast<size_t>(loop + i)] * std::cos(t * kTau / 4);
    }
    return out;
}

void fold_tail(Buffer& b, int loop, int channels) {
    size_t n = static_cast<size_t>(loop) * static_cast<size_t>(channels);
    // The modulo lets a tail longer than the loop wrap round more than once.
    for (size_t i = n; i < b.size(); ++i) b[(i - n) % n] += b[i];
    b.resize(n);
}

void echo(Buffer& b, int channels, float seconds, float feedback, float mix, bool pingpong) {
    size_t d = static_cast<size_t>(frames_for(seconds)) * static_cast<size_t>(channels);
    if (d == 0 || d >= b.size()) return;
    Buffer wet(b.size(), 0.0f);
    for (size_t i = d; i < b.size(); ++i) {
        size_t src = i - d;
        if (pingpong && channels == 2) src ^= 1;  // the other side
        // Wet feeds on itself, so repeats shrink by powers of feedback: 0.5 gives 0.5, 0.25,
        // 0.125.
        wet[i] = (b[src] + wet[src]) * feedback;
    }
    for (size_t i = 0; i < b.size(); ++i) b[i] += wet[i] * mix;
}

namespace {

struct Comb {
    Buffer line;
    size_t pos = 0;
    float store = 0;
    float run(float x, float fb, float damp) {
        float y = line[pos];
        // Low-passes the feedback, so higher damping makes the highs die away sooner.
        store = y * (1 - damp) + store * damp;
        line[pos] = x + store * fb;
        if (++pos == line.size()) pos = 0;
        return y;
    }
};

struct AllPass {
    Buffer line;
    size_t pos = 0;
    float run(float x) {
        float y = line[pos];
        line[pos] = x + y * 0.5f;
        if (++pos == line.size()) pos = 0;
        return y - x;
    }
};

}  // namespace

void reverb(Buffer& b, int channels, float size, float damping, float mix) {
    static const int kCombs[] = {1116, 1188, 1277, 1356, 1422, 1491};
    static const int kAllPasses[] = {556, 441, 341};
    int frames = static_cast<int>(b.size()) / channels;
    // Feedback spans 0.7 to 0.98, staying below 1 so the tail decays; size 0.5 gives 0.84.
    float fb = 0.7f + 0.28f * std::clamp(size, 0.0f, 1.0f);
    for (int c = 0; c < channels; ++c) {
        int spread = c * 23;  // decorrelates the sides
        std::vector<Comb> combs;
        for (int len : kCombs) combs.push_back(Comb{Buffer(static_cast<size_t>(len + spread), 0.0f)});
        std::vector<AllPass> aps;
        for (int len : kAllPasses) aps.push_back(AllPass{Buffer(static_cast<size_t>(len + spread), 0.0f)});
        for (int i = 0; i < frames; ++i) {
            float& s = b[static_cast<size_t>(i * channels + c)];
            float x = s * 0.15f;
            float y = 0;
            for (Comb& cb : combs) y += cb.run(x, fb, damping);
            for (AllPass& ap : aps) y = ap.run(y);
            // Dry signal drops only half as fast as wet rises: mix 0.4 keeps 0.8 of it.
            s = s * (1 - mix * 0.5f) + y * mix;
        }
    }
}

}  // namespace kel::synth
