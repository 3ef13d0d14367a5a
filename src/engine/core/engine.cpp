/*
 * Runs the game one frame at a time and swaps scenes between frames. frame() advances the clock,
 * lets the services poll, spends the elapsed game time on fixed physics steps, then updates and
 * draws the scene, and finally applies a queued load. load_scene() just records the name while a
 * scene is loaded, so game code can ask for a change without its own scene vanishing beneath it;
 * load_scene_now() swaps inside the call.
 */
#include "engine/core/engine.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/profile.h"

namespace kel {

namespace {
Engine* g_current = nullptr;
constexpr int kMaxStepsPerFrame = 20;
}  // namespace

Engine::Engine() { g_current = this; }

Engine::~Engine() {
    // The scene goes before the services, so whatever its teardown still asks of a service finds
    // it there.
    if (scene_)
        for (auto& s : owned_) s->scene_unloading(*this, *scene_);
    scene_.reset();
    // Services go in reverse order of installation: later ones may use earlier ones.
    while (!owned_.empty()) owned_.pop_back();
    service_slots_.clear();
    // A newer Engine may have taken over g_current since; leave that one in place.
    if (g_current == this) g_current = nullptr;
}

Engine* Engine::current() { return g_current; }

Engine::ServiceSlots Engine::profile_slots(const std::type_info& type) {
    std::string name = profile::type_name(type);
    return {profile::slot(name + ".begin_frame"), profile::slot(name + ".render"), profile::slot(name + ".end_frame")};
}

void Engine::load_scene(const std::string& name) {
    if (!SceneRegistry::has(name)) {
        log::error("no scene named '" + name + "'");
        return;
    }
    pending_scene_ = name;
    if (!scene_) apply_scene_load();
}

bool Engine::load_scene_now(const std::string& name) {
    if (!SceneRegistry::has(name)) {
        log::error("no scene named '" + name + "'");
        return false;
    }
    pending_scene_ = name;
    apply_scene_load();
    return true;
}

void Engine::apply_scene_load() {
    // Taken out first, so a load_scene() made by the builder or by scene_loaded() stays queued as
    // a fresh request.
    std::string name = std::move(pending_scene_);
    pending_scene_.clear();
    const SceneRegistry::Builder* build = SceneRegistry::find(name);
    if (!build) return;
    if (scene_) {
        for (auto& s : owned_) s->scene_unloading(*this, *scene_);
        scene_.reset();
    }
    // Time left over from the old scene must not buy physics steps in the new one.
    accumulator_ = 0;
    profile::Scope timed(profile::kSceneLoad);
    scene_ = std::make_unique<Scene>(name);
    {
        Scene::BuildScope scope(*scene_);
        (*build)(*scene_);
    }
    log::info("scene " + name + " loaded");
    for (auto& s : owned_) s->scene_loaded(*this, *scene_);
}

void Engine::frame(double real_dt) {
    profile::frame_begin();
    Clock& c = clock();
    real_dt = std::max(0.0, real_dt);
    ++c.frame;
    c.real_delta = real_dt;
    c.real_time += real_dt;
    for (size_t i = 0; i < owned_.size(); ++i) {
        profile::Scope timed(service_slots_[i].begin);
        owned_[i]->begin_frame(*this);
    }

    bool held = false;
    for (const auto& s : owned_) held = held || s->holds_scene();
    // The cap applies before time_scale: with a cap of 0.1 and a scale of 2, a 0.5 s stall gives
    // 0.2 s of game time.
    double dt = held ? 0.0 : std::min(real_dt, Clock::kMaxFrameDelta) * c.time_scale;
    double frame_start = c.game_time;
    double frame_end = frame_start + dt;

    if (scene_ && !held) {
        {
            profile::Scope timed(profile::kStart);
            scene_->start_pending();
        }
        // With a fixed_step of 0.02, a dt of 0.05 on an empty accumulator runs two steps and
        // carries 0.01 over. The 1e-9 lets a sum that rounding left just short still count as a
        // full step.
        accumulator_ += dt;
        int steps = 0;
        // Each step sees the game clock at its own time, as a late step would have.
        while (accumulator_ + 1e-9 >= c.fixed_step && steps < kMaxStepsPerFrame) {
            accumulator_ -= c.fixed_step;
            c.fixed_time += c.fixed_step;
            c.game_time = std::min(c.fixed_time, frame_end);
            c.in_physics_step = true;
            scene_->fixed_step();
            c.in_physics_step = false;
            ++c.physics_steps;
            ++steps;
        }
        // Drop the backlog at the cap, or a slow frame would hand its unpaid steps to the next and
        // slow that too.
        if (steps == kMaxStepsPerFrame) accumulator_ = 0;
    }
    c.game_time = frame_end;
    c.delta = dt;
    if (scene_) {
        if (!held) {
            scene_->update();
            {
                profile::Scope timed(profile::kSequences);
                scene_->run_sequences();
            }
            scene_->late_update();
        }
        for (size_t i = 0; i < owned_.size(); ++i) {
            profile::Scope timed(service_slots_[i].render);
            owned_[i]->render(*this, *scene_);
        }
        profile::Scope timed(profile::kSceneEnd);
        scene_->end_frame();
    }
    for (size_t i = 0; i < owned_.size(); ++i) {
        profile::Scope timed(service_slots_[i].end);
        owned_[i]->end_frame(*this);
    }
    if (!pending_scene_.empty()) apply_scene_load();
    profile::frame_end();
}

}  // namespace kel
