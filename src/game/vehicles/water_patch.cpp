/*
 * Swaps the tag of a car collider's object on entry to the trigger and restores it on exit.
 */
#include "game/vehicles/water_patch.h"

#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "engine/physics/collider.h"

namespace kel::game {

void parche_agua::start() { hand_agua = scene().find("agua"); }

void parche_agua::on_trigger_enter(Collider& other) {
    Object& o = other.object();
    log::info("entrando tunel " + o.tag);
    if (o.tag == "col_carro") o.tag = "col_carro2";
}

void parche_agua::on_trigger_exit(Collider& other) {
    Object& o = other.object();
    // Objects without the swapped tag leave unchanged and unlogged.
    if (o.tag != "col_carro2") return;
    o.tag = "col_carro";
    log::info("saliendo tunel " + o.tag);
}

}  // namespace kel::game
