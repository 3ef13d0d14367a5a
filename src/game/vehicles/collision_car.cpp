/*
 * Adds up crash damage for a car and plays out its consequences. Contacts raise can_coli, move the
 * sparks, dent the body and start apaga_chispas, which turns the total into lost torque, then
 * smoke past 20 and fire past 40. Fire starts secuencia_explosion, a countdown that burns the car,
 * throws the bodies around it and finally makes it whole again with the damage at zero. That
 * sequence is guarded by secuencia_activada, since later hits can ask for it again.
 */
#include "game/vehicles/collision_car.h"

#include <algorithm>
#include <set>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/world.h"
#include "engine/platform/event_stream.h"
#include "engine/render/effects.h"
#include "engine/render/renderer.h"
#include "game/state/shared_state.h"
#include "game/vehicles/body_deformer.h"
#include "game/vehicles/car_controller.h"

namespace kel::game {

namespace {

constexpr float kExplosionRadius = 30;
constexpr float kExplosionPower = 900000;

// Only the car's own colliders with "esque" somewhere in their name take damage; contacts on its
// other colliders are ignored.
bool counts(const Collider* own) { return own && own->object().name.find("esque") != std::string::npos; }

void set_emitting(ParticleSystem* p, bool on) {
    if (!p) return;
    if (on)
        p->play();
    else
        p->stop();
}

void set_rate(ParticleSystem* p, float lo, float hi) {
    if (!p) return;
    p->min_emission = lo;
    p->max_emission = hi;
}

}  // namespace

const char* to_string(collision_car::State s) {
    switch (s) {
    case collision_car::State::whole: return "whole";
    case collision_car::State::smoking: return "smoking";
    case collision_car::State::burning: return "burning";
    case collision_car::State::exploded: return "exploded";
    }
    // Reached only by a value outside the enumerators; the caller still gets a valid string.
    return "whole";
}

PlayerCar_Script* collision_car::car() const { return object().get<PlayerCar_Script>(); }

deformacion_trelo* collision_car::deformer() const { return elbody ? elbody->get<deformacion_trelo>() : nullptr; }

void collision_car::start() { start_sequence("start", start_steps()); }

Sequence collision_car::start_steps() {
    chispas = scene().find("spark");
    co_await wait_seconds(1);
    set_emitting(SlipPrefab.get(), false);
    set_emitting(fuego.get(), false);
    // The undamaged torque is read after the one-second wait; apaga_chispas subtracts from it and
    // the repair restores it.
    if (auto* c = car()) ori_torque = c->EngineTorque;
}

const ClipPtr& collision_car::crash_clip(float s) const {
    // The limits are squared speeds: 400 is 20 and 1225 is 35, while 2000 is a little under 45.
    if (s <= 400) return expSound;
    if (s <= 1225) return expSound2;
    if (s <= 2000) return expSound3;
    return expSound4;
}

void collision_car::play(const ClipPtr& clip, Vec3 at) {
    if (home_static::sound_fx && clip) audio().play_clip_at_point(clip, at);
}

void collision_car::move_sparks(Vec3 to) {
    if (chispas) chispas->set_position(to);
}

void collision_car::dent(Vec3 point, float size) {
    if (auto* d = deformer()) d->NearestVertexTo(point, size);
}

void collision_car::start_apaga_chispas(float wait) { start_sequence("apaga_chispas", apaga_chispas(wait)); }

void collision_car::on_collision_enter(const Collision& c) {
    // Squared relative speed, which saves a root; the threshold of 10 below is a speed of about
    // 3.2.
    const float s = glm::dot(c.relative_velocity, c.relative_velocity);
    for (const ContactPoint& p : c.contacts) {
        if (!counts(p.this_collider)) continue;
        // Added once per counted contact, so a hit with two contacts at s = 1000 adds 0.9 twice,
        // 1.8 in all. Slow touches add their small share too, but make no sparks or sound.
        can_coli += s * 0.0009f;
        if (s > 10) {
            move_sparks(p.point);
            start_apaga_chispas(0.5f);
            play(crash_clip(s), object().position());
        }
        dent(p.point, 0.05f);
    }
}

void collision_car::on_collision_stay(const Collision& c) {
    const float s = glm::dot(c.relative_velocity, c.relative_velocity);
    for (const ContactPoint& p : c.contacts) {
        // com_esque holds the zone handled last, so a steady scrape on one zone acts once instead
        // of on every step.
        if (!counts(p.this_collider) || p.this_collider->object().name == com_esque) continue;
        com_esque = p.this_collider->object().name;
        if (s <= 10) continue;
        // Two zones touching one wall take turns as the new zone every step; one
        // scrape clip at a time keeps that from piling up a clip per step.
        if (game_time() - last_scrape_sound_ >= kScrapeSoundGap) {
            last_scrape_sound_ = game_time();
            play(scrape_clip ? scrape_clip : expSound2, p.point);
        }
        move_sparks(p.point);
        can_coli += 0.00009f;
        dent(p.point, 0.01f);
        start_apaga_chispas(0.2f);
    }
}

// Forgetting the zone lets the next touch on it count as new.
void collision_car::on_collision_exit(const Collision&) { com_esque.clear(); }

void collision_car::set_state(State s) {
    // Repeating the current state sends no event, so listeners see changes only.
    if (s == state_) return;
    state_ = s;
    events::emit("damage", {{"car", object().name}, {"can_coli", can_coli}, {"state", to_string(s)}});
}

Sequence collision_car::apaga_chispas(float waitTime) {
    PlayerCar_Script* c = car();
    if (c) c->EngineTorque = ori_torque - can_coli;
    if (can_coli > 20) {
        set_emitting(SlipPrefab.get(), true);
        // Smoke grows with damage up to a cap: can_coli 21 gives 5 to 10, and from 40 on it stays
        // at 10 to 20.
        int cmax = std::min(20, int(can_coli * 0.5f));
        set_rate(SlipPrefab.get(), float(cmax / 2), float(cmax));
        // Only a whole car becomes smoking, so a hit during the fire does not set the state back.
        if (state_ == State::whole) set_state(State::smoking);
    }
    if (can_coli > 40) {
        // Replaces the torque worked out above, so it has to come after it.
        if (c) c->EngineTorque = 100;
        set_emitting(fuego.get(), true);
        start_sequence("secuencia_explosion", secuencia_explosion());
        set_rate(fuego.get(), 1, 1);
    }
    co_await wait_seconds(waitTime);
    move_sparks(kSparksParked);
}

Sequence collision_car::secuencia_explosion() {
    // Each hit past 40 starts this sequence again; the flag makes the extra runs end at once,
    // until the repair clears it.
    if (secuencia_activada) co_return;
    secuencia_activada = true;
    set_state(State::burning);
    AudioSource* burning = elbody ? elbody->get<AudioSource>() : nullptr;
    if (home_static::sound_fx && burning) burning->play();
    set_emitting(fuego.get(), true);
    // Eighteen waits of 0.8 seconds, about 14.4 seconds in all, while the fire's rate climbs from
    // 2 to 19.
    for (int n = 2; n < 20; ++n) {
        co_await wait_seconds(0.8);
        set_rate(fuego.get(), float(n), float(n));
    }

    // The explosion.
    set_emitting(SlipPrefab.get(), false);
    set_emitting(fuego.get(), false);
    Renderer* body = elbody ? elbody->get<Renderer>() : nullptr;
    if (body && mat_quemado) {
        // The materials must be saved before the swap, because the repair puts this list back.
        // Each slot gets the burnt material, at least one.
        before_burnt_ = body->shared_materials();
        body->set_shared_materials(std::vector<std::shared_ptr<Material>>(std::max<size_t>(1, before_burnt_.size()),
                                                                          mat_quemado));
    }
    Object* wheels = object().find_child("WheelColliders");
    if (wheels) wheels->set_active(false);
    // The car is a root object, so its own position is the centre.
    const Vec3 centre = object().position();
    play(expSound5, centre);
    if (burning) burning->stop();
    PlayerCar_Script* c = car();
    if (c) c->EngineTorque = 0;
    if (auto* engine = object().get<AudioSource>()) engine->stop();
    // Reported before can_coli is cleared below, so the event still carries the damage.
    set_state(State::exploded);
    throw_bodies(centre, kExplosionPower, kExplosionRadius);
    set_emitting(exp1.get(), true);
    set_emitting(exp2.get(), true);
    can_coli = 0;

    co_await wait_seconds(0.1);
    set_emitting(exp1.get(), false);
    set_emitting(exp2.get(), false);
    co_await wait_seconds(5);

    // Whole again.
    body = elbody ? elbody->get<Renderer>() : nullptr;
    if (body && !before_burnt_.empty()) body->set_shared_materials(before_burnt_);
    before_burnt_.clear();
    if (Object* w = object().find_child("WheelColliders")) w->set_active(true);
    if (auto* d = deformer()) d->resetea();
    if (RigidBody* rb = object().get<RigidBody>()) {
        Vec3 com = rb->center_of_mass();
        // Only the height is set; the x and z of the centre of mass keep their values.
        com.y = -1.5f;
        rb->set_center_of_mass(com);
    }
    // Cleared a second time because hits during the five seconds as a wreck add damage again.
    can_coli = 0;
    secuencia_activada = false;
    c = car();
    if (c) c->EngineTorque = ori_torque;
    if (home_static::sound_fx)
        if (auto* engine = object().get<AudioSource>()) engine->play();
    set_state(State::whole);
}

// The car itself, then every body with a collider in reach, each pushed once: a
// body with several colliders would otherwise take the force once per collider.
// A lamp post's collider ("post_col") throws the post it hangs under.
void collision_car::throw_bodies(Vec3 centre, float power, float radius) {
    std::set<RigidBody*> thrown;
    std::vector<Ref<RigidBody>> targets;
    auto take = [&](RigidBody* rb) {
        if (rb && thrown.insert(rb).second) targets.emplace_back(rb);
    };
    RigidBody* own = object().get<RigidBody>();
    // Taken first, so the car is thrown even when there is no physics world to search.
    take(own);
    if (auto* world = scene().find_service<PhysicsWorld>()) {
        for (Collider* col : world->overlap_sphere(centre, radius)) {
            if (col->is_trigger) continue;
            Object& o = col->object();
            if (o.tag == "post_col") {
                Object* p = o.parent();
                Object* post = p ? p->parent() : nullptr;
                take(post ? post->get<RigidBody>() : nullptr);
            } else {
                take(col->attached_body());
            }
        }
    }
    nlohmann::json names = nlohmann::json::array();
    for (auto& ref : targets) {
        // The list holds references, not bare pointers, so a body that is gone or about to be
        // destroyed is skipped.
        RigidBody* rb = ref.get();
        if (!rb || rb->object().destroy_pending()) continue;
        // A standing post may be kinematic, and a kinematic body would not respond to the force.
        rb->set_kinematic(false);
        rb->wake_up();
        rb->add_explosion_force(power, centre, radius);
        if (rb != own) names.push_back(rb->object().name);
    }
    events::emit("explosion",
                 {{"car", object().name}, {"position", {centre.x, centre.y, centre.z}}, {"bodies_thrown", names}});
}

}  // namespace kel::game
