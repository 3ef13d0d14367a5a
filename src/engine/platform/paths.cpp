/*
 * Works out folders from environment variables, the running program's location and two overrides.
 * The user folders come from xdg() and are not created here. The assets folder is looked up from
 * the program's own folder, through a marker file first and the install layout second, and
 * font_dir() builds on that result before it tries the system's font folders.
 */
#include "engine/platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

// The data folder as seen from the program's folder once installed; the build
// sets it from its install layout.
#ifndef KEL_DATA_FROM_BIN
#define KEL_DATA_FROM_BIN "../share/kelvora"
#endif

namespace kel::paths {
namespace fs = std::filesystem;
namespace {
fs::path g_data_override;
std::mutex g_assets_mutex;
fs::path g_assets_override;

fs::path xdg(const char* var, const char* fallback_under_home) {
    // A relative or empty value counts as unset.
    if (const char* v = std::getenv(var); v && *v == '/') return fs::path(v) / "kelvora";
    const char* home = std::getenv("HOME");
    // Without a HOME the result is relative to the working directory, such as ./.cache/kelvora.
    return fs::path(home && *home ? home : ".") / fallback_under_home / "kelvora";
}

bool is_dir(const fs::path& p) {
    // With an error code, a path that cannot be examined reads as false instead of throwing.
    std::error_code ec;
    return fs::is_directory(p, ec);
}
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}
}  // namespace

fs::path data_dir() { return g_data_override.empty() ? xdg("XDG_DATA_HOME", ".local/share") : g_data_override; }
void set_data_dir(fs::path dir) { g_data_override = std::move(dir); }
fs::path state_dir() { return xdg("XDG_STATE_HOME", ".local/state"); }
fs::path cache_dir() { return xdg("XDG_CACHE_HOME", ".cache"); }

fs::path exe_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

fs::path find_assets_dir(const fs::path& bin) {
    if (bin.empty()) return {};
    if (std::ifstream marker(bin / kAssetsMarker); marker) {
        std::string line;
        std::getline(marker, line);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        // A marker whose tree has gone (moved, deleted) does not hide an installed copy.
        if (!line.empty()) {
            // With bin /b/out, the line "../assets" gives /b/out/../assets, normalised to
            // /b/assets.
            fs::path tree = bin / line;  // an absolute line replaces bin
            if (is_dir(tree)) return tree.lexically_normal();
        }
    }
    fs::path installed = (bin / KEL_DATA_FROM_BIN).lexically_normal();
    return is_dir(installed) ? installed : fs::path();
}

fs::path assets_dir() {
    {
        std::lock_guard lock(g_assets_mutex);
        if (!g_assets_override.empty()) return g_assets_override;
    }
    // Looked up once, on the first call without an override; clearing an override later brings
    // back this same result, even if the disk has changed.
    static const fs::path found = find_assets_dir(exe_dir());
    return found;
}

void set_assets_dir(fs::path dir) {
    std::lock_guard lock(g_assets_mutex);
    g_assets_override = std::move(dir);
}

fs::path find_font_dir(const fs::path& assets, std::string_view data_dirs) {
    constexpr const char* kFile = "DejaVuSans.ttf";
    if (!assets.empty() && is_file(assets / "fonts" / kFile)) return assets / "fonts";
    if (data_dirs.empty()) data_dirs = "/usr/local/share:/usr/share";
    // Where the distributions put the DejaVu family.
    constexpr const char* kUnder[] = {"fonts/truetype/dejavu", "fonts/dejavu-sans-fonts", "fonts/dejavu",
                                      "fonts/TTF", "fonts/truetype/ttf-dejavu"};
    while (!data_dirs.empty()) {
        size_t colon = data_dirs.find(':');
        // With no colon left, find() gives npos and substr takes the whole rest. "/a::/b" yields
        // "/a", an empty entry that is skipped, then "/b".
        std::string_view dir = data_dirs.substr(0, colon);
        data_dirs = colon == std::string_view::npos ? std::string_view() : data_dirs.substr(colon + 1);
        if (dir.empty() || dir.front() != '/') continue;  // relative entries are not valid there
        for (const char* under : kUnder)
            if (fs::path p = fs::path(dir) / under; is_file(p / kFile)) return p;
    }
    // Returned without a check, so the font may not be there when the caller opens it.
    return "/usr/share/fonts/truetype/dejavu";
}

fs::path font_dir() {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    return find_font_dir(assets_dir(), dirs ? dirs : "");
}

}  // namespace kel::paths
