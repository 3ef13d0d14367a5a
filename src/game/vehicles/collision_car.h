#pragma once
// What an impact does to a race car: sparks at the contact, a crash sound by
// how hard it was, a dent, damage that costs engine torque, smoke, then fire,
// an explosion that throws everything near, and a whole car again 5.1 s later.
// Only contacts on the car's own colliders named with "esque" count.
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/clip.h"
#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/render/material.h"

namespace kel {
class ParticleSystem;
class RigidBody;
struct ContactPoint;
}  // namespace kel

namespace kel::game {

class PlayerCar_Script;
class deformacion_trelo;

class collision_car : public Behaviour {
    KEL_METHODS(collision_car)
public:
    enum class State { whole, smoking, burning, exploded };

    Ref<Object> chispas;
    ClipPtr expSound, expSound2, expSound3, expSound4;  // crashes by impact band; 2 also scrapes
    ClipPtr expSound5;                                  // explosion
    ClipPtr scrape_clip;  // for scrapes when set; otherwise expSound2 serves
    Ref<ParticleSystem> SlipPrefab;                     // damage smoke
    Ref<ParticleSystem> fuego;
    Ref<ParticleSystem> exp1, exp2;
    Ref<Object> elbody;
    float can_coli = 0;
    std::shared_ptr<Material> mat_quemado;
    bool secuencia_activada = false;
    float ori_torque = 0;
    std::string com_esque;

    // Where the sparks wait between impacts, out of sight below the city.
    static constexpr Vec3 kSparksParked{-128.68f, -23.91366f, -422.6865f};
    // A scrape sound is not started again while the last one still plays.
    static constexpr double kScrapeSoundGap = 0.35;

    void start() override;
    void on_collision_enter(const Collision& c) override;
    void on_collision_stay(const Collision& c) override;
    void on_collision_exit(const Collision& c) override;

    Sequence apaga_chispas(float waitTime);
    Sequence secuencia_explosion();

    // The crash clip for an impact of squared speed s (above 10).
    const ClipPtr& crash_clip(float s) const;
    State state() const { return state_; }

    static void describe_methods(MethodTable&) {}

private:
    Sequence start_steps();
    void start_apaga_chispas(float wait);
    void set_state(State s);
    void play(const ClipPtr& clip, Vec3 at);
    void move_sparks(Vec3 to);
    void dent(Vec3 point, float size);
    void throw_bodies(Vec3 centre, float power, float radius);
    PlayerCar_Script* car() const;
    deformacion_trelo* deformer() const;

    State state_ = State::whole;
    double last_scrape_sound_ = -1e9;
    std::vector<std::shared_ptr<Material>> before_burnt_;
};

const char* to_string(collision_car::State s);

}  // namespace kel::game
