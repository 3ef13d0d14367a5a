#pragma once
namespace kel::content {
// "boot" and "loading2" until the menu exists: a title screen that starts a free
// drive, a Countdown or a Be-the-First race on the first level.
void register_front_door_scenes();
}  // namespace kel::content
