#pragma once
// A small flat track: a straight road north with four route points 100 m apart,
// a loop of road nodes beside it, and the race on top. For trying the race
// without the city ("race-track" scene) and for whole-race tests.
#include "engine/core/scene.h"

namespace kel::content {

void build_test_track(Scene& s);
void register_test_track_scene();

}  // namespace kel::content
