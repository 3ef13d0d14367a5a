#pragma once
#include "engine/core/object.h"

namespace kel::game {
// Makes a copy of a race car fit to stand on a display (the garage raft): no
// physics, no driving, no engine sound, its wheels left where the template put them.
void hold_display_car(Object& car);
}  // namespace kel::game
