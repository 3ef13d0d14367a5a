#include "game/race/start_grid.h"

#include <utility>

namespace kel::game {

GridSlots be_the_first_grid(Vec3 R, Vec3 F, Vec3 S, std::array<int, 4> pos_hor, int a, int b) {
    GridSlots g;
    g.pos_hor = pos_hor;
    for (int k = 0; k < 4; ++k) {
        float d = k < 2 ? 24.0f : 31.0f;
        g.position[k] = R + d * F + float(pos_hor[k]) * S + Vec3(0, -0.5f, 0);
    }
    std::swap(g.position[a], g.position[b]);
    std::swap(g.pos_hor[a], g.pos_hor[b]);
    return g;
}

std::vector<Object*> traffic_spawn_nodes(const std::vector<Object*>& pfake, int every) {
    std::vector<Object*> out;
    int k = 0;
    for (Object* p : pfake) {
        if (++k != every) continue;
        k = 0;
        if (p->name != "90") out.push_back(p);
    }
    return out;
}

}  // namespace kel::game
