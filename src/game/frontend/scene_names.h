#pragma once
// The front end's scenes, named once: the content registers them under these
// names and the behaviours load them by these names.
namespace kel::game {

inline constexpr const char* kBootScene = "boot";
inline constexpr const char* kConsentScene = "GDPR";
inline constexpr const char* kMenuScene = "menu";
// Loading screens: before a race, and on the way back to the menu.
inline constexpr const char* kRaceLoadingScene = "trapo";
inline constexpr const char* kMenuLoadingScene = "loading2";
// A loader's target meaning "the city scene of the current time of day".
inline constexpr const char* kCityTarget = "mundo";

}  // namespace kel::game
