#pragma once
// The frame loop: physics steps from a fixed-step accumulator, per-frame work,
// timed sequences, late work, rendering, then end-of-frame destruction and scene loads.
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/scene.h"

namespace kel {

class Engine;

// A process-wide system (window and input, renderer, audio) that the loop calls.
class EngineService {
public:
    virtual ~EngineService() = default;
    virtual void begin_frame(Engine&) {}          // poll input, before any game code
    virtual void render(Engine&, Scene&) {}       // draw and run the GUI pass
    virtual void end_frame(Engine&) {}
    virtual void scene_loaded(Engine&, Scene&) {}
    virtual void scene_unloading(Engine&, Scene&) {}
    // True while the application is away, behind a full-screen advert: the scene
    // is still drawn but neither steps nor updates, and the game clock stands.
    virtual bool holds_scene() const { return false; }
};

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static Engine* current();

    // Replaces the current scene at the end of this frame (at once if none is loaded).
    void load_scene(const std::string& name);
    bool load_scene_now(const std::string& name);
    Scene* scene() { return scene_.get(); }
    const std::string& pending_scene() const { return pending_scene_; }

    // One frame that took `real_dt` seconds of real time.
    void frame(double real_dt);

    void quit() { quit_requested_ = true; }
    bool quit_requested() const { return quit_requested_; }

    // Frame-rate cap set by behaviours (0 = none); the windowed loop honours it.
    int target_frame_rate = 0;

    template <class T>
    T& add_service(std::unique_ptr<T> s) {
        T& r = *s;
        services_[std::type_index(typeid(T))] = s.get();
        owned_.push_back(std::move(s));
        service_slots_.push_back(profile_slots(typeid(T)));
        return r;
    }
    template <class T>
    T* service() const {
        auto it = services_.find(std::type_index(typeid(T)));
        return it == services_.end() ? nullptr : static_cast<T*>(it->second);
    }

private:
    // The profiler's slots of one service: its begin_frame, render and end_frame.
    struct ServiceSlots {
        int begin, render, end;
    };
    static ServiceSlots profile_slots(const std::type_info& type);
    void apply_scene_load();

    std::unique_ptr<Scene> scene_;
    std::string pending_scene_;
    double accumulator_ = 0;
    bool quit_requested_ = false;
    std::vector<std::unique_ptr<EngineService>> owned_;
    std::unordered_map<std::type_index, EngineService*> services_;
    std::vector<ServiceSlots> service_slots_;  // parallel to owned_
};

}  // namespace kel
