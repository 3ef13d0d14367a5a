#pragma once
#include <string>
#include <vector>

#include "app/options.h"

namespace kel::app {

// The scene the game opens at when no --scene is given.
inline constexpr const char* kBootScene = "boot";

// Runs the game as the command line asks; returns the process exit code.
int run(const Options& options);
int main_with_args(const std::vector<std::string>& args);

}  // namespace kel::app
