/*
 * Plays clips through OpenAL sources, one per voice id, and uploads the samples of a clip once for
 * the voices that share it. A caller takes an id from create_voice, gives it a clip with start,
 * adjusts it with update and hands it back with destroy_voice, which keeps the source for the next
 * taker. Voices hold their clip strongly and the buffer table holds it weakly, so an expired clip
 * marks a buffer that can be deleted. The two open functions build a device and context, for real
 * output or for rendering into memory, and pass both to the object that will close them.
 */
#include "engine/audio/openal_backend.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"

namespace kel {

namespace {

// Freed voices keep their source and still count, so this caps the sources made over the backend's
// life, not the voices in use.
constexpr size_t kMaxVoices = 96;

// OpenAL is right-handed with −Z ahead; the game is left-handed with +Z ahead.
void to_al(Vec3 v, float out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    // Flipping one axis switches handedness: a point 10 ahead, (0, 0, 10), becomes (0, 0, -10).
    // Directions take the same flip, so the listener's orientation agrees with the positions.
    out[2] = -v.z;
}

}  // namespace

OpenAlBackend::OpenAlBackend(ALCdevice* device, ALCcontext* context, std::string name)
    : device_(device), context_(context), name_(std::move(name)) {
    alcMakeContextCurrent(context_);
    // With the roll-off of 1 set in apply, gain is reference distance over distance: with a
    // reference of 5, a source 20 away plays at 5/20 = 0.25.
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
}

OpenAlBackend::~OpenAlBackend() {
    // AL calls act on the current context, so it must be this one before its sources and buffers
    // are deleted.
    alcMakeContextCurrent(context_);
    for (Voice& v : voices_)
        if (v.source) {
            alSourceStop(v.source);
            // OpenAL refuses to delete a buffer that is still attached to a source, so sources let
            // go of theirs before the buffer loop runs.
            alSourcei(v.source, AL_BUFFER, 0);
            alDeleteSources(1, &v.source);
        }
    for (auto& [k, b] : buffers_) alDeleteBuffers(1, &b.id);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context_);
    alcCloseDevice(device_);
}

OpenAlBackend::Voice* OpenAlBackend::voice(int id) {
    // The range is tested before the lookup, so the -1 of a failed create_voice and the id of a
    // freed voice both turn later calls into no-ops. The returned pointer lasts only until
    // create_voice next grows the vector.
    if (id < 0 || static_cast<size_t>(id) >= voices_.size() || !voices_[static_cast<size_t>(id)].in_use) return nullptr;
    return &voices_[static_cast<size_t>(id)];
}

int OpenAlBackend::create_voice() {
    for (size_t i = 0; i < voices_.size(); ++i)
        if (!voices_[i].in_use) {
            voices_[i].in_use = true;
            return static_cast<int>(i);
        }
    if (voices_.size() >= kMaxVoices) return -1;
    // Clears an error left by an earlier call, which the check below would otherwise blame on
    // alGenSources.
    alGetError();
    Voice v;
    alGenSources(1, &v.source);
    if (alGetError() != AL_NO_ERROR) return -1;
    v.in_use = true;
    voices_.push_back(v);
    return static_cast<int>(voices_.size() - 1);
}

void OpenAlBackend::destroy_voice(int id) {
    if (Voice* v = voice(id)) {
        // Has to come before in_use is cleared, because stop looks the voice up again and would
        // find nothing.
        stop(id);
        v->in_use = false;
    }
}

unsigned OpenAlBackend::buffer_for(const ClipPtr& clip) {
    auto it = buffers_.find(clip.get());
    if (it != buffers_.end()) {
        // An equal address does not prove it is the same clip. If the old clip is gone, lock gives
        // null, which differs from the new clip.
        if (it->second.clip.lock() == clip) return it->second.id;
        alDeleteBuffers(1, &it->second.id);  // a new clip at a freed clip's address
        buffers_.erase(it);
    }
    // Zero is OpenAL's empty buffer, and start takes it as nothing to play.
    if (clip->samples.empty() || (clip->channels != 1 && clip->channels != 2) || clip->sample_rate <= 0) return 0;
    alGetError();
    ALuint id = 0;
    alGenBuffers(1, &id);
    // The size is in bytes and samples already counts both channels: 1000 stereo frames are 2000
    // samples, or 4000 bytes.
    alBufferData(id, clip->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, clip->samples.data(),
                 static_cast<ALsizei>(clip->samples.size() * sizeof(int16_t)), clip->sample_rate);
    if (alGetError() != AL_NO_ERROR) {
        log::warn("sound " + clip->name + " could not be loaded into the device");
        alDeleteBuffers(1, &id);
        return 0;
    }
    buffers_[clip.get()] = Buffer{clip, id};
    return id;
}

void OpenAlBackend::purge_buffers() {
    for (auto it = buffers_.begin(); it != buffers_.end();) {
        if (it->second.clip.expired()) {  // no voice holds it: voices keep their clip alive
            alDeleteBuffers(1, &it->second.id);
            it = buffers_.erase(it);
        } else {
            ++it;
        }
    }
}

void OpenAlBackend::apply(const Voice& v, const VoiceParams& p) {
    ALuint s = v.source;
    // Written as a negation so that a NaN pitch counts as silent too. OpenAL wants a pitch above
    // zero, so a stopped pitch is played as gain 0 at pitch 1.
    bool silent = !(p.pitch > 0);
    alSourcef(s, AL_GAIN, silent ? 0.0f : std::max(0.0f, p.gain));
    alSourcef(s, AL_PITCH, std::clamp(silent ? 1.0f : p.pitch, 0.01f, 8.0f));
    alSourcei(s, AL_LOOPING, p.loop ? AL_TRUE : AL_FALSE);
    if (p.spatial) {
        float pos[3];
        to_al(p.position, pos);
        alSourcei(s, AL_SOURCE_RELATIVE, AL_FALSE);
        alSourcefv(s, AL_POSITION, pos);
        alSourcef(s, AL_REFERENCE_DISTANCE, std::max(0.01f, p.min_distance));
        alSourcef(s, AL_MAX_DISTANCE, std::max(p.min_distance, p.max_distance));
        alSourcef(s, AL_ROLLOFF_FACTOR, 1.0f);
    } else {
        // Sources are reused, so both branches set the relative flag, position and roll-off;
        // otherwise a flat sound would inherit the place of the last spatial one.
        alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(s, AL_POSITION, 0, 0, 0);
        alSourcef(s, AL_ROLLOFF_FACTOR, 0.0f);
    }
}

void OpenAlBackend::start(int id, const ClipPtr& clip, const VoiceParams& p, double offset) {
    Voice* v = voice(id);
    if (!v || !clip) return;
    // Expired clips are swept on every 64th start, which spares the other starts a walk over the
    // table.
    if (++starts_ % 64 == 0) purge_buffers();
    ALuint buf = buffer_for(clip);
    // A playing source does not accept a new buffer, so it is stopped and emptied first. If the
    // clip gave no buffer, the voice stays like this, silent and not wanted.
    alSourceStop(v->source);
    alSourcei(v->source, AL_BUFFER, 0);
    v->clip.reset();
    v->wanted = false;
    if (!buf) return;
    alSourcei(v->source, AL_BUFFER, static_cast<ALint>(buf));
    v->clip = clip;
    apply(*v, p);
    double len = clip->length();
    // The offset wraps into the clip: 7.5 seconds into a 3 second clip starts at 1.5.
    if (offset > 0 && len > 0) alSourcef(v->source, AL_SEC_OFFSET, static_cast<float>(std::fmod(offset, len)));
    v->wanted = true;
    // While paused the source stays in its initial state, and set_paused(false) starts it from
    // there.
    if (!paused_) alSourcePlay(v->source);
}

void OpenAlBackend::update(int id, const VoiceParams& p) {
    if (Voice* v = voice(id); v && v->wanted) apply(*v, p);
}

void OpenAlBackend::stop(int id) {
    Voice* v = voice(id);
    if (!v) return;
    alSourceStop(v->source);
    alSourcei(v->source, AL_BUFFER, 0);
    v->clip.reset();
    v->wanted = false;
}

void OpenAlBackend::set_listener(Vec3 position, Vec3 forward, Vec3 up) {
    float pos[3], ori[6];
    to_al(position, pos);
    to_al(forward, ori);
    // OpenAL takes the orientation as six floats, forward and then up.
    to_al(up, ori + 3);
    alListenerfv(AL_POSITION, pos);
    alListenerfv(AL_ORIENTATION, ori);
}

void OpenAlBackend::set_gain(float gain) { alListenerf(AL_GAIN, std::max(0.0f, gain)); }

void OpenAlBackend::set_paused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    for (Voice& v : voices_) {
        if (!v.in_use || !v.wanted) continue;
        ALint state = 0;
        alGetSourcei(v.source, AL_SOURCE_STATE, &state);
        // A clip that finished on its own stays finished.
        if (paused && state == AL_PLAYING) alSourcePause(v.source);
        // AL_INITIAL covers voices started during the pause, which have not played yet.
        if (!paused && (state == AL_PAUSED || state == AL_INITIAL)) alSourcePlay(v.source);
    }
}

// --- Opening -------------------------------------------------------------------

std::unique_ptr<AudioBackend> open_openal_device(const char* device_name) {
    ALCdevice* dev = alcOpenDevice(device_name);
    if (!dev) {
        log::warn(std::string("no sound device") + (device_name ? std::string(" '") + device_name + "'" : "") +
                  "; sound is off");
        return nullptr;
    }
    // A pile-up of crashes sums past full scale: the device's own limiter keeps the
    // mix from clipping (the attribute is ignored where the extension is missing).
    const ALCint attrs[] = {ALC_OUTPUT_LIMITER_SOFT, ALC_TRUE, 0};
    ALCcontext* ctx = alcCreateContext(dev, attrs);
    if (!ctx) {
        log::warn("the sound device refused a context; sound is off");
        // No backend owns the device yet, so each failure path closes it by hand.
        alcCloseDevice(dev);
        return nullptr;
    }
    const ALCchar* n = alcGetString(dev, ALC_DEVICE_SPECIFIER);
    return std::make_unique<OpenAlBackend>(dev, ctx, std::string("openal: ") + (n ? n : "default"));
}

std::unique_ptr<OpenAlLoopback> open_openal_loopback(int sample_rate) {
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
        log::warn("OpenAL has no loopback device");
        return nullptr;
    }
    // Extension functions are fetched at run time, since the library need not export them.
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto supported =
        reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
    void* render = reinterpret_cast<void*>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!open || !supported || !render) return nullptr;
    ALCdevice* dev = open(nullptr);
    if (!dev) return nullptr;
    if (!supported(dev, sample_rate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
        alcCloseDevice(dev);
        return nullptr;
    }
    const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                            ALC_FREQUENCY, sample_rate, ALC_HRTF_SOFT, ALC_FALSE, ALC_OUTPUT_LIMITER_SOFT, ALC_TRUE, 0};
    ALCcontext* ctx = alcCreateContext(dev, attrs);
    if (!ctx) {
        alcCloseDevice(dev);
        return nullptr;
    }
    return std::make_unique<OpenAlLoopback>(dev, ctx, sample_rate, render);
}

OpenAlLoopback::OpenAlLoopback(ALCdevice* device, ALCcontext* context, int sample_rate, void* render_fn)
    : OpenAlBackend(device, context, "openal: loopback"), rate_(sample_rate), render_fn_(render_fn) {}

std::vector<float> OpenAlLoopback::render(int frames) {
    // A negative count becomes zero before the cast, which would otherwise make it a huge size.
    // Each frame takes two floats.
    std::vector<float> out(static_cast<size_t>(std::max(0, frames)) * 2);
    if (frames > 0) reinterpret_cast<LPALCRENDERSAMPLESSOFT>(render_fn_)(device_, out.data(), frames);
    return out;
}

}  // namespace kel
