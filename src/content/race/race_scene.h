#pragma once
// The race added to a city scene: the race controller "zzMain" with its screen,
// cameras, arrow, checkpoint container and skid marks.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/scene.h"
#include "engine/render/material.h"

namespace kel::content {

// What the race controller takes from the city.
struct CityForRace {
    Object* luz_noche = nullptr;
    Object* luz_dia = nullptr;
    Object* bulbo = nullptr;
    std::vector<Object*> niveles;      // the 24 level objects in level order
    std::vector<Object*> prac_inicio;  // free-drive start
    std::shared_ptr<Material> mat_postes;
    std::string luz_postes_abajo = "luz_postes_abajo";  // light-pool template under each lamp
};

// Returns the race controller's object "zzMain".
Object& add_race(Scene& s, const CityForRace& city);

}  // namespace kel::content
