#pragma once
// A civilian traffic car: it follows the road network from node to node at a
// fixed height over the road, honks and stops for what stands in its way, and
// restarts by itself. Steering and motion are kinematic; the ray casts run on
// two slow timers rather than every physics step.
#include <array>

#include "engine/audio/clip.h"
#include "engine/core/component.h"
#include "engine/physics/world.h"
#include "game/state/level_data.h"

namespace kel {
class RigidBody;
}

namespace kel::game {

class ai_simple : public Behaviour {
    KEL_METHODS(ai_simple)
public:
    ClipPtr expSound;     // crash, on every collision
    ClipPtr bocina;       // horn
    Ref<adonde> proximo;  // the road node the car drives to next
    Ref<Object> rueda1, rueda2, rueda3, rueda4;
    int velocidad = 10;   // m/s along the car's forward axis; negative while backing off
    Ref<Object> sombra;
    // 0, 1 on while stopped; 2, 3 flash with the horn; all off at creation by day.
    std::array<Ref<Object>, 5> luces;
    RaycastHit rcHit;
    float altura = 0.9f;  // ride height over the road
    float actual_distance = 0;
    bool apaga = true;    // stopped: the car does not drive
    double nextActionTime = 0;   // ground-and-node check
    double nextActionTime2 = 0;  // look-ahead
    float period = 0.06f;
    float period2 = 0.5f;
    Quat newRot{1, 0, 0, 0};
    Vec3 origen{0};       // where it goes back to when it loses the road
    bool activo = true;   // until the first stop a collision stops the car
    Vec3 dirForward{0};
    bool primera_vez = true;
    bool activa_mosca = false;  // for 5 s after a restart: back off from what is 2 m ahead

    // Operations, callable by name.
    void Sombra();
    void reinicia();
    void parate();
    void retrocede();
    void resetea();
    void cambio_de_luces();
    void apaga_mosca();
    void aparece();
    void desaparece();
    void sacude();
    void parate2();

    static void describe_methods(MethodTable& t);

    void awake() override;
    void start() override;
    void fixed_update() override;
    void on_enable() override;
    void on_became_visible() override;
    void on_became_invisible() override;
    void on_collision_enter(const Collision& c) override;
    void on_collision_exit(const Collision& c) override;

private:
    Sequence start_steps();
    Sequence reinicia_steps();
    Sequence parate_steps();
    Sequence cambio_de_luces_steps();
    Sequence apaga_mosca_steps();
    Sequence invisible_steps();
    Sequence sacude_steps();
    Sequence parate2_steps();

    void ground_and_node_check(PhysicsWorld* world, float dt);
    void advance_node();
    void steer();
    void set_light(size_t i, bool on);
    void set_kinematic(bool on);
    Vec3 along_road(Vec3 normal) const;
    void set_renderers(bool on);
    void play_at_car(const ClipPtr& clip);
    RigidBody* body() const;
    PhysicsWorld* physics() const;

    bool dead_end_logged_ = false;
    // The shadow's ray down from where the car last stood: the ground does not
    // move, so a car standing still (most of them, most of the time) asks once.
    struct GroundBelow {
        const PhysicsWorld* world = nullptr;
        Vec3 from{0};
        bool hit = false;
        RaycastHit at;
    };
    GroundBelow shadow_ground_;
    // A wheel's turn a step at `spin_speed_` (what rotating by its angles would build each time).
    Quat spin_{1, 0, 0, 0};
    int spin_speed_ = 0;
    bool spin_valid_ = false;
};

}  // namespace kel::game
