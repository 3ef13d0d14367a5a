#include "engine/platform/paths.h"

#include <cstdlib>

namespace kel::paths {
namespace fs = std::filesystem;
namespace {
fs::path g_data_override;

fs::path xdg(const char* var, const char* fallback_under_home) {
    if (const char* v = std::getenv(var); v && *v == '/') return fs::path(v) / "kelvora";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / fallback_under_home / "kelvora";
}
}  // namespace

fs::path data_dir() { return g_data_override.empty() ? xdg("XDG_DATA_HOME", ".local/share") : g_data_override; }
void set_data_dir(fs::path dir) { g_data_override = std::move(dir); }
fs::path state_dir() { return xdg("XDG_STATE_HOME", ".local/state"); }
fs::path cache_dir() { return xdg("XDG_CACHE_HOME", ".cache"); }

}  // namespace kel::paths
