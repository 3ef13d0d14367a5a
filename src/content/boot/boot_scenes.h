#pragma once
namespace kel::content {
// "boot" (the consent decision), "GDPR" (the consent screen) and the loading
// screens "trapo" (to the city) and "loading2" (to the menu).
void register_boot_scenes();
}  // namespace kel::content
