#pragma once
// The menu scene "menu": the world, its screen and the controller `home`.
namespace kel::content {
void register_menu_scene();
}
