/*
 * Gives scene content a few tiny behaviours and a way to add them by name. The mouse part casts a
 * ray from the main camera each frame and turns the result into calls to virtual hooks, which the
 * subclasses answer with log lines. The name table at the end feeds both the lookup that adds a
 * behaviour and the list of known names.
 */
#include "game/fx/small_scripts.h"

#include <functional>
#include <utility>

#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "engine/input/input.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/world.h"
#include "engine/platform/system.h"
#include "engine/render/camera.h"
#include "game/fx/fps2.h"
#include "game/fx/plane_shadows.h"
#include "game/fx/scrolling_uvs.h"
#include "game/fx/sinus_curve_modifier.h"
#include "game/race/share_link.h"

namespace kel::game {

// Does nothing on an object without a rigid body.
void activa_fisica::activa() {
    if (auto* rb = object().get<RigidBody>()) rb->set_kinematic(false);
}

void puente::entrega() { log::info("toma"); }

// Within a frame the hooks run in the order enter, over, down, drag, up. Without a main camera or
// a physics world the mouse counts as not over the object, but a press already begun can still be
// dragged and released.
void MouseOnObject::update() {
    Camera* cam = Camera::main(scene());
    auto* world = scene().find_service<PhysicsWorld>();
    const Input& in = input();
    bool over = false;
    if (cam && world) {
        auto [origin, dir] = cam->screen_point_to_ray(in.mouse_position());
        RaycastHit hit;
        over = world->ray_cast(origin, dir, hit, cam->far_clip) && hit.object() == &object();
    }
    // over_ still holds the last frame's answer here, so it may only be overwritten after this
    // test.
    if (over && !over_) mouse_enter();
    over_ = over;
    if (over) mouse_over();
    if (over && in.mouse_button_down(MouseButton::left)) {
        pressed_ = true;
        mouse_down();
    }
    // Drag and release ask for pressed_, not over: a press on the object that is let go elsewhere
    // still ends in mouse_up.
    if (pressed_ && in.mouse_button(MouseButton::left)) mouse_drag();
    if (pressed_ && in.mouse_button_up(MouseButton::left)) {
        pressed_ = false;
        mouse_up();
    }
}

void borrar::mouse_up() { log::info("On Mouse Up Event"); }
void borrar::mouse_over() { log::info("On Mouse Over Event"); }
void borrar::mouse_enter() { log::info("On Mouse Enter Event"); }
void borrar::mouse_drag() { log::info("On Mouse Drag Event"); }
void borrar2::mouse_down() { log::info("On Mouse Down Event!!!!!!!!!"); }

std::string test::link() { return share_url(kDefaultShareHost, share_message_query("Kelvora: street racing in the harbour city")); }

void test::start() { system::open_url(link()); }

namespace {

using Adder = Behaviour* (*)(Object&);
// Gives each type a plain function of the same signature, so the table can hold them side by side.
template <class T>
Behaviour* adder(Object& o) {
    return &o.add<T>();
}

const std::vector<std::pair<std::string, Adder>>& table() {
    static const std::vector<std::pair<std::string, Adder>> t = {
        {"PlaneShadows", adder<PlaneShadows>},
        {"ScrollingUVs", adder<ScrollingUVs>},
        {"SinusCurveModifier", adder<SinusCurveModifier>},
        {"fps2", adder<fps2>},
        {"activa_fisica", adder<activa_fisica>},
        {"agua", adder<agua>},
        {"cullo", adder<cullo>},
        {"repro", adder<repro>},
        {"ojos", adder<ojos>},
        {"ojo_CF2", adder<ojo_CF2>},
        {"iphone_detection", adder<iphone_detection>},
        {"borrar", adder<borrar>},
        {"borrar2", adder<borrar2>},
        {"text_pruebas", adder<text_pruebas>},
        {"trelofb", adder<trelofb>},
        {"puente", adder<puente>},
        {"test", adder<test>},
    };
    return t;
}

}  // namespace

// The name must match a table entry exactly, case included; for an unknown one the object is left
// unchanged.
Behaviour* add_fx_behaviour(Object& o, std::string_view type_name) {
    for (const auto& [name, add] : table())
        if (name == type_name) return add(o);
    return nullptr;
}

const std::vector<std::string>& fx_behaviour_names() {
    // Built once from the table, in its order, so a new entry there shows up here by itself.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& e : table()) n.push_back(e.first);
        return n;
    }();
    return names;
}

}  // namespace kel::game
