#pragma once
// Where the cars of a race start and where the traffic is spawned.
#include <array>
#include <vector>

#include "engine/core/object.h"

namespace kel::game {

struct GridSlots {
    std::array<Vec3, 4> position{};
    std::array<int, 4> pos_hor{};  // lateral offset in metres of each slot
};

// Be the First: two rows of two cars behind the route's first point (R, forward F,
// right S), 24 m and 31 m back along F; then slots a and b trade places, so the
// player (always slot 0) may end up anywhere on the grid.
GridSlots be_the_first_grid(Vec3 R, Vec3 F, Vec3 S, std::array<int, 4> pos_hor, int a, int b);

// Countdown starts 30 m from the route start along its forward axis.
inline Vec3 countdown_start(Vec3 R, Vec3 F) { return R + 30.0f * F + Vec3(0, -0.5f, 0); }

// Every `every`-th transform of the road network, counted over the whole hierarchy
// in order; nodes named "90" get no car but still count, and so do nodes where a
// traffic car would stand on the grid (`keep_clear`, the cars already placed) or
// run into it before the start: within `kGridClearance` of a grid car, or up to
// `kGridRunUp` behind one along a lane that passes within `kGridLane` of it. A
// traffic car in view drives at once, some 50 m before "go", and its look-ahead
// only sees what is straight ahead, so one grazing a standing car stops inside it.
constexpr float kGridClearance = 10.0f;
constexpr float kGridRunUp = 70.0f;
constexpr float kGridLane = 3.0f;
std::vector<Object*> traffic_spawn_nodes(const std::vector<Object*>& pfake, int every,
                                         const std::vector<Vec3>& keep_clear = {});
inline int traffic_spacing(int tipo_juego) { return tipo_juego == 2 ? 15 : 5; }

// The minimap sits at 0.8 of the screen width on 4:3 and moves right on wider screens.
inline float minimap_viewport_x(int screen_w, int screen_h) {
    return (float(screen_w) / float(screen_h) - 1.3333f) / 10.0f + 0.8f;
}

}  // namespace kel::game
