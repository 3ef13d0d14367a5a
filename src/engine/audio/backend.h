#pragma once
// What a sound device must do. The audio system decides what plays and for how
// long; a backend only makes it audible. Vectors are in the game's left-handed world.
#include <memory>
#include <string>

#include "engine/audio/clip.h"
#include "engine/math/math.h"

namespace kel {

struct VoiceParams {
    float gain = 1;
    float pitch = 1;
    bool loop = false;
    bool spatial = true;       // placed at `position`; otherwise heard as is
    Vec3 position{0};
    float min_distance = 5;    // full volume inside, then falling off as min/d
    float max_distance = 500;  // no further fall-off beyond
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual std::string name() const = 0;
    // A voice plays one clip at a time; −1 when the device has none left.
    virtual int create_voice() = 0;
    virtual void destroy_voice(int voice) = 0;
    // Starts `clip` from `offset` seconds. While paused it waits for resume.
    virtual void start(int voice, const ClipPtr& clip, const VoiceParams& p, double offset) = 0;
    virtual void update(int voice, const VoiceParams& p) = 0;
    virtual void stop(int voice) = 0;
    virtual void set_listener(Vec3 position, Vec3 forward, Vec3 up) = 0;
    virtual void set_gain(float gain) = 0;
    virtual void set_paused(bool paused) = 0;
};

// No device: nothing is heard, everything else behaves the same.
class NullAudioBackend : public AudioBackend {
public:
    std::string name() const override { return "null"; }
    int create_voice() override { return next_++; }
    void destroy_voice(int) override {}
    void start(int, const ClipPtr&, const VoiceParams&, double) override {}
    void update(int, const VoiceParams&) override {}
    void stop(int) override {}
    void set_listener(Vec3, Vec3, Vec3) override {}
    void set_gain(float) override {}
    void set_paused(bool) override {}

private:
    int next_ = 0;
};

// OpenAL Soft on the default (or a named) output device; null when it cannot be opened.
std::unique_ptr<AudioBackend> open_openal_device(const char* device_name = nullptr);

// OpenAL Soft rendering into memory (tests, offline checks).
class OpenAlLoopback;
std::unique_ptr<OpenAlLoopback> open_openal_loopback(int sample_rate = 44100);

}  // namespace kel
