#pragma once
// Menu buttons and the light-up / dim-down of menu elements and panels. A press
// calls an operation by method name on a target object.
#include <string>
#include <vector>

#include "engine/audio/clip.h"
#include "engine/core/component.h"
#include "engine/core/object.h"

namespace kel {
class ScreenImage;
class ScreenText;
}  // namespace kel

namespace kel::game {

// What a button and a host-list entry share: the image, the target and the guards.
class button_base : public Behaviour {
public:
    Ref<ScreenImage> fireButton;
    Ref<Object> objeto;
    std::string funcion;
    Vec3 orig_scale{1};
    Color orig_color{0.5f, 0.5f, 0.5f, 0.5f};  // the image's colour at start: the feedback's tint
    float orig_alpha = 0.5f;
    bool ejecuta_block = false;
    bool fx_over_block = false;
    bool movil = false;
    ClipPtr click;

    void update() override;
    virtual void fx_over() = 0;
    void press() { start_sequence("ejecuta", ejecuta()); }
    virtual Sequence ejecuta() = 0;

protected:
    void reset_for_start();
};

class botones : public button_base {
    KEL_METHODS(botones)
public:
    int parametro = 0;
    std::string parametro2;

    void start() override;
    void fx_over() override;
    Sequence ejecuta() override;

    static void describe_methods(MethodTable& t);
};

// A host-list entry: the argument is the entry's own label.
class botones_host : public button_base {
    KEL_METHODS(botones_host)
public:
    Ref<ScreenText> parametro;

    void start() override;
    void fx_over() override;
    Sequence ejecuta() override;

    static void describe_methods(MethodTable& t);

private:
    Sequence start_steps();
};

class fx_boton : public Behaviour {
    KEL_METHODS(fx_boton)
public:
    Ref<Object> fondo;
    Ref<Object> texto;
    Ref<Object> texto2;
    bool es_info = false;
    float elcolor = 0;
    float elcalpha = 0;
    float velocidad = 0.01f;

    void start() override;
    void enciende() { start_sequence("enciende", enciende_steps()); }
    void apaga() { start_sequence("apaga", apaga_steps()); }
    void apaga2();
    Sequence enciende_steps();
    Sequence apaga_steps();

    // The background at a grey level of the animation, as every panel shows it.
    static Color plate_color(float grey, float alpha);

    static void describe_methods(MethodTable& t);

private:
    void show(bool on);
    void paint(float grey, float alpha, float text_alpha, float scale);
};

class fx_menu : public Behaviour {
    KEL_METHODS(fx_menu)
public:
    std::vector<Ref<Object>> botones;
    double lastInterval = 0;
    float velocidad = 0.01f;
    int num = 0;
    float elcolor = 0, elcalpha = 0;

    void enciende() { start_sequence("enciende", enciende_steps()); }
    void apaga() { start_sequence("apaga", apaga_steps()); }
    void apaga2();
    void nada() {}
    Sequence enciende_steps();
    Sequence apaga_steps();
    Sequence waitasec(float q);

    static void describe_methods(MethodTable& t);

private:
    Sequence each(bool light);
};

}  // namespace kel::game
