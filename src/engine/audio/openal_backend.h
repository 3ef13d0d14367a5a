/*
 * Declares an audio backend on OpenAL and a variant that renders into memory instead of a sound
 * card. The base class owns the device and context and closes them in its destructor, so the
 * variant can use the device without cleaning up.
 */
#pragma once
// OpenAL Soft output. One instance at a time: it owns the process's current context.
#include <unordered_map>
#include <vector>

#include "engine/audio/backend.h"

// Repeats the typedefs of the OpenAL header so that users of this one need not include it.
typedef struct ALCdevice_struct ALCdevice;
typedef struct ALCcontext_struct ALCcontext;

namespace kel {

class OpenAlBackend : public AudioBackend {
public:
    OpenAlBackend(ALCdevice* device, ALCcontext* context, std::string name);
    ~OpenAlBackend() override;
    std::string name() const override { return name_; }
    int create_voice() override;
    void destroy_voice(int voice) override;
    void start(int voice, const ClipPtr& clip, const VoiceParams& p, double offset) override;
    void update(int voice, const VoiceParams& p) override;
    void stop(int voice) override;
    void set_listener(Vec3 position, Vec3 forward, Vec3 up) override;
    void set_gain(float gain) override;
    void set_paused(bool paused) override;

    size_t buffer_count() const { return buffers_.size(); }

protected:
    ALCdevice* device_;
    ALCcontext* context_;

private:
    // The index in voices_ is the id callers hold, so entries are reused in place and not erased.
    struct Voice {
        unsigned source = 0;
        ClipPtr clip;
        bool in_use = false;
        bool wanted = false;  // should be sounding when not paused
    };
    struct Buffer {
        std::weak_ptr<const AudioClip> clip;
        unsigned id = 0;
    };
    unsigned buffer_for(const ClipPtr& clip);
    void purge_buffers();
    void apply(const Voice& v, const VoiceParams& p);
    Voice* voice(int id);

    std::string name_;
    std::vector<Voice> voices_;
    // Keyed by address, which a later clip may reuse; the weak pointer in the entry tells the two
    // apart.
    std::unordered_map<const AudioClip*, Buffer> buffers_;
    bool paused_ = false;
    int starts_ = 0;
};

class OpenAlLoopback : public OpenAlBackend {
public:
    OpenAlLoopback(ALCdevice* device, ALCcontext* context, int sample_rate, void* render_fn);
    int sample_rate() const { return rate_; }
    // Interleaved stereo floats, `frames` of them.
    std::vector<float> render(int frames);

private:
    int rate_;
    // Held untyped to keep extension types out of this header; render casts it back before the
    // call.
    void* render_fn_;
};

}  // namespace kel
