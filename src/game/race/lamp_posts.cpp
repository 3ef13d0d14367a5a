/*
 * The pose taken at start is what restart() puts back, freezing a moving body while it does so.
 * The roto flag lets hidra() spray once until a restart of a non-kinematic body clears it.
 */
#include "game/race/lamp_posts.h"

#include "engine/physics/rigid_body.h"
#include "engine/render/effects.h"

namespace kel::game {

void fx_postes::describe_methods(MethodTable& t) {
    t.add("restart", &fx_postes::start_restart);
    t.add("hidra", &fx_postes::start_hidra);
}

void fx_postes::awake() {
    // Every decoration object sits directly under "decoracion", kennels included.
    Object* root = object().root();
    Object* parent = object().parent();
    if (root->name == "decoracion" && parent && parent->name.find("perrero") != std::string::npos)
        object().set_parent(root);
}

void fx_postes::start() {
    posi = object().position();
    roti = object().local_rotation();
}

Sequence fx_postes::restart() {
    RigidBody* rb = object().get<RigidBody>();
    if (rb && !rb->is_kinematic()) {
        roto = false;
        rb->set_velocity({1, 0, 0});
        rb->set_angular_velocity({0, 0, 0});
        // The body is held kinematic for 0.1 s, with its velocities already replaced, so physics
        // does not move it while it is put back.
        rb->set_kinematic(true);
        co_await wait_seconds(0.1);
        object().set_position(posi);
        object().set_local_rotation(roti);
        // The body is looked up again because it may have gone during the wait.
        if (RigidBody* b = object().get<RigidBody>()) b->set_kinematic(false);
    }
    object().set_position(posi);
    object().set_local_rotation(roti);
    // Outside "decoracion" the body ends kinematic, so it stands fixed; decoration is left free to
    // be knocked over.
    if (object().root()->name != "decoracion")
        if (RigidBody* b = object().get<RigidBody>()) b->set_kinematic(true);
}

Sequence fx_postes::hidra() {
    if (roto) co_return;
    // Set before the wait, so a second hit during the five seconds returns at once.
    roto = true;
    ParticleSystem* fountain = fuente ? fuente->get<ParticleSystem>() : nullptr;
    if (fuente) fuente->set_position(object().position());
    if (fountain) fountain->play();
    co_await wait_seconds(5);
    if (fuente)
        if (auto* f = fuente->get<ParticleSystem>()) f->stop();
}

}  // namespace kel::game
