#pragma once
// Where the game keeps its files: data (settings, screenshots), state (logs) and
// a cache of what it can always build again.
#include <filesystem>

namespace kel::paths {

// $XDG_DATA_HOME/kelvora, else ~/.local/share/kelvora; an override wins.
std::filesystem::path data_dir();
void set_data_dir(std::filesystem::path dir);
// $XDG_STATE_HOME/kelvora, else ~/.local/state/kelvora.
std::filesystem::path state_dir();
// $XDG_CACHE_HOME/kelvora, else ~/.cache/kelvora: shared by every run, whatever its data dir.
std::filesystem::path cache_dir();

}  // namespace kel::paths
