#pragma once
// Every sound the game plays, made by our own code: effects at start-up, music
// on first use or in the background. Content looks clips up by these names.
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/audio/clip.h"

namespace kel {

namespace sound {
inline constexpr const char* engine = "engine";          // loop, pitched with the revs
inline constexpr const char* shift = "shift";            // gear change
inline constexpr const char* beep = "beep";              // countdown-mode warning beep
inline constexpr const char* start = "start";            // 3, 2, 1, go
inline constexpr const char* victory = "victory";
inline constexpr const char* checkpoint = "checkpoint";
inline constexpr const char* horn = "horn";
inline constexpr const char* crash1 = "crash1";          // by impact strength, 1 the lightest
inline constexpr const char* crash2 = "crash2";
inline constexpr const char* crash3 = "crash3";
inline constexpr const char* crash4 = "crash4";
inline constexpr const char* scrape = "scrape";
inline constexpr const char* explosion = "explosion";
inline constexpr const char* burning = "burning";        // loop
inline constexpr const char* siren = "siren";            // loop
inline constexpr const char* skid = "skid";              // loop
inline constexpr const char* click = "click";
inline constexpr const char* menu_music = "music_menu";  // loop
}  // namespace sound

// Effects are kept once made. Music is long (megabytes a loop), so a loop is kept only
// while something plays it: the bank holds it from its making until it is first handed
// out, and from then on only the sources that play it keep it.
class SoundBank {
public:
    ~SoundBank();

    // The clip of that name, made now if it was not yet; null (logged) for unknown names.
    ClipPtr get(std::string_view name);
    // The clip if it is made; otherwise null, and it is made on the worker (no wait).
    ClipPtr ready(std::string_view name);
    // Has the worker make it ahead of its first get().
    void request(std::string_view name);
    bool has(std::string_view name) const;
    static bool is_music(std::string_view name);
    static std::vector<std::string> names();
    static const std::vector<std::string>& race_music();  // four loops

    void prepare_effects();          // makes every effect now (start-up)
    void prepare_music_background(); // makes the music on the worker
    // Makes the effects on the worker, then the menu's music when the menu is to show,
    // so the first screen does not wait for sound; get() waits for a clip in the making.
    void prepare_all_background(bool menu_music = true);
    void wait_background();  // until the worker has nothing left to make

    // Silent clips of the right length, made at once: headless runs keep the
    // same timing without spending time on sound nobody hears.
    void set_placeholders(bool on);
    bool placeholders() const { return placeholders_; }

    void clear();  // forgets every clip (waits for the worker first)

private:
    ClipPtr take_locked(const std::string& key);  // made or still playing; null otherwise
    void enqueue_locked(const std::string& key);
    bool have_locked(const std::string& key) const;  // made, or a player still holds it
    void work();

    mutable std::mutex mutex_;
    std::condition_variable made_cv_;   // a clip is made
    std::condition_variable work_cv_;   // the worker has something to do, or stops
    std::unordered_map<std::string, ClipPtr> made_;
    std::unordered_map<std::string, std::weak_ptr<const AudioClip>> playing_;  // music handed out
    std::set<std::string> making_;
    std::vector<std::string> queue_;
    bool busy_ = false;   // the worker is on a job
    bool stop_ = false;
    std::thread worker_;
    bool placeholders_ = false;
};

SoundBank& sounds();

}  // namespace kel
