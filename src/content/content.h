#pragma once
// Registers every scene and object template of the game.
namespace kel::content {
void register_all();
}
