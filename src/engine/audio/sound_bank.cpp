/*
 * Makes clips by name from the recipe lists, on the calling thread or on one background worker,
 * and shares them under a single mutex. Effects stay in made_ until the bank is cleared, while a
 * song that has been handed out moves to weak pointers in playing_ and is freed when its players
 * let go. Synthesis runs with the mutex released, and making_ marks the name meanwhile so that two
 * threads don't make it at once. get blocks until the clip exists, ready returns null and queues
 * the work, and request only queues it.
 */
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/audio/sound_recipes.h"
#include "engine/audio/sounds.h"
#include "engine/core/log.h"

namespace kel {

namespace {

// The pointer leads into a list that outlives the call, so it can be used after the mutex is
// released.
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

SoundBank::~SoundBank() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the worker can't test the flag, miss the notification and
        // then sleep through the join. A recipe already running is finished first.
        stop_ = true;
    }
    work_cv_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool SoundBank::is_music(std::string_view name) {
    for (const auto& r : recipes::music())
        if (name == r.name) return true;
    return false;
}

ClipPtr SoundBank::take_locked(const std::string& key) {
    if (auto it = made_.find(key); it != made_.end()) {
        // This copy keeps the song alive once the strong entry is erased and only a weak one is
        // left.
        ClipPtr c = it->second;
        if (is_music(key)) {  // from now on its players keep it
            playing_[key] = c;
            made_.erase(it);
        }
        return c;
    }
    if (auto it = playing_.find(key); it != playing_.end()) {
        if (ClipPtr c = it->second.lock()) return c;
        playing_.erase(it);
    }
    return nullptr;
}

ClipPtr SoundBank::get(std::string_view name) {
    std::string key(name);
    std::unique_lock lock(mutex_);
    // Another thread may be making it right now; wait rather than make it twice.
    made_cv_.wait(lock, [&] { return !making_.count(key); });
    if (ClipPtr c = take_locked(key)) return c;
    const recipes::Recipe* r = find_recipe(name);
    if (!r) {
        log::error("no sound named '" + key + "'");
        return nullptr;
    }
    ClipPtr c;
    if (placeholders_) {
        c = silent(*r);
    } else {
        making_.insert(key);
        // Synthesis is slow, so other threads may fetch or queue other names meanwhile.
        lock.unlock();
        c = r->make(r->seconds);
        lock.lock();
        making_.erase(key);
        // The mutex is still held, so woken waiters look only after the clip has been stored
        // below.
        made_cv_.notify_all();
    }
    if (is_music(key))
        playing_[key] = c;
    else
        made_[key] = c;
    return c;
}

ClipPtr SoundBank::ready(std::string_view name) {
    std::string key(name);
    std::unique_lock lock(mutex_);
    if (placeholders_) {  // made at once
        // get takes the same mutex, which can't be locked twice by one thread.
        lock.unlock();
        return get(name);
    }
    if (making_.count(key)) return nullptr;
    if (ClipPtr c = take_locked(key)) return c;
    if (find_recipe(name)) enqueue_locked(key);
    return nullptr;
}

void SoundBank::request(std::string_view name) {
    std::string key(name);
    std::lock_guard lock(mutex_);
    if (placeholders_ || !find_recipe(name) || making_.count(key) || have_locked(key)) return;
    enqueue_locked(key);
}

// Only looks: unlike take_locked it doesn't move a song to playing_, so a clip made ahead keeps
// its strong reference.
bool SoundBank::have_locked(const std::string& key) const {
    if (made_.count(key)) return true;
    auto it = playing_.find(key);
    return it != playing_.end() && !it->second.expired();
}

void SoundBank::enqueue_locked(const std::string& key) {
    if (making_.count(key) || std::find(queue_.begin(), queue_.end(), key) != queue_.end()) return;
    queue_.push_back(key);
    // The thread starts with the first queued name, and stays joinable until the destructor joins
    // it. Its first step is to wait for the mutex the caller holds.
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    work_cv_.notify_one();
}

void SoundBank::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        std::string key = queue_.front();
        queue_.erase(queue_.begin());
        // Raised before the mutex can be released, so wait_background doesn't take an emptied
        // queue for finished work.
        busy_ = true;
        made_cv_.wait(lock, [&] { return !making_.count(key); });
        const recipes::Recipe* r = find_recipe(key);
        // Checked again because get may have made the clip while the name was queued or during the
        // wait above.
        if (r && !have_locked(key)) {
            // Kept until first handed out, so a request made ahead is not lost.
            making_.insert(key);
            // Copied while locked, since the next steps run without the mutex.
            const bool quiet = placeholders_;
            lock.unlock();
            ClipPtr c = quiet ? silent(*r) : r->make(r->seconds);
            lock.lock();
            making_.erase(key);
            made_[key] = c;
            made_cv_.notify_all();
        }
        if (queue_.empty()) {
            lock.unlock();
            malloc_trim(0);  // this thread's malloc arena would keep the synthesis scratch resident
            lock.lock();
        }
        busy_ = false;
        made_cv_.notify_all();
    }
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
    // The returned clips are dropped, but made_ keeps each effect for later calls.
    for (const auto& r : recipes::effects()) get(r.name);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!placeholders_) log::info("sound effects made in " + std::to_string(static_cast<int>(ms)) + " ms");
}

void SoundBank::prepare_music_background() {
    std::lock_guard lock(mutex_);
    if (placeholders_) return;
    // Songs that exist already may be queued too; the worker skips them.
    for (const auto& r : recipes::music()) enqueue_locked(r.name);
}

void SoundBank::prepare_all_background(bool menu_music) {
    std::lock_guard lock(mutex_);
    if (placeholders_) return;
    for (const auto& r : recipes::effects())
        if (!made_.count(r.name)) enqueue_locked(r.name);
    // The race picks its song when it starts and asks for that one alone.
    if (menu_music) enqueue_locked(sound::menu_music);
}

void SoundBank::wait_background() {
    std::unique_lock lock(mutex_);
    made_cv_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void SoundBank::set_placeholders(bool on) {
    // Comes before the lock because it takes the mutex itself. Clips made under the old setting
    // are then in the maps and get cleared with them.
    wait_background();
    std::lock_guard lock(mutex_);
    if (on == placeholders_) return;
    placeholders_ = on;
    made_.clear();  // never mix silent and real clips
    playing_.clear();
}

void SoundBank::clear() {
    wait_background();
    std::lock_guard lock(mutex_);
    // Drops only the bank's own references; a voice that still plays a clip keeps it.
    made_.clear();
    playing_.clear();
}

}  // namespace kel
