#pragma once
// Lamp posts and street decoration remember where they stood and go back there
// when the race restarts; a hydrant sprays once when hit.
#include "engine/core/component.h"
#include "engine/core/object.h"

namespace kel::game {

class fx_postes : public Behaviour {
    KEL_METHODS(fx_postes)
public:
    Ref<Object> target_bulbo;
    Ref<Object> target_fx;
    Ref<Object> target_bulbo2;
    Ref<Object> target_fx2;
    Vec3 posi{0};
    Quat roti{1, 0, 0, 0};
    Ref<Object> fuente;
    bool roto = false;

    void awake() override;
    void start() override;
    Sequence restart();
    Sequence hidra();
    void start_restart() { start_sequence("restart", restart()); }
    void start_hidra() { start_sequence("hidra", hidra()); }

    static void describe_methods(MethodTable& t);
};

}  // namespace kel::game
