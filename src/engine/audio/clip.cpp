/*
 * Converts float samples into shared 16-bit clips and writes clips out as WAV files.
 */
#include "engine/audio/clip.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "engine/core/log.h"

namespace kel {

ClipPtr make_clip(std::string name, int sample_rate, int channels, std::span<const float> samples, bool loopable) {
    auto c = std::make_shared<AudioClip>();
    c->name = std::move(name);
    c->sample_rate = sample_rate;
    c->channels = channels;
    c->loopable = loopable;
    c->samples.resize(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        float v = std::isfinite(samples[i]) ? std::clamp(samples[i], -1.0f, 1.0f) : 0.0f;
        // The scale is symmetric: 1 gives 32767 and −1 gives −32767, so −32768 isn't produced.
        c->samples[i] = static_cast<int16_t>(std::lrint(v * 32767.0f));
    }
    return c;
}

namespace {
// Shifts put the lowest byte first whatever the host's byte order, as WAV needs.
void put32(std::ofstream& f, uint32_t v) {
    char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    f.write(b, 4);
}
void put16(std::ofstream& f, uint16_t v) {
    char b[2] = {char(v), char(v >> 8)};
    f.write(b, 2);
}
}  // namespace

bool save_wav(const AudioClip& clip, const std::filesystem::path& path) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) {
        log::error("cannot write " + path.string());
        return false;
    }
    uint32_t data = static_cast<uint32_t>(clip.samples.size() * 2);
    uint16_t ch = static_cast<uint16_t>(clip.channels);
    f.write("RIFF", 4);
    // The size of all that follows this field: 4 bytes for WAVE, 24 for the format chunk, 8 for
    // the data header, then the samples.
    put32(f, 36 + data);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 1);
    put16(f, ch);
    put32(f, static_cast<uint32_t>(clip.sample_rate));
    // Bytes per second: 44100 Hz mono gives 88200.
    put32(f, static_cast<uint32_t>(clip.sample_rate) * ch * 2);
    put16(f, static_cast<uint16_t>(ch * 2));
    put16(f, 16);
    f.write("data", 4);
    put32(f, data);
    for (int16_t s : clip.samples) put16(f, static_cast<uint16_t>(s));
    // The stream remembers a failed write, so one test here replaces one after each call.
    if (!f) {
        log::error("cannot write " + path.string());
        return false;
    }
    return true;
}

}  // namespace kel
