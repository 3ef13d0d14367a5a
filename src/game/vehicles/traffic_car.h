#pragma once
// A civilian traffic car: it follows the road network from node to node.
#include "engine/core/component.h"
#include "game/state/level_data.h"

namespace kel::game {

class ai_simple : public Behaviour {
public:
    Ref<adonde> proximo;  // the road node the car drives to next
};

}  // namespace kel::game
