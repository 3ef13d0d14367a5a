/*
 * Drives a car from road node to road node in the fixed step: two timers space out the ray casts,
 * and between them the car steers, moves and spins its wheels. `apaga` is the switch the rest
 * turns on: parate() sets it, and reinicia() holds it for 2.4 s before clearing it. Waits live in
 * named sequences begun through launch(), so a stop or restart asked of an inactive car does not
 * begin. `rcHit` and `newRot` are scratch shared by the ground check, the restart and the shadow;
 * each fills them before reading.
 */
#include "game/vehicles/traffic_car.h"

#include <cmath>
#include <string>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/core/scene.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/render/renderer.h"
#include "game/state/shared_state.h"

namespace kel::game {

namespace {
constexpr uint32_t kGroundMask = 1u << 11;
constexpr uint32_t kLookAheadMask = (1u << 10) | (1u << 14);  // vehicles, street obstacles
constexpr float kLookAhead = 15;
constexpr float kBackOffReach = 2;
constexpr float kGroundReach = 10;
constexpr float kNodeReachedSq = 50;  // about 7 m
constexpr float kSteerFraction = 0.02f;
const Vec3 kOutOfSight{5550, -5550.15f, -5550};

// Sequences are cut when culling switches the car off; starting one on an
// inactive object would only log.
void launch(ai_simple& b, const char* name, Sequence s) {
    if (b.object().active()) b.start_sequence(name, std::move(s));
}
}  // namespace

void ai_simple::describe_methods(MethodTable& t) {
    t.add("Sombra", &ai_simple::Sombra);
    t.add("reinicia", &ai_simple::reinicia);
    t.add("parate", &ai_simple::parate);
    t.add("retrocede", &ai_simple::retrocede);
    t.add("resetea", &ai_simple::resetea);
    t.add("cambio_de_luces", &ai_simple::cambio_de_luces);
    t.add("apaga_mosca", &ai_simple::apaga_mosca);
    t.add("aparece", &ai_simple::aparece);
    t.add("desaparece", &ai_simple::desaparece);
    t.add("sacude", &ai_simple::sacude);
    t.add("parate2", &ai_simple::parate2);
}

// Either of these can be null, and the callers here test for it: a car without a body is moved by
// its position, and one without a physics world casts no rays.
RigidBody* ai_simple::body() const { return object().get<RigidBody>(); }
PhysicsWorld* ai_simple::physics() const { return scene().find_service<PhysicsWorld>(); }

// An index past the array or an empty slot is ignored, so a car may carry fewer lamps.
void ai_simple::set_light(size_t i, bool on) {
    if (i < luces.size() && luces[i]) luces[i]->set_active(on);
}

// Forward along a road surface with this normal; zero when the car stands across it.
Vec3 ai_simple::along_road(Vec3 normal) const { return normalized(glm::cross(object().right(), normal)); }

void ai_simple::set_kinematic(bool on) {
    if (RigidBody* rb = body()) rb->set_kinematic(on);
}

void ai_simple::play_at_car(const ClipPtr& clip) {
    if (clip) audio().play_clip_at_point(clip, object().position());
}

void ai_simple::awake() {
    if (home_static::denoche) return;
    for (size_t i = 0; i < luces.size(); ++i) set_light(i, false);
}

void ai_simple::start() { launch(*this, "start", start_steps()); }

Sequence ai_simple::start_steps() {
    // A low centre of mass keeps the loose car upright when it is pushed.
    if (RigidBody* rb = body()) {
        Vec3 com = rb->center_of_mass();
        com.y = -1.5f;
        rb->set_center_of_mass(com);
    }
    // resetea() returns the car here, so the place is taken before the car can drive.
    origen = object().position();
    reinicia();
    // The shadow and engine sound come in at 1.2 s, while the restart still holds the car until
    // 2.4 s.
    co_await wait_seconds(1.2);
    Sombra();
    if (home_static::sound_fx)
        if (auto* a = object().get<AudioSource>()) a->play();
}

// Back from the race's culling: the sequences that were running are gone.
void ai_simple::on_enable() {
    if (!started()) return;
    if (home_static::sound_fx)
        if (auto* a = object().get<AudioSource>(); a && !a->is_playing()) a->play();
    // A stop whose restart was cut would otherwise wait until somebody looks.
    if (apaga && !sequence_running("reinicia")) reinicia();
}

void ai_simple::fixed_update() {
    const double now = kel::clock().game_time;
    if (apaga) {
        Sombra();
        // Lets the ground timer catch up during a stop, one period a step, so that fewer overdue
        // checks are left for the restart.
        if (now > nextActionTime) nextActionTime += period;
        return;
    }
    PhysicsWorld* world = physics();
    const float dt = fixed_delta_time();

    if (now > nextActionTime2) {
        // The due time grows from its old value and stands still during a stop. After a 3 s stop,
        // up to about six look-aheads run on successive steps before the 0.5 s pace returns.
        nextActionTime2 += period2;
        Sombra();
        Vec3 from = object().position() - object().up() * 0.4f;
        if (world && world->ray_cast(from, object().forward(), kLookAhead, kLookAheadMask)) {
            cambio_de_luces();
            // There is no return after this: `apaga` is tested only at the top, so the rest of
            // this step still runs.
            parate();
        }
    }
    if (now > nextActionTime) {
        nextActionTime += period;
        ground_and_node_check(world, dt);
    }
    steer();

    // At speed 10 and a step of 0.02 s this is 0.2 m; a negative speed moves the car backwards
    // without turning it.
    Vec3 to = object().position() + object().forward() * (float(velocidad) * dt);
    if (RigidBody* rb = body())
        rb->move_position(to);
    else
        object().set_position(to);

    // The wheels turn by the same angle every step at one speed.
    if (!spin_valid_ || spin_speed_ != velocidad) {
        spin_ = euler(Vec3(4.0f * float(velocidad), 0, 0));
        spin_speed_ = velocidad;
        spin_valid_ = true;
    }
    for (const Ref<Object>* w : {&rueda1, &rueda2, &rueda3, &rueda4})
        if (Object* o = w->get()) o->set_rotation(o->rotation() * spin_);
}

void ai_simple::ground_and_node_check(PhysicsWorld* world, float dt) {
    if (activa_mosca && world && world->ray_cast(object().position(), object().forward(), kBackOffReach))
        retrocede();

    float d = 0;
    if (world && world->ray_cast(object().position(), -axis::up, rcHit, kGroundReach, kGroundMask)) {
        d = rcHit.distance;
        // An unchanged distance is taken to mean an unchanged slope, which spares a car on level
        // road the realignment.
        if (d != actual_distance) {
            actual_distance = d;
            Vec3 road = along_road(rcHit.normal);
            if (sqr_magnitude(road) > 0) {
                newRot = look_rotation(road, axis::up);
                // The weight is speed × step: 10 × 0.02 turns the car a fifth of the way to the
                // slope. A negative speed clamps to 0 and leaves the rotation alone.
                object().set_rotation(slerp(object().rotation(), newRot, clamp01(float(velocidad) * dt)));
            }
        }
    } else {
        resetea();
    }

    Vec3 p = object().local_position();
    // `p.y - d` is the road's height below the car: at 5 with the road 1.1 below, that is 3.9, and
    // the car is set to 4.8 for a ride height of 0.9. The distance is in world units, so the
    // parent must not be scaled or tilted.
    p.y = altura + (p.y - d);
    object().set_local_position(p);

    advance_node();
}

void ai_simple::advance_node() {
    if (!proximo || sqr_magnitude(object().position() - proximo->object().position()) >= kNodeReachedSq) return;
    // Successors without a road node are content errors; skip them and take another.
    std::vector<Ref<Object>> choices = proximo->target;
    // Draws from a copy, so dropping a bad successor leaves the node's own list whole; each failed
    // draw shortens the copy, so the loop ends.
    while (!choices.empty()) {
        size_t pick = size_t(random::range(0, int(choices.size())));
        if (adonde* next = first_road_node(choices[pick].get())) {
            proximo = next;
            return;
        }
        Object* bad = choices[pick].get();
        log::error("traffic car '" + object().name + "': road node '" + proximo->object().name + "' has a successor " +
                   (bad ? "'" + bad->name + "'" : std::string("that no longer exists")) + " without a road node");
        choices.erase(choices.begin() + long(pick));
    }
    // A dead end: drive on straight; if the road runs out the car goes back to its start.
    if (!dead_end_logged_)
        log::error("traffic car '" + object().name + "': road node '" + proximo->object().name +
                   "' leads nowhere; the car drives on without a target");
    dead_end_logged_ = true;
    // With no node, steer() and advance_node() return at once, and the car keeps its heading.
    proximo = nullptr;
}

void ai_simple::steer() {
    if (!proximo) return;
    Vec3 to = proximo->object().position() - object().position();
    // A zero vector has no direction to build a rotation from.
    if (sqr_magnitude(to) == 0) return;
    newRot = look_rotation(to, axis::up);
    // Yaw only: pitch and roll follow the road.
    Vec3 e = object().euler_angles();
    // Closes 2% of the remaining gap each step: a gap of 50 shrinks by 1, then by 0.98. The turn
    // rate therefore depends on the step length, not on the car's speed.
    float yaw = lerp_angle(e.y, to_euler(newRot).y, kSteerFraction);
    object().set_rotation(euler(e.x, yaw, e.z));
}

void ai_simple::Sombra() {
    if (!sombra) return;
    PhysicsWorld* world = physics();
    if (!world) return;
    const Vec3 from = object().position();
    GroundBelow& g = shadow_ground_;
    // A match skips only the ray. The shadow is still posed below, because the car can turn
    // without moving.
    if (g.world != world || g.from != from) {
        g.world = world;
        g.from = from;
        g.hit = world->ray_cast(from, -axis::up, g.at, kUnlimited, kGroundMask);
    }
    // With no ground below, the shadow stays where it was last put.
    if (!g.hit) return;
    rcHit = g.at;
    dirForward = along_road(rcHit.normal);
    if (sqr_magnitude(dirForward) > 0) {
        newRot = look_rotation(dirForward, rcHit.normal);
        Vec3 e = to_euler(newRot);
        // Pitch and roll come from the road, the heading from the car.
        sombra->set_rotation(euler(e.x, object().euler_angles().y, e.z));
        // The 1 cm lift keeps the shadow from flickering against the road surface.
        sombra->set_position(rcHit.point + Vec3(0, 0.01f, 0));
    } else {
        // A car lying on its side has no forward direction along the road, so its shadow is put
        // away.
        sombra->set_position(kOutOfSight);
    }
}

void ai_simple::reinicia() { launch(*this, "reinicia", reinicia_steps()); }

Sequence ai_simple::reinicia_steps() {
    apaga = true;
    set_kinematic(true);
    if (PhysicsWorld* world = physics();
        world && world->ray_cast(object().position(), -axis::up, rcHit, kUnlimited, kGroundMask)) {
        actual_distance = rcHit.distance;
        Vec3 road = along_road(rcHit.normal);
        if (sqr_magnitude(road) > 0) object().set_rotation(look_rotation(road, axis::up));
    }
    if (primera_vez) {
        // This replaces the road-aligned rotation set just above, so it has to come after it.
        if (proximo) object().look_at(proximo->object().position());
        primera_vez = false;
    } else {
        activa_mosca = true;
        // The 5 s count from here and 2.4 s of them pass standing, so backing off is possible for
        // roughly the first 2.6 s of driving.
        apaga_mosca();
    }
    co_await wait_seconds(0.4);
    Sombra();
    co_await wait_seconds(2);
    apaga = false;
}

void ai_simple::apaga_mosca() { launch(*this, "apaga_mosca", apaga_mosca_steps()); }

Sequence ai_simple::apaga_mosca_steps() {
    co_await wait_seconds(5);
    activa_mosca = false;
}

void ai_simple::parate() { launch(*this, "parate", parate_steps()); }

Sequence ai_simple::parate_steps() {
    set_light(0, true);
    set_light(1, true);
    activo = false;
    set_kinematic(false);  // loose: it can be pushed while it stands
    apaga = true;
    // The random part spreads the restarts. A draw of 0.5 waits 4.5 s, and the restart adds 2.4 s
    // before the car drives.
    co_await wait_seconds(3.0 + 3.0 * random::value());
    Sombra();
    // reinicia() is what clears `apaga` again; this sequence never does so itself.
    if (object().active()) reinicia();
    if (velocidad < 0) {
        co_await wait_seconds(0.4);
        retrocede();
        velocidad = 10;
    }
    if (!home_static::denoche) {
        set_light(0, false);
        set_light(1, false);
    }
}

void ai_simple::retrocede() {
    // Tested first because parate() would launch nothing on an inactive object, and the speed
    // would change sign without a stop.
    if (!object().active()) return;
    parate();
    velocidad = -velocidad;
}

void ai_simple::resetea() {
    apaga = true;
    set_kinematic(true);
    // The move comes before reinicia(), whose ground ray starts from the car's position.
    object().set_position(origen);
    reinicia();
    Sombra();
}

void ai_simple::cambio_de_luces() { launch(*this, "cambio_de_luces", cambio_de_luces_steps()); }

// Flashes lamps 2 and 3 twice, 0.1 s on and 0.1 s apart, and by night leaves them lit.
Sequence ai_simple::cambio_de_luces_steps() {
    if (home_static::sound_fx) play_at_car(bocina);
    set_light(2, true);
    set_light(3, true);
    co_await wait_seconds(0.1);
    set_light(2, false);
    set_light(3, false);
    co_await wait_seconds(0.1);
    set_light(2, true);
    set_light(3, true);
    co_await wait_seconds(0.1);
    set_light(2, false);
    set_light(3, false);
    if (home_static::denoche) {
        set_light(2, true);
        set_light(3, true);
    }
}

void ai_simple::on_became_visible() {
    // Coming into view ends a stop at once. Sequences already waiting are not cancelled here, so a
    // pending stop can still restart the car later.
    set_kinematic(true);
    apaga = false;
}

void ai_simple::on_became_invisible() { launch(*this, "invisible", invisible_steps()); }

Sequence ai_simple::invisible_steps() {
    co_await wait_seconds(5);
    Sombra();
    auto* r = object().get<Renderer>();
    // Looks again after the 5 s, so a car back in view keeps driving; one without a renderer
    // counts as unseen.
    if (r && r->is_visible()) co_return;
    set_kinematic(false);
    apaga = true;
}

void ai_simple::on_collision_enter(const Collision&) {
    if (home_static::sound_fx) {
        play_at_car(expSound);
        play_at_car(bocina);
    }
    if (activo) parate();
}

void ai_simple::on_collision_exit(const Collision&) { Sombra(); }

// Switches drawing only; physics and driving go on while the car is hidden.
void ai_simple::set_renderers(bool on) {
    if (auto* r = object().get<Renderer>()) r->set_enabled(on);
    Ref<Object> parts[5] = {sombra, rueda1, rueda2, rueda3, rueda4};
    for (auto& p : parts)
        if (p)
            if (auto* r = p->get<Renderer>()) r->set_enabled(on);
}

void ai_simple::aparece() { set_renderers(true); }
void ai_simple::desaparece() { set_renderers(false); }

void ai_simple::sacude() { launch(*this, "sacude", sacude_steps()); }

Sequence ai_simple::sacude_steps() {
    // Frees the body for a very short wait so that physics can act on it, then takes it back and
    // fits the shadow to the result.
    set_kinematic(false);
    co_await wait_seconds(0.001);
    set_kinematic(true);
    Sombra();
}

void ai_simple::parate2() { launch(*this, "parate2", parate2_steps()); }

// A lighter stop than parate(): it leaves lamps and body alone and clears `apaga` itself, without
// the realignment of a restart.
Sequence ai_simple::parate2_steps() {
    log::info("parate 2");
    apaga = true;
    co_await wait_seconds(3.0 * random::value());
    apaga = false;
    Sombra();
}

}  // namespace kel::game
