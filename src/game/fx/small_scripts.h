#pragma once
// Small behaviours the scene content may place: markers with no operations,
// a switch that lets a body fall, and debug helpers that only write to the log.
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"

namespace kel::game {

// Markers: content places them, nothing reads them.
#define KEL_FX_MARKER(name)                         \
    class name : public Behaviour {                 \
        KEL_METHODS(name)                           \
    public:                                         \
        static void describe_methods(MethodTable&) {} \
    };
KEL_FX_MARKER(agua)
KEL_FX_MARKER(cullo)
KEL_FX_MARKER(repro)
KEL_FX_MARKER(ojos)
KEL_FX_MARKER(ojo_CF2)
KEL_FX_MARKER(iphone_detection)
KEL_FX_MARKER(text_pruebas)
KEL_FX_MARKER(trelofb)
#undef KEL_FX_MARKER

// `activa` lets the object's rigid body fall (no longer kinematic).
class activa_fisica : public Behaviour {
    KEL_METHODS(activa_fisica)
public:
    void activa();
    static void describe_methods(MethodTable& t) { t.add("activa", &activa_fisica::activa); }
};

// `entrega` writes "toma" to the log.
class puente : public Behaviour {
    KEL_METHODS(puente)
public:
    void entrega();
    static void describe_methods(MethodTable& t) { t.add("entrega", &puente::entrega); }
};

// The mouse over this object's colliders, as seen from the main camera: enter,
// over (each frame), press, drag (each frame while held after a press on it) and
// release after such a press. Subclasses say what each writes to the log.
class MouseOnObject : public Behaviour {
public:
    void update() override;

protected:
    virtual void mouse_enter() {}
    virtual void mouse_over() {}
    virtual void mouse_down() {}
    virtual void mouse_drag() {}
    virtual void mouse_up() {}

private:
    bool over_ = false;
    bool pressed_ = false;
};

class borrar : public MouseOnObject {
    KEL_METHODS(borrar)
public:
    static void describe_methods(MethodTable&) {}

protected:
    void mouse_enter() override;
    void mouse_over() override;
    void mouse_drag() override;
    void mouse_up() override;
};

class borrar2 : public borrar {
    KEL_METHODS(borrar2)
public:
    static void describe_methods(MethodTable&) {}

protected:
    void mouse_down() override;
};

// Opens the game's share link in the browser when its scene starts. Placed in no scene.
class test : public Behaviour {
    KEL_METHODS(test)
public:
    void start() override;
    static std::string link();
    static void describe_methods(MethodTable&) {}
};

// Places one of this folder's behaviours on an object by its type name; null
// for a name it does not know.
Behaviour* add_fx_behaviour(Object& o, std::string_view type_name);
const std::vector<std::string>& fx_behaviour_names();

}  // namespace kel::game
