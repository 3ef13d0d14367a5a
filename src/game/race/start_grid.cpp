/*
 * Computes start places without creating cars: the four grid slots around a route's first point,
 * and the road nodes where traffic may appear. The caller places the grid cars first and passes
 * their positions in, so that traffic keeps clear of them.
 */
#include "game/race/start_grid.h"

#include <cmath>
#include <utility>

#include "game/state/level_data.h"

namespace kel::game {

GridSlots be_the_first_grid(Vec3 R, Vec3 F, Vec3 S, std::array<int, 4> pos_hor, int a, int b) {
    GridSlots g;
    g.pos_hor = pos_hor;
    for (int k = 0; k < 4; ++k) {
        float d = k < 2 ? 24.0f : 31.0f;
        g.position[k] = R + d * F + float(pos_hor[k]) * S + Vec3(0, -0.5f, 0);
    }
    std::swap(g.position[a], g.position[b]);
    // The offset must move with its position, because the car's heading is later worked out from
    // it. With a = 0 and b = 3, the player moves from 24 m and -2 to 31 m and 2.
    std::swap(g.pos_hor[a], g.pos_hor[b]);
    return g;
}

std::vector<Object*> traffic_spawn_nodes(const std::vector<Object*>& pfake, int every,
                                         const std::vector<Vec3>& keep_clear) {
    auto on_grid = [&](Object* p) {
        Vec3 at = p->position(), lane(0);
        // Only the first successor defines the lane; a node without one is checked by distance
        // alone.
        if (adonde* node = first_road_node(p); node && !node->target.empty())
            if (adonde* next = first_road_node(node->target[0].get())) lane = next->object().position() - at;
        lane.y = 0;
        const bool has_lane = sqr_magnitude(lane) > 1e-4f;
        if (has_lane) lane = normalized(lane);
        for (Vec3 car : keep_clear) {
            Vec3 rel(car.x - at.x, 0, car.z - at.z);
            if (magnitude(rel) < kGridClearance) return true;
            // `along` is the distance ahead on the lane, and the remainder is the sideways gap. A
            // car 40 m ahead and 2 m aside blocks the node; at 4 m aside it does not.
            float along = glm::dot(rel, lane);
            if (has_lane && along > 0 && along < kGridRunUp && magnitude(rel - lane * along) < kGridLane) return true;
        }
        return false;
    };
    std::vector<Object*> out;
    int k = 0;
    for (Object* p : pfake) {
        if (++k != every) continue;
        k = 0;
        if (p->name != "90" && !on_grid(p)) out.push_back(p);
    }
    return out;
}

}  // namespace kel::game
