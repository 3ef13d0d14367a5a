#pragma once
// A per-process scratch directory on tmpfs when there is one: the readers take
// paths, and a disk round trip per input would cost most of the run.
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kel::fuzz {

inline const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
        auto d = base / ("kel-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    // Gone at a normal exit; a crash leaves it, beside the input that caused it.
    static const struct Remover {
        ~Remover() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remover;
    return dir;
}

// A fresh, empty directory below the scratch one.
inline std::filesystem::path fresh_dir(const char* name) {
    auto d = scratch_dir() / name;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

}  // namespace kel::fuzz
