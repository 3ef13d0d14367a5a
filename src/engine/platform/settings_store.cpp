#include "engine/platform/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "engine/core/log.h"

namespace kel {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxNesting = 64;  // the game writes a flat object; deeper is not ours

bool injected(SettingsStore::FileOp op) {
    if (!SettingsStore::fault_for_test) return false;
    int e = SettingsStore::fault_for_test(op);
    if (e == 0) return false;
    errno = e;
    return true;
}

std::string why(int err) { return std::strerror(err); }

// Where writes go: through any symlinks to the file they name, so a linked
// settings file stays a link.
fs::path resolve_links(const fs::path& file) {
    fs::path p = file;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
        fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p;
}

fs::path sibling(const fs::path& file, const std::string& suffix) {
    fs::path p = file;
    p += suffix;
    return p;
}

bool nests_too_deep(const std::string& text) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

struct ReadResult {
    enum Kind { absent, ok, bad, unreadable } kind = absent;
    int err = 0;          // unreadable
    std::string reason;   // bad
    nlohmann::json data;  // ok
};

// Only a regular file is read, checked on the descriptor itself (a FIFO would
// block a plain open, a device would never end), and never more than the cap.
ReadResult read_settings(const fs::path& file) {
    ReadResult r;
    using Op = SettingsStore::FileOp;
    int fd = injected(Op::open_read) ? -1 : ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return r;  // nothing there (yet)
        if (errno == ELOOP) {
            r.kind = ReadResult::bad;
            r.reason = "is a loop of symlinks";
        } else {
            r.kind = ReadResult::unreadable;
            r.err = errno;
        }
        return r;
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) != 0) {
        r.kind = ReadResult::unreadable;
        r.err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        r.kind = ReadResult::bad;
        r.reason = "is not a regular file";
    } else if (std::uint64_t(st.st_size) > SettingsStore::kMaxFileBytes) {
        r.kind = ReadResult::bad;
        r.reason = "is larger than " + std::to_string(SettingsStore::kMaxFileBytes >> 20) + " MB";
    } else {
        text.resize(size_t(st.st_size) + 1);  // one more byte shows a file that grew
        size_t got = 0;
        for (;;) {
            if (got == text.size()) {
                if (text.size() > SettingsStore::kMaxFileBytes) break;
                text.resize(std::min(text.size() * 2, SettingsStore::kMaxFileBytes + 1));
            }
            ssize_t n = injected(Op::read) ? -1 : ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                r.kind = ReadResult::unreadable;
                r.err = errno;
                break;
            }
            if (n == 0) break;
            got += size_t(n);
        }
        text.resize(got);
        if (r.kind == ReadResult::absent && got > SettingsStore::kMaxFileBytes) {
            r.kind = ReadResult::bad;
            r.reason = "is larger than " + std::to_string(SettingsStore::kMaxFileBytes >> 20) + " MB";
        }
    }
    ::close(fd);
    if (r.kind != ReadResult::absent) return r;
    if (nests_too_deep(text)) {
        r.kind = ReadResult::bad;
        r.reason = "is damaged (nested too deep)";
        return r;
    }
    r.data = nlohmann::json::parse(text, nullptr, false);
    if (r.data.is_discarded() || !r.data.is_object()) {
        r.data = nullptr;
        r.kind = ReadResult::bad;
        r.reason = "is damaged";
        return r;
    }
    r.kind = ReadResult::ok;
    return r;
}

// The name in the data directory is renamed (a link, not what it points to).
void move_aside(const fs::path& file, const std::string& reason) {
    auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    fs::path aside = sibling(file, ".damaged-" + std::to_string(stamp));
    std::error_code ec;
    fs::rename(file, aside, ec);
    if (ec)
        log::warn("settings file " + file.string() + " " + reason + "; could not move it aside (" + ec.message() +
                  "); starting on defaults");
    else
        log::warn("settings file " + file.string() + " " + reason + "; kept as " + aside.string() +
                  ", starting on defaults");
}

// An advisory lock on a file beside the settings, held while the file is read
// back and replaced; another game on the same directory waits its turn.
class FileLock {
public:
    FileLock(const fs::path& lock_file, int wait_ms) {
        fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd_ < 0) {
            err_ = errno;
            return;
        }
        for (int waited = 0;; waited += 2) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK || waited >= wait_ms) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        err_ = errno;
        ::close(fd_);
        fd_ = -1;
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    bool held() const { return fd_ >= 0; }
    int error() const { return err_; }

private:
    int fd_ = -1;
    int err_ = 0;
};

// Unique across stores, so a watcher never mistakes a new store's problem for one it told.
int next_problem_serial() {
    static int serial = 0;
    return ++serial;
}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

SettingsStore::SettingsStore(fs::path file) : clock(steady_seconds), file_(std::move(file)) {
    if (!file_.empty()) load();
}

SettingsStore::~SettingsStore() {
    if (dirty_) flush_now();
}

void SettingsStore::load() {
    fs::path target = resolve_links(file_);
    std::error_code ec;
    if (fs::is_directory(target.parent_path(), ec)) {
        // Temporary files of saves that never reached their rename. Saves happen
        // under the lock, so while we hold it none of them is still being written.
        FileLock lock(sibling(target, ".lock"), 0);
        if (lock.held()) {
            const std::string prefix = target.filename().string() + ".tmp";
            for (auto& e : fs::directory_iterator(target.parent_path(), ec))
                if (e.path().filename().string().rfind(prefix, 0) == 0) fs::remove(e.path(), ec);
        }
    }
    ReadResult r = read_settings(file_);
    switch (r.kind) {
    case ReadResult::absent:
        break;
    case ReadResult::ok:
        data_ = std::move(r.data);  // every key, kinds the game never reads included
        break;
    case ReadResult::bad:
        move_aside(file_, r.reason);
        break;
    case ReadResult::unreadable:
        // Not damaged: the player's progress may be in it, so it stays where it is
        // and nothing this run writes over it.
        memory_only_ = true;
        problem_ = StoreProblem::unreadable;
        problem_serial_ = next_problem_serial();
        log::error("settings file " + file_.string() + " cannot be read (" + why(r.err) +
                   "); playing on defaults, and nothing will be saved this run");
        break;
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

nlohmann::json SettingsStore::value(std::string_view key) const {
    auto it = data_.find(key);
    return it == data_.end() ? nlohmann::json() : *it;
}

void SettingsStore::put(const std::string& key, nlohmann::json v) {
    if (on_write) on_write(key, v);
    data_[key] = std::move(v);
    changed_.insert(key);
    dirty_ = true;
}

void SettingsStore::set_int(const std::string& key, int v) { put(key, v); }
void SettingsStore::set_float(const std::string& key, float v) { put(key, v); }
void SettingsStore::set_text(const std::string& key, const std::string& v) { put(key, v); }

void SettingsStore::remove(const std::string& key) {
    if (data_.erase(key)) {
        changed_.insert(key);
        dirty_ = true;
    }
}

void SettingsStore::clear() {
    data_ = nlohmann::json::object();
    changed_.clear();
    cleared_ = true;
    dirty_ = true;
}

bool SettingsStore::flush() {
    if (dirty_ && !file_.empty() && !memory_only_ && clock() < next_try_) return false;
    return flush_now();
}

bool SettingsStore::flush_now() {
    if (!dirty_) return true;
    if (file_.empty()) {
        changed_.clear();
        cleared_ = false;
        dirty_ = false;
        return true;
    }
    if (memory_only_) return false;
    return save();
}

bool SettingsStore::failed(int err, const std::string& what) {
    // One line per kind of failure, however often the frame loop retries.
    if (logged_failures_.insert(err).second)
        log::error("cannot write settings to " + what + ": " + why(err) + "; will try again");
    if (problem_ != StoreProblem::not_saved) {
        problem_ = StoreProblem::not_saved;
        problem_serial_ = next_problem_serial();
    }
    retry_wait_ = retry_wait_ == 0 ? 1 : std::min(retry_wait_ * 2, kMaxRetrySeconds);
    next_try_ = clock() + retry_wait_;
    return false;
}

bool SettingsStore::save() {
    using Op = FileOp;
    const fs::path target = resolve_links(file_);
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return failed(ec.value(), dir.string());

    FileLock lock(sibling(target, ".lock"), 1000);
    if (!lock.held()) return failed(lock.error(), sibling(target, ".lock").string());

    // Another game may have saved since we loaded: start from what is there now
    // and lay only our own changes over it.
    nlohmann::json merged = nlohmann::json::object();
    fs::path write_to = target;
    ReadResult disk = read_settings(file_);
    if (disk.kind == ReadResult::unreadable) return failed(disk.err, file_.string() + " (reading it back)");
    if (disk.kind == ReadResult::bad) {
        move_aside(file_, disk.reason);
        write_to = resolve_links(file_);
    }
    if (disk.kind == ReadResult::ok && !cleared_) merged = std::move(disk.data);
    for (const std::string& key : changed_) {
        auto it = data_.find(key);
        if (it == data_.end()) merged.erase(key);
        else merged[key] = *it;
    }
    if (cleared_)
        for (auto it = data_.begin(); it != data_.end(); ++it) merged[it.key()] = *it;

    mode_t mode = 0644;
    struct stat st {};
    if (::stat(write_to.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    // Unique per process and per save: two games never write the same temp file.
    const fs::path tmp = sibling(write_to, ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++temp_counter_));
    const std::string text = merged.dump(2) + "\n";
    int fd = injected(Op::open_temp) ? -1 : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return failed(errno, tmp.string());
    int err = 0;
    for (size_t off = 0; off < text.size() && err == 0;) {
        ssize_t n = injected(Op::write) ? -1 : ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) err = n < 0 ? errno : EIO;
        else off += size_t(n);
    }
    if (err == 0) (void)::fchmod(fd, mode);  // best effort: the umask must not narrow a kept mode
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && (injected(Op::rename) || ::rename(tmp.c_str(), write_to.c_str()) != 0)) err = errno;
    if (err != 0) {
        fs::remove(tmp, ec);
        return failed(err, write_to.string());
    }
    // The rename itself is durable only once the directory is synced.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }

    data_ = std::move(merged);  // the other game's keys are ours to read now
    changed_.clear();
    cleared_ = false;
    dirty_ = false;
    if (problem_ == StoreProblem::not_saved) {
        log::info("settings saved again to " + write_to.string());
        problem_ = StoreProblem::none;
    }
    logged_failures_.clear();
    retry_wait_ = 0;
    next_try_ = 0;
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
