#pragma once
// The persistent key-value store: int, float and text by key; absent keys read
// 0, 0.0 and the empty text. One JSON file, written atomically on flush.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kel {

class SettingsStore {
public:
    // An empty path keeps everything in memory (tests, or no writable data dir).
    explicit SettingsStore(std::filesystem::path file = {});
    ~SettingsStore();  // flushes pending changes
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // A number reads as the kind asked for when it holds a value of it (1.0 as an
    // int, 1 as a float); otherwise, like an absent key, the fallback.
    int get_int(std::string_view key, int fallback = 0) const;
    float get_float(std::string_view key, float fallback = 0.0f) const;
    std::string get_text(std::string_view key, std::string_view fallback = {}) const;
    bool has(std::string_view key) const;

    void set_int(const std::string& key, int v);
    void set_float(const std::string& key, float v);
    void set_text(const std::string& key, const std::string& v);
    void remove(const std::string& key);
    void clear();

    // Writes the file if anything changed: temporary file, fsync, rename.
    bool flush();
    bool dirty() const { return dirty_; }
    const std::filesystem::path& file() const { return file_; }

    // Told of every write (the headless race prints them as events).
    std::function<void(const std::string& key, const nlohmann::json& value)> on_write;

private:
    void load();
    void put(const std::string& key, nlohmann::json v);

    std::filesystem::path file_;
    nlohmann::json data_ = nlohmann::json::object();
    bool dirty_ = false;
};

// The store the game uses. Until one is installed, an in-memory store.
SettingsStore& settings();
void install_settings(SettingsStore* store);  // not owned; null restores the in-memory one

}  // namespace kel
