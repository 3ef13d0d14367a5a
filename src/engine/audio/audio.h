#pragma once
// Sources and the listener as components, one-shot clips, global gain and pause.
// The audio system keeps every source's playing state and position in the clip
// itself, so game logic runs the same with a real device, a loopback or none.
#include <memory>
#include <vector>

#include "engine/audio/backend.h"
#include "engine/audio/clip.h"
#include "engine/core/component.h"
#include "engine/core/engine.h"

namespace kel {

class AudioSource : public Component {
public:
    static constexpr uint8_t kKind = kAudioSourceKind;
    using KindRoot = AudioSource;
    AudioSource() { mark_kind(kKind); }
    ~AudioSource() override;

    const ClipPtr& clip() const { return clip_; }
    void set_clip(ClipPtr clip);  // a different clip stops the source
    bool loop = false;
    float volume = 1;        // 0…1
    float pitch = 1;         // playback speed; 0 holds the sound silent
    bool spatial = true;     // placed at its object (mono clips); off for music and UI
    bool play_on_awake = false;  // plays when it first becomes active
    float min_distance = 5;
    float max_distance = 500;

    void play();  // from the start; nothing on an inactive object or without a clip
    void stop();
    bool is_playing() const;
    double time() const;  // seconds into the clip
    // The clip once at this source's position, not interrupting what it plays.
    void play_one_shot(const ClipPtr& clip, float volume_scale = 1);

protected:
    void on_attach() override;
    void on_detach() override;
    void on_active_changed(bool active) override;
    void on_enabled_changed(bool enabled) override;

private:
    friend class AudioSystem;
    ClipPtr clip_;
    bool playing_ = false;
    bool restart_ = false;  // the device has to (re)start it
    bool woken_ = false;
    double time_ = 0;
    double started_at_ = 0;  // real time of play()
    int voice_ = -1;
};

// Hears the world from its object (content puts it on the main camera).
class AudioListener : public Component {
protected:
    void on_attach() override;
    void on_detach() override;
};

class AudioSystem {
public:
    AudioSystem();
    ~AudioSystem();

    // The device; null when given none. The old device's voices move to the new one.
    void set_backend(std::unique_ptr<AudioBackend> backend);
    AudioBackend& backend() { return *backend_; }
    std::string device_name() const { return backend_->name(); }

    void set_volume(float v);  // global gain, 0…1
    float volume() const { return volume_; }
    void set_paused(bool p);   // everything holds where it is
    bool paused() const { return paused_; }

    // The clip once at a point; forgotten when it ends.
    void play_clip_at_point(const ClipPtr& clip, Vec3 position, float volume = 1);
    void play_clip_2d(const ClipPtr& clip, float volume = 1);
    size_t one_shots_playing();
    static constexpr size_t kMaxOneShots = 32;
    float one_shot_min_distance = 10;  // one-shots stay audible across a street

    // Clocks forward to the engine's real time; also runs on every query, so
    // sources keep time in a world that has no audio service.
    void catch_up();
    // Per frame, after the game's work: the device brought in line with the scene.
    void sync();

    // Stops every sound, un-pauses and restores full volume (tests, shutdown).
    void reset();

private:
    friend class AudioSource;
    friend class AudioListener;
    struct OneShot {
        ClipPtr clip;
        VoiceParams params;
        double time = 0;
        double started_at = 0;
        int voice = -1;
        bool started = false;
    };
    VoiceParams params_for(const AudioSource& s) const;
    void release_voice(int& voice);

    std::unique_ptr<AudioBackend> backend_;
    std::vector<AudioSource*> sources_;
    std::vector<AudioListener*> listeners_;
    std::vector<OneShot> one_shots_;
    void advance(double real_dt);

    float volume_ = 1;
    bool paused_ = false;
    double last_time_ = 0;
};

// The audio of the running program (a null device until one is installed).
AudioSystem& audio();

// Advances and syncs the audio system each frame.
class AudioService : public EngineService {
public:
    explicit AudioService(std::unique_ptr<AudioBackend> backend);
    ~AudioService() override;
    void begin_frame(Engine&) override;
    void end_frame(Engine&) override;
};

}  // namespace kel
