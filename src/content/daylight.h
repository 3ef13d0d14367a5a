#pragma once
// Plain daylight for the small test scenes: a day sky, ambient light and a sun
// with hard shadows shining along `toward`.
#include "engine/core/scene.h"

namespace kel::content {

Object& add_daylight(Scene& s, const char* sun_name, Vec3 toward);

}  // namespace kel::content
