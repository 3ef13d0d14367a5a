/*
 * Finds road nodes and draws the random route. Starting from `proximo`, each step picks one of the
 * current node's successors, adds it to `puntos` and continues from there, until `cuantos` points
 * exist or the road ends. Levels with another name keep their own points.
 */
#include "game/state/level_data.h"

#include "engine/core/log.h"
#include "engine/core/random.h"

namespace kel::game {

adonde* first_road_node(Object* o) { return o ? o->get_in_children<adonde>() : nullptr; }

void Level_constructor::start() {
    if (object().name == "zniveles") build_random_route();
}

void Level_constructor::build_random_route() {
    puntos.clear();
    if (!proximo) {
        log::error("zniveles: no first road node; the random route is empty");
        return;
    }
    // The first node is always included, so even a `cuantos` of 0 gives one point.
    puntos.push_back(proximo->object().ref());
    for (int i = 1; i < cuantos; ++i) {
        // This is a copy, so striking out a bad successor leaves the road network itself
        // unchanged.
        std::vector<Ref<Object>> choices = proximo->target;
        adonde* next = nullptr;
        // A successor without a road node is a content fault: log it and draw again.
        while (!choices.empty() && !next) {
            size_t pick = size_t(random::range(0, int(choices.size())));
            next = first_road_node(choices[pick].get());
            if (!next) {
                Object* bad = choices[pick].get();
                log::error("road node '" + proximo->object().name + "' has a successor " +
                           (bad ? "'" + bad->name + "'" : std::string("that no longer exists")) +
                           " without a road node; skipped");
                choices.erase(choices.begin() + long(pick));
            }
        }
        if (!next) {
            log::error("road node '" + proximo->object().name + "' leads nowhere; the random route ends at " +
                       std::to_string(puntos.size()) + " points");
            return;
        }
        // The member itself moves along, so it ends on the last node of the route, and another
        // call would begin there.
        proximo = next;
        puntos.push_back(next->object().ref());
    }
}

}  // namespace kel::game
