#include <malloc.h>

#include <chrono>
#include <cmath>

#include "engine/audio/sound_recipes.h"
#include "engine/audio/sounds.h"
#include "engine/core/log.h"

namespace kel {

namespace {

const recipes::Recipe* find_recipe(std::string_view name) {
    for (const auto* list : {&recipes::effects(), &recipes::music()})
        for (const auto& r : *list)
            if (name == r.name) return &r;
    return nullptr;
}

ClipPtr silent(const recipes::Recipe& r) {
    auto c = std::make_shared<AudioClip>();
    c->name = r.name;
    c->channels = r.channels;
    c->loopable = true;
    size_t frames = static_cast<size_t>(std::lround(r.seconds * c->sample_rate));
    c->samples.assign(frames * static_cast<size_t>(r.channels), 0);
    return c;
}

}  // namespace

SoundBank& sounds() {
    // The recipe lists must outlive the bank: its music worker may still read them
    // while the program exits, and statics are destroyed in reverse order of making.
    (void)recipes::effects();
    (void)recipes::music();
    static SoundBank b;
    return b;
}

SoundBank::~SoundBank() { wait_background(); }

ClipPtr SoundBank::get(std::string_view name) {
    std::string key(name);
    std::unique_lock lock(mutex_);
    // Another thread may be making it right now; wait rather than make it twice.
    made_cv_.wait(lock, [&] { return !making_.count(key); });
    if (auto it = made_.find(key); it != made_.end()) return it->second;
    const recipes::Recipe* r = find_recipe(name);
    if (!r) {
        log::error("no sound named '" + key + "'");
        return nullptr;
    }
    if (placeholders_) return made_[key] = silent(*r);
    making_.insert(key);
    lock.unlock();
    ClipPtr c = r->make(r->seconds);
    lock.lock();
    making_.erase(key);
    made_[key] = c;
    made_cv_.notify_all();
    return c;
}

bool SoundBank::has(std::string_view name) const { return find_recipe(name) != nullptr; }

std::vector<std::string> SoundBank::names() {
    std::vector<std::string> out;
    for (const auto* list : {&recipes::effects(), &recipes::music()})
        for (const auto& r : *list) out.emplace_back(r.name);
    return out;
}

const std::vector<std::string>& SoundBank::race_music() {
    static const std::vector<std::string> r = {"music_race1", "music_race2", "music_race3", "music_race4"};
    return r;
}

void SoundBank::prepare_effects() {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& r : recipes::effects()) get(r.name);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!placeholders_) log::info("sound effects made in " + std::to_string(static_cast<int>(ms)) + " ms");
}

void SoundBank::prepare_music_background() {
    if (worker_.joinable() || placeholders_) return;
    worker_ = std::thread([this] {
        for (const auto& r : recipes::music()) get(r.name);
        malloc_trim(0);  // this thread's malloc arena would keep the synthesis scratch resident
    });
}

void SoundBank::prepare_all_background() {
    if (worker_.joinable() || placeholders_) return;
    worker_ = std::thread([this] {
        for (const auto& r : recipes::effects()) get(r.name);
        get(sound::menu_music);
        for (const auto& r : recipes::music()) get(r.name);
        malloc_trim(0);  // as above
    });
}

void SoundBank::wait_background() {
    if (worker_.joinable()) worker_.join();
}

void SoundBank::set_placeholders(bool on) {
    wait_background();
    std::lock_guard lock(mutex_);
    if (on == placeholders_) return;
    placeholders_ = on;
    made_.clear();  // never mix silent and real clips
}

void SoundBank::clear() {
    wait_background();
    std::lock_guard lock(mutex_);
    made_.clear();
}

}  // namespace kel
