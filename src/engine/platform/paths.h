#pragma once
// Where the game keeps its files: data (settings, screenshots), state (logs) and
// a cache of what it can always build again; and where it reads its own data from.
#include <filesystem>
#include <string_view>

namespace kel::paths {

// $XDG_DATA_HOME/kelvora, else ~/.local/share/kelvora; an override wins.
std::filesystem::path data_dir();
void set_data_dir(std::filesystem::path dir);
// $XDG_STATE_HOME/kelvora, else ~/.local/state/kelvora.
std::filesystem::path state_dir();
// $XDG_CACHE_HOME/kelvora, else ~/.cache/kelvora: shared by every run, whatever its data dir.
std::filesystem::path cache_dir();

// The file the build writes beside each program it makes: one line naming the
// source tree's assets folder (relative paths count from the marker's folder).
inline constexpr const char* kAssetsMarker = "kelvora-assets";
// The folder of the running program (/proc/self/exe); empty when it cannot be told.
std::filesystem::path exe_dir();
// The game's read-only data for a program in `bin`: the folder its marker names
// when that exists (a build tree), else bin/../share/kelvora (installed); empty
// when neither is there.
std::filesystem::path find_assets_dir(const std::filesystem::path& bin);
// The override (--assets) when set, else find_assets_dir(exe_dir()).
std::filesystem::path assets_dir();
void set_assets_dir(std::filesystem::path dir);  // empty: back to the lookup

// The folder of DejaVuSans.ttf: <assets>/fonts when the fonts come with the game,
// else the first system font folder under the $XDG_DATA_DIRS list `data_dirs`
// (empty: /usr/local/share:/usr/share) that has it; Debian's folder when none does.
std::filesystem::path find_font_dir(const std::filesystem::path& assets, std::string_view data_dirs);
// find_font_dir(assets_dir(), $XDG_DATA_DIRS).
std::filesystem::path font_dir();

}  // namespace kel::paths
