#pragma once
// A small flat track: a straight road north with route points 100 m apart, a loop
// of road nodes beside it, and the race on top. For trying the race without the
// city ("race-track" scene) and for whole-race tests.
#include "engine/core/scene.h"

namespace kel::content {

struct TestTrackShape {
    int levels = 1;
    int points = 4;              // route points of every level…
    int first_level_points = 0;  // …but the first, when not 0
    int road_nodes = 12;
};

void build_test_track(Scene& s, const TestTrackShape& shape = {});
void register_test_track_scene();

}  // namespace kel::content
