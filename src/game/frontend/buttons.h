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

class botones : public Behaviour {
    KEL_METHODS(botones)
public:
    Ref<ScreenImage> fireButton;
    Ref<Object> objeto;
    int parametro = 0;
    std::string parametro2;
    std::string funcion;
    Vec3 orig_scale{1};
    float orig_alpha = 0.5f;
    bool ejecuta_block = false;
    bool fx_over_block = false;
    bool movil = false;
    ClipPtr click;

    void start() override;
    void update() override;
    void fx_over();
    Sequence ejecuta();
    void press() { start_sequence("ejecuta", ejecuta()); }

    static void describe_methods(MethodTable& t);

private:
    bool hits(Vec2 p) const;
};

// A host-list entry: the argument is the entry's own label.
class botones_host : public Behaviour {
    KEL_METHODS(botones_host)
public:
    Ref<ScreenImage> fireButton;
    Ref<Object> objeto;
    Ref<ScreenText> parametro;
    std::string funcion;
    Vec3 orig_scale{1};
    float orig_alpha = 0.5f;
    bool ejecuta_block = false;
    bool fx_over_block = false;
    bool movil = false;
    ClipPtr click;

    void start() override;
    void update() override;
    void fx_over();
    Sequence ejecuta();
    void press() { start_sequence("ejecuta", ejecuta()); }

    static void describe_methods(MethodTable& t);

private:
    Sequence start_steps();
    bool hits(Vec2 p) const;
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

    static void describe_methods(MethodTable& t);

private:
    void show(bool on);
    void paint(Color background, Color text, float scale);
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
