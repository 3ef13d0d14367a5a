/*
 * Registers a "boot" scene that logs the registered scene names when it starts.
 */
#pragma once
namespace kel::content {
void register_boot_scene();
}
