#pragma once
// The persistent key-value store: int, float and text by key; absent keys read
// 0, 0.0 and the empty text. One JSON file, written atomically on flush; two
// games sharing the file merge their changes under a lock.
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kel {

// What the player should be told about the store.
enum class StoreProblem {
    none,
    unreadable,  // the file exists but cannot be read: defaults in memory, never written
    not_saved,   // the last save failed; retried with back-off
};

class SettingsStore {
public:
    static constexpr std::size_t kMaxFileBytes = 16u << 20;  // far above any real file
    static constexpr double kMaxRetrySeconds = 30;

    // An empty path keeps everything in memory (tests, or no writable data dir).
    explicit SettingsStore(std::filesystem::path file = {});
    ~SettingsStore();  // saves pending changes, whatever the back-off
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // A number reads as the kind asked for when it holds a value of it (1.0 as an
    // int, 1 as a float); otherwise, like an absent key, the fallback.
    int get_int(std::string_view key, int fallback = 0) const;
    float get_float(std::string_view key, float fallback = 0.0f) const;
    std::string get_text(std::string_view key, std::string_view fallback = {}) const;
    bool has(std::string_view key) const;
    nlohmann::json value(std::string_view key) const;  // as stored; null when absent

    void set_int(const std::string& key, int v);
    void set_float(const std::string& key, float v);
    void set_text(const std::string& key, const std::string& v);
    void remove(const std::string& key);
    void clear();

    // Writes the file if anything changed: under the lock, re-read it, apply the
    // keys changed here, temporary file, fsync, rename. After a failure it waits
    // 1, 2, 4 … up to 30 s before trying again, so calling it every frame is cheap.
    bool flush();
    bool flush_now();  // tries at once (exit)
    bool dirty() const { return dirty_; }
    const std::filesystem::path& file() const { return file_; }

    StoreProblem problem() const { return problem_; }
    int problem_serial() const { return problem_serial_; }  // changes each time a problem starts

    // Told of every write (the headless race prints them as events).
    std::function<void(const std::string& key, const nlohmann::json& value)> on_write;
    // Seconds, for the retry back-off; a steady clock unless a test steps its own.
    std::function<double()> clock;

    // Test seam: asked before each file operation; a non-zero errno makes that
    // operation fail as if the system had refused it.
    enum class FileOp { open_read, read, open_temp, write, rename };
    static inline std::function<int(FileOp)> fault_for_test;

private:
    void load();
    bool save();
    bool failed(int err, const std::string& what);
    void put(const std::string& key, nlohmann::json v);

    std::filesystem::path file_;
    nlohmann::json data_ = nlohmann::json::object();
    std::set<std::string> changed_;  // set or removed here since the last load or save
    bool cleared_ = false;
    bool dirty_ = false;
    bool memory_only_ = false;
    StoreProblem problem_ = StoreProblem::none;
    int problem_serial_ = 0;
    std::set<int> logged_failures_;  // errno values already logged since the last good save
    double retry_wait_ = 0;
    double next_try_ = 0;
    unsigned temp_counter_ = 0;
};

// The store the game uses. Until one is installed, an in-memory store.
SettingsStore& settings();
void install_settings(SettingsStore* store);  // not owned; null restores the in-memory one

}  // namespace kel
