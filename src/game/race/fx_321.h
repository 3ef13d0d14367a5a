#pragma once
// Pops a screen text in (grow, brighten, overshoot, settle) or out (grow, fade,
// hide). Steps wait real time, so the effect also runs while the game is paused.
#include "engine/core/component.h"
#include "engine/core/object.h"

namespace kel {
class ScreenText;
}

namespace kel::game {

class fx_321 : public Behaviour {
    KEL_METHODS(fx_321)
public:
    Ref<Object> texto;
    float velocidad = 0.01f;
    float elcolor = 0;
    float elcalpha = 0;
    Vec3 ori_scale{1};
    double lastInterval = 0;

    void start() override;
    void enciende();  // starts the pop-in
    void apaga();     // starts the pop-out
    Sequence enciende_steps();
    Sequence apaga_steps();
    Sequence waitasec(float q);

    static void describe_methods(MethodTable& t);

private:
    Sequence step(float g, float a);
    Sequence pop(bool in);
    ScreenText* text() const;
    void set_alpha(float a);
    Color shown(float g, float a) const;
    void take_base();
    Color base_color_{1, 1, 1, 1};  // the text's colour as the scene set it
    bool base_taken_ = false;
};

}  // namespace kel::game
