#pragma once
// Where the game keeps its files: data (settings, screenshots) and state (logs).
#include <filesystem>

namespace kel::paths {

// $XDG_DATA_HOME/kelvora, else ~/.local/share/kelvora; an override wins.
std::filesystem::path data_dir();
void set_data_dir(std::filesystem::path dir);
// $XDG_STATE_HOME/kelvora, else ~/.local/state/kelvora.
std::filesystem::path state_dir();

}  // namespace kel::paths
