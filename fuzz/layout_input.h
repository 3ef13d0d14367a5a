#pragma once
// Fuzz inputs for the city readers carry several files in one buffer, split at
// form feeds (a byte JSON never needs outside a string).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace kel::fuzz {

inline std::vector<std::string_view> split_files(const uint8_t* data, size_t size, size_t count) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < count) {
        size_t cut = all.find('\f');
        if (cut == std::string_view::npos) break;
        parts.push_back(all.substr(0, cut));
        all.remove_prefix(cut + 1);
    }
    parts.push_back(all);
    parts.resize(count);  // missing files are empty, which the reader must refuse
    return parts;
}

inline void write_file(const std::filesystem::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(text.data(), std::streamsize(text.size()));
}

}  // namespace kel::fuzz
