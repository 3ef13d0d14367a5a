/*
 * Turns key presses into the messages that other objects already answer: C and R go to the object
 * "Camara", looked up only when one of them is pressed, and P and L to this component's own
 * object.
 */
#include "game/race/race_shortcuts.h"

#include "engine/core/scene.h"
#include "engine/input/input.h"

namespace kel::game {

void race_shortcuts::update() {
    const Input& in = input();
    Object* camera = nullptr;
    if (in.key_down("c") || in.key_down("r")) camera = scene().find("Camara");
    if (camera && in.key_down("c")) camera->send("cam");
    if (camera && in.key_down("r")) camera->send("resetea_player");
    if (in.key_down("p")) object().send("pausa");
    if (in.key_down("l")) object().send("lanza_robocop");
}

}  // namespace kel::game
