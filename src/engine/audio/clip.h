#pragma once
// A sound as 16-bit PCM in memory, shared by every source that plays it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kel {

struct AudioClip {
    std::string name;
    int sample_rate = 44100;
    int channels = 1;              // 1 is placed in the world; 2 plays as is (music)
    std::vector<int16_t> samples;  // interleaved
    bool loopable = false;         // made to repeat without a seam

    size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
    double length() const { return sample_rate > 0 ? static_cast<double>(frames()) / sample_rate : 0; }
};

using ClipPtr = std::shared_ptr<const AudioClip>;

// Float samples in −1…1 (clamped; NaN becomes 0), interleaved when stereo.
ClipPtr make_clip(std::string name, int sample_rate, int channels, std::span<const float> samples, bool loopable = false);

// 16-bit PCM WAV; false (and a log line) when the file cannot be written.
bool save_wav(const AudioClip& clip, const std::filesystem::path& path);

}  // namespace kel
