#pragma once
// Checkpoints of the route, passed in order by the player and followed by the
// computer-driven cars, and the guidance arrow that points at the next one.
#include "engine/core/component.h"
#include "engine/core/object.h"

namespace kel::game {

class chekpoint : public Behaviour {
    KEL_METHODS(chekpoint)
public:
    Ref<Object> hand;
    int num = 0;
    Ref<Object> carro;
    Color col{0, 0, 0, 0};
    Ref<Object> flecha_sostenedor;

    void start() override;
    void on_trigger_enter(Collider& other) override;
    Sequence FX_Blue();
    Sequence FX_Red();
    void fin_fx();

    static void describe_methods(MethodTable& t);

private:
    Sequence start_steps();
    Sequence flash(Color c, int times, bool finish);
    void set_tint(Color c);
    void set_renderer(Object* o, bool on);
};

class flecha : public Behaviour {
    KEL_METHODS(flecha)
public:
    Ref<Object> carro;
    bool comienza = false;
    Ref<Object> minimapCamara;
    Ref<Object> tr;
    bool cam1 = true;

    void arranca();
    void foo();
    void foo2();
    void update() override;
    void fixed_update() override;

    static void describe_methods(MethodTable& t);
};

}  // namespace kel::game
