#pragma once
// A volume under the harbour where car colliders are relabelled while they pass
// ("col_carro" becomes "col_carro2" and back).
#include "engine/core/component.h"
#include "engine/core/object.h"

namespace kel::game {

class parche_agua : public Behaviour {
    KEL_METHODS(parche_agua)
public:
    Ref<Object> hand_agua;

    void start() override;
    void on_trigger_enter(Collider& other) override;
    void on_trigger_exit(Collider& other) override;

    static void describe_methods(MethodTable&) {}
};

}  // namespace kel::game
