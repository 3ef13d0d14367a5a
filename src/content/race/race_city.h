#pragma once
namespace kel::content {
// "c1dia1" and "c1noche9" as race scenes: the city with the race on top. Call after
// register_city_scenes(), whose showcase versions of these two names they replace.
void register_race_city_scenes();
}  // namespace kel::content
