#pragma once
// The race car's sensor: a trigger a little larger than the car, two levels
// below it. What it touches reacts: traffic stops, lamp posts fall and go dark,
// hydrants burst, the tunnel lights follow the car in and out, and water hands
// the car to its recovery ("cayo_al_agua").
#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/render/material.h"

namespace kel::game {

class PlayerCar_Script;

class ojos_car : public Behaviour {
    KEL_METHODS(ojos_car)
public:
    std::shared_ptr<Material> mat_postes;  // given to a post that is knocked loose
    Ref<Object> luces_tunel;
    bool bol_tunel = false;  // inside a tunnel volume

    void awake() override;
    void on_trigger_enter(Collider& other) override;
    void on_trigger_exit(Collider& other) override;
    Sequence apagaHumo();

    static void describe_methods(MethodTable&) {}

private:
    void knock_post(Object& hit);
    PlayerCar_Script* car_script();
};

}  // namespace kel::game
