/*
 * Stills a car in place: its bodies turn kinematic and lose gravity, while controllers, wheel
 * aligners, wheel colliders and audio sources are switched off rather than removed, so the object
 * tree keeps its shape.
 */
#include "game/vehicles/display_car.h"

#include "engine/audio/audio.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/wheel_collider.h"
#include "game/vehicles/car_controller.h"
#include "game/vehicles/visual_wheels.h"

namespace kel::game {

void hold_display_car(Object& car) {
    for (RigidBody* rb : car.get_all_in_children<RigidBody>(true)) {
        rb->set_kinematic(true);
        rb->set_use_gravity(false);
    }
    for (auto* c : car.get_all_in_children<CarController>(true)) c->set_enabled(false);
    for (auto* a : car.get_all_in_children<WheelAlignment_Script>(true)) a->set_enabled(false);
    for (auto* w : car.get_all_in_children<WheelCollider>(true)) w->set_enabled(false);
    for (auto* s : car.get_all_in_children<AudioSource>(true)) s->set_enabled(false);
}

}  // namespace kel::game
