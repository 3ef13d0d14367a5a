#include "engine/platform/settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "engine/core/log.h"

namespace kel {
namespace fs = std::filesystem;

SettingsStore::SettingsStore(fs::path file) : file_(std::move(file)) {
    if (!file_.empty()) load();
}

SettingsStore::~SettingsStore() {
    if (dirty_) flush();
}

static void move_aside(const fs::path& file, const std::string& why) {
    auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    fs::path aside = file;
    aside += ".damaged-" + std::to_string(stamp);
    std::error_code ec;
    fs::rename(file, aside, ec);
    if (ec)
        log::warn("settings file " + file.string() + " " + why + "; could not move it aside (" + ec.message() +
                  "); starting on defaults");
    else
        log::warn("settings file " + file.string() + " " + why + "; kept as " + aside.string() +
                  ", starting on defaults");
}

void SettingsStore::load() {
    std::error_code ec;
    fs::path tmp = file_;
    tmp += ".tmp";
    fs::remove(tmp, ec);  // a write that never reached its rename
    if (!fs::exists(file_, ec)) return;
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        move_aside(file_, "cannot be read");
        return;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = nlohmann::json::parse(ss.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        in.close();
        move_aside(file_, "is damaged");
        return;
    }
    // Keep only values of the three kinds; anything else is dropped with a line.
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        if (it->is_number() || it->is_string())
            data_[it.key()] = *it;
        else
            log::warn("settings key '" + it.key() + "' has an unusable value; ignored");
    }
}

// A file edited by hand may hold 1.0 for 1: a number reads as an int when it is
// exactly one, however it is written; 1.5 or 2^40 read as absent. Likewise a
// float, except that it is rounded to the nearest one within range.
int SettingsStore::get_int(std::string_view key, int fallback) const {
    auto it = data_.find(key);
    if (it == data_.end() || !it->is_number()) return fallback;
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        return std::in_range<int>(v) ? int(v) : fallback;
    }
    if (it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        return std::in_range<int>(v) ? int(v) : fallback;
    }
    double v = it->get<double>();
    if (!(v >= double(std::numeric_limits<int>::min()) && v <= double(std::numeric_limits<int>::max()))) return fallback;
    return std::trunc(v) == v ? int(v) : fallback;
}

float SettingsStore::get_float(std::string_view key, float fallback) const {
    auto it = data_.find(key);
    if (it == data_.end() || !it->is_number()) return fallback;
    double v = it->get<double>();
    return std::abs(v) <= double(std::numeric_limits<float>::max()) ? float(v) : fallback;
}

std::string SettingsStore::get_text(std::string_view key, std::string_view fallback) const {
    auto it = data_.find(key);
    if (it == data_.end() || !it->is_string()) return std::string(fallback);
    return it->get<std::string>();
}

bool SettingsStore::has(std::string_view key) const { return data_.find(key) != data_.end(); }

void SettingsStore::put(const std::string& key, nlohmann::json v) {
    if (on_write) on_write(key, v);
    data_[key] = std::move(v);
    dirty_ = true;
}

void SettingsStore::set_int(const std::string& key, int v) { put(key, v); }
void SettingsStore::set_float(const std::string& key, float v) { put(key, v); }
void SettingsStore::set_text(const std::string& key, const std::string& v) { put(key, v); }

void SettingsStore::remove(const std::string& key) {
    if (data_.erase(key)) dirty_ = true;
}

void SettingsStore::clear() {
    data_ = nlohmann::json::object();
    dirty_ = true;
}

bool SettingsStore::flush() {
    if (file_.empty()) {
        dirty_ = false;
        return true;
    }
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    fs::path tmp = file_;
    tmp += ".tmp";
    std::string text = data_.dump(2) + "\n";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        log::error("cannot write settings to " + tmp.string() + ": " + std::strerror(errno));
        return false;
    }
    bool ok = true;
    for (size_t off = 0; off < text.size() && ok;) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else off += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), file_.c_str()) != 0) {
        log::error("cannot write settings to " + file_.string() + ": " + std::strerror(errno));
        fs::remove(tmp, ec);
        return false;
    }
    // The rename itself is durable only once the directory is synced.
    int dfd = ::open(file_.parent_path().empty() ? "." : file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    dirty_ = false;
    return true;
}

namespace {
SettingsStore* g_store = nullptr;
}

SettingsStore& settings() {
    static SettingsStore memory;
    return g_store ? *g_store : memory;
}

void install_settings(SettingsStore* store) { g_store = store; }

}  // namespace kel
