#pragma once
// Level routes and the traffic road network.
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"

namespace kel::game {

// A road node; `target` lists the successor objects, each carrying a node itself
// or in one of its descendants.
class adonde : public Behaviour {
public:
    std::vector<Ref<Object>> target;
};

// The road node on `o` itself, else the first one among its descendants in
// hierarchy order; null when there is none.
adonde* first_road_node(Object* o);

// A level object's route. Ordinary levels keep the route their content sets; the
// object named "zniveles" draws a random route along the road network at start.
class Level_constructor : public Behaviour {
public:
    Ref<adonde> proximo;
    int cuantos = 0;
    std::vector<Ref<Object>> puntos;

    void start() override;
    void build_random_route();
};

}  // namespace kel::game
