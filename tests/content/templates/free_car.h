#pragma once
// A race car from its template on a test road, started the way free drive
// starts it: the start sequence run, settled on its springs, then let go.
#include "engine/input/input.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/wheel_collider.h"
#include "game/state/shared_state.h"
#include "game/vehicles/car_controller.h"
#include "support/world.h"

namespace kel::test {

struct FreeCar {
    Object* car = nullptr;  // the world's builder instantiates it
    game::PlayerCar_Script* ctl = nullptr;
    RigidBody* body = nullptr;

    void start(World& world) {
        game::home_static::reset_to_process_start();
        game::home_static::sound_fx = false;
        input().reset();
        world.run(1.0);
        ctl = car->get<game::PlayerCar_Script>();
        body = car->get<RigidBody>();
        ctl->EsCarrera = false;
        ctl->arranca();
    }
    bool all_wheels_down() const {
        for (auto* w : {ctl->FrontLeftWheel.get(), ctl->FrontRightWheel.get(), ctl->backLeft.get(), ctl->backRight.get()})
            if (!w || !w->is_grounded()) return false;
        return true;
    }
    float speed() const { return magnitude(body->velocity()); }
};

}  // namespace kel::test
