/*
 * Tracks what plays and how far into its clip it is by the engine's real time, then makes a device
 * follow. catch_up moves the positions forward, and sync afterwards starts, updates or releases
 * device voices to match them; AudioService runs the two at the beginning and end of a frame.
 * Sources and listeners enter themselves in one shared system when attached and leave it when
 * detached, so its raw pointers rely on that pairing.
 */
#include "engine/audio/audio.h"

#include <algorithm>
#include <cmath>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/object.h"

namespace kel {

AudioSystem& audio() {
    static AudioSystem a;
    return a;
}

// --- Source ----------------------------------------------------------------------

AudioSource::~AudioSource() { on_detach(); }

void AudioSource::on_attach() { audio().sources_.push_back(this); }

// Also called by the destructor; a source already gone from the list returns early, so a second
// run changes nothing.
void AudioSource::on_detach() {
    auto& v = audio().sources_;
    auto it = std::find(v.begin(), v.end(), this);
    if (it == v.end()) return;
    v.erase(it);
    audio().release_voice(voice_);
    playing_ = false;
}

// Before the first sync woken_ is normally still false and the initial start is left to sync;
// later activations start the clip from here.
void AudioSource::on_active_changed(bool active) {
    if (!active) stop();
    else if (play_on_awake && woken_ && enabled()) play();
}

void AudioSource::on_enabled_changed(bool on) {
    if (!on) stop();
    else if (play_on_awake && woken_ && object().active()) play();
}

void AudioSource::set_clip(ClipPtr clip) {
    // Compares pointers, so setting the clip it already has leaves it playing.
    if (clip == clip_) return;
    if (playing_) stop();
    clip_ = std::move(clip);
}

void AudioSource::play() {
    if (!clip_ || !active_and_enabled()) return;
    audio().catch_up();
    playing_ = true;
    restart_ = true;
    time_ = 0;
    started_at_ = clock().real_time;
}

bool AudioSource::is_playing() const {
    audio().catch_up();
    return playing_;
}

double AudioSource::time() const {
    audio().catch_up();
    return time_;
}

void AudioSource::stop() {
    // Stopped as it becomes active, before the device woke it (in a behaviour's
    // start, say): that stop is the answer to its play-on-awake.
    if (active_and_enabled()) woken_ = true;
    // The device isn't told here; the next sync finds playing_ false and releases the voice.
    playing_ = false;
    restart_ = false;
    time_ = 0;
}

// Position and gain are taken now: moving the object, changing its volume or stopping the source
// later doesn't affect the shot.
void AudioSource::play_one_shot(const ClipPtr& clip, float volume_scale) {
    if (!active_and_enabled()) return;
    float v = volume * volume_scale;
    if (spatial) audio().play_clip_at_point(clip, object().position(), v);
    else audio().play_clip_2d(clip, v);
}

// --- Listener --------------------------------------------------------------------

void AudioListener::on_attach() { audio().listeners_.push_back(this); }

void AudioListener::on_detach() {
    auto& v = audio().listeners_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

// --- System ----------------------------------------------------------------------

AudioSystem::AudioSystem() : backend_(std::make_unique<NullAudioBackend>()) {}

AudioSystem::~AudioSystem() {
    for (AudioSource* s : sources_) s->voice_ = -1;
}

// Old voices must be released before the swap, since their numbers belong to the old device.
// Positions are kept, so a sound 2 s in starts at 2 s on the new device at the next sync.
void AudioSystem::set_backend(std::unique_ptr<AudioBackend> backend) {
    for (AudioSource* s : sources_) {
        release_voice(s->voice_);
        if (s->playing_) s->restart_ = true;
    }
    for (OneShot& o : one_shots_) {
        release_voice(o.voice);
        o.started = false;
    }
    backend_ = backend ? std::move(backend) : std::make_unique<NullAudioBackend>();
    // The new device has been told neither gain nor pause yet.
    backend_->set_gain(volume_);
    backend_->set_paused(paused_);
}

void AudioSystem::set_volume(float v) {
    volume_ = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 1.0f;
    backend_->set_gain(volume_);
}

void AudioSystem::set_paused(bool p) {
    paused_ = p;
    backend_->set_paused(p);
}

// Writes −1 back through the reference, so releasing the same voice twice is harmless.
void AudioSystem::release_voice(int& voice) {
    if (voice < 0) return;
    backend_->stop(voice);
    backend_->destroy_voice(voice);
    voice = -1;
}

VoiceParams AudioSystem::params_for(const AudioSource& s) const {
    VoiceParams p;
    // A non-finite volume becomes silence, while a non-finite pitch becomes normal speed.
    p.gain = std::isfinite(s.volume) ? std::clamp(s.volume, 0.0f, 1.0f) : 0.0f;
    p.pitch = std::isfinite(s.pitch) ? s.pitch : 1.0f;
    p.loop = s.loop;
    p.spatial = s.spatial && s.clip_ && s.clip_->channels == 1;
    p.position = s.object().position();
    p.min_distance = s.min_distance;
    p.max_distance = s.max_distance;
    return p;
}

// Only queues the shot; the next sync asks the device for a voice.
void AudioSystem::play_clip_at_point(const ClipPtr& clip, Vec3 position, float volume) {
    if (!clip || clip->frames() == 0) return;
    if (one_shots_.size() >= kMaxOneShots) {  // the oldest makes room
        release_voice(one_shots_.front().voice);
        one_shots_.erase(one_shots_.begin());
    }
    OneShot o;
    o.clip = clip;
    o.started_at = clock().real_time;
    o.params.gain = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
    o.params.spatial = clip->channels == 1;
    o.params.position = position;
    o.params.min_distance = one_shot_min_distance;
    one_shots_.push_back(std::move(o));
}

void AudioSystem::play_clip_2d(const ClipPtr& clip, float volume) {
    play_clip_at_point(clip, Vec3(0), volume);
    // A null or empty clip queues nothing, and the comparison then leaves an earlier shot's
    // placement alone. The change is in time because the device first sees the shot in sync.
    if (!one_shots_.empty() && one_shots_.back().clip == clip) one_shots_.back().params.spatial = false;
}

void AudioSystem::advance(double dt) {
    if (paused_ || !(dt > 0)) return;
    double now = clock().real_time;
    for (AudioSource* s : sources_) {
        if (!s->playing_) continue;
        double len = s->clip_ ? s->clip_->length() : 0;
        double run = std::min(dt, now - s->started_at_);  // played part-way through this stretch
        // Pitch scales clip time: half a second at pitch 2 moves it 1 s, and a negative pitch
        // holds it still.
        s->time_ += std::max(0.0, run) * std::max(0.0f, std::isfinite(s->pitch) ? s->pitch : 1.0f);
        if (s->time_ < len) continue;
        // Keeps the remainder, so 2.3 s into a 2 s loop becomes 0.3 s. A zero-length clip stops
        // even when looping.
        if (s->loop && len > 0) {
            s->time_ = std::fmod(s->time_, len);
        } else {
            s->playing_ = false;
            s->time_ = 0;
        }
    }
    // Runs backwards so that erasing an entry doesn't shift those still to be visited.
    for (size_t i = one_shots_.size(); i-- > 0;) {
        OneShot& o = one_shots_[i];
        o.time += std::max(0.0, std::min(dt, now - o.started_at));
        if (o.time >= o.clip->length()) {
            release_voice(o.voice);
            one_shots_.erase(one_shots_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void AudioSystem::catch_up() {
    double now = clock().real_time;
    double dt = now - last_time_;
    // Moved on even while paused: advance discards that stretch, so it isn't added on resuming.
    last_time_ = now;
    if (dt > 0) advance(dt);  // a clock reset (tests) moves it back: nothing to add
}

size_t AudioSystem::one_shots_playing() {
    catch_up();
    return one_shots_.size();
}

void AudioSystem::sync() {
    for (AudioListener* l : listeners_) {
        // The first active listener in attach order is used; with none, the device isn't given a
        // new position.
        if (!l->active_and_enabled()) continue;
        const Object& o = l->object();
        backend_->set_listener(o.position(), o.forward(), o.up());
        break;
    }
    for (size_t i = 0; i < sources_.size(); ++i) {
        AudioSource* s = sources_[i];
        if (!s->woken_ && s->active_and_enabled()) {
            // Set even when nothing plays on awake, which hands later activations over to the
            // source's own callbacks.
            s->woken_ = true;
            if (s->play_on_awake && !s->playing_) s->play();
        }
        if (!s->playing_) {
            release_voice(s->voice_);
            continue;
        }
        // A source without a voice asks again on each sync. Once it gets one, start joins the clip
        // at time_, not at its beginning.
        if (s->voice_ < 0) {
            s->voice_ = backend_->create_voice();
            s->restart_ = true;
            if (s->voice_ < 0) continue;  // the device is full; it keeps time silently
        }
        if (s->restart_) backend_->start(s->voice_, s->clip_, params_for(*s), s->time_);
        else backend_->update(s->voice_, params_for(*s));
        s->restart_ = false;
    }
    for (OneShot& o : one_shots_) {
        if (o.started) continue;
        if (o.voice < 0) o.voice = backend_->create_voice();
        // The shot's time runs on without a voice, so a later sync may start it part-way through.
        if (o.voice < 0) continue;
        backend_->start(o.voice, o.clip, o.params, o.time);
        o.started = true;
    }
}

void AudioSystem::reset() {
    for (AudioSource* s : sources_) {
        s->stop();
        release_voice(s->voice_);
    }
    for (OneShot& o : one_shots_) release_voice(o.voice);
    one_shots_.clear();
    set_paused(false);
    set_volume(1);
}

// --- Service ---------------------------------------------------------------------

AudioService::AudioService(std::unique_ptr<AudioBackend> backend) {
    audio().set_backend(std::move(backend));
    log::info("sound: " + audio().device_name());
}

AudioService::~AudioService() {
    // Voices go back to the device being shut down; the null device then takes its place, so the
    // shared system stays usable.
    audio().reset();
    audio().set_backend(nullptr);
}

void AudioService::begin_frame(Engine&) { audio().catch_up(); }

void AudioService::end_frame(Engine&) { audio().sync(); }

}  // namespace kel
