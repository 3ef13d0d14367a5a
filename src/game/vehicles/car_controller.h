#pragma once
// The controller of every race car: drivetrain (engine torque through the gear
// table to the front wheels, rear brakes, front steering), the player's input,
// engine sound, lights, name plate and ground shadow.
//
// Three classes share this code. Only `PlayerCar_Script` is what the race,
// checkpoints, sensors and wheels look up; the two variants differ in a few
// rules (see Variant) and are deliberately not found by those lookups.
#include <memory>
#include <vector>

#include "engine/audio/clip.h"
#include "engine/core/component.h"
#include "engine/physics/world.h"
#include "engine/render/material.h"
#include "game/vehicles/car_upright.h"

namespace kel {
class WheelCollider;
class RigidBody;
class AudioSource;
class TextMesh;
}  // namespace kel

namespace kel::game {

class CarController : public Behaviour {
public:
    enum class Variant { original, modif_2, modif_2020 };
    explicit CarController(Variant v);

    const Variant variant;

    // Content and race-controller fields.
    Ref<Object> bcar;
    bool atras = false;
    Ref<TextMesh> placa;
    Ref<WheelCollider> FrontLeftWheel, FrontRightWheel, backRight, backLeft;
    std::vector<float> GearRatio;
    std::vector<float> Re_GearRatio;
    int CurrentGear = 0;
    float EngineTorque = 600;
    float MaxEngineRPM = 3000;
    float recip_maxEngine = 1.0f / 3000.0f;
    float MinEngineRPM = 1000;
    ClipPtr motor;
    ClipPtr expSound;
    Ref<Object> micamara;
    int quiensoy = 0;
    bool multiplayer = false;
    float EngineRPM = 0;
    float frenando = 1.0f;
    bool estoyAcelerando = false;
    int ancho = 0;
    Ref<Object> waypointContainer;
    Ref<Object> nivel;
    std::vector<Ref<Object>> puntos;
    bool comienza = false;
    bool llegue = false;
    std::vector<Ref<Object>> luces_freno;  // 0,1 brake; 2,3 reversing; 4 robot night; 5,6 player night
    float apoyo_audio = 0;
    bool movil = false;
    Ref<Object> sombra;
    RaycastHit rcHit;
    // The shadow's ray down, kept for the rest of the physics step: a frame drawn
    // between two steps finds the car where it was and the ground unchanged.
    struct GroundBelow {
        const PhysicsWorld* world = nullptr;
        uint64_t step = 0;
        Vec3 from{0};
        bool hit = false;
        RaycastHit at;
    };
    GroundBelow shadow_ground_;
    int pos_hor = 0;
    bool Es_Robot = false;
    double lastInterval = 0;
    bool bol_reset = false, bol_girando = false;
    bool EsCarrera = true;
    double nextActionTime;
    double period;
    bool soyyo = false;
    int currentWaypoint = 0;
    bool retrocede = false;
    Vec3 punto{0}, punto2{0}, lastpunto{0};
    Vec3 lastpos{0};
    float inputSteer = 0, inputTorque = 0;
    Vec3 dirForward{0};
    Quat newRot{1, 0, 0, 0};
    float velocidad = 0;  // squared speed, negative while reversing
    float velo = 0;
    float velo_player = 0;
    bool pausa = false;
    Ref<Object> avatar;
    std::shared_ptr<Material> mat_avatar;
    bool Es_Policia = false;
    Ref<Object> ladron;
    bool esperachase = false;

    // Operations.
    void arranca();
    void avatar_robot();
    void apaga_luces();
    void Sombra();
    void ShiftGears();
    void Acelera();
    void Freno();
    void QuitaFreno();
    void busca2();
    void cruzarobot();
    // Computer driving: steering ticks toward the route or the pursued car, and
    // the manoeuvres they start.
    void NavigateTowardsWaypoint();
    void chase();
    void gira();
    void gira2();
    void blocked(float waitTime);
    void frena();
    void goesperachase();
    // Recovery: back on the road after water, a stall or a reset request; the finish.
    void cayo_al_agua();
    void resetea_player();
    void resetea();
    // The same, reported with why the car was put back.
    void resetea_player_because(const char* reason);
    void resetea_because(const char* reason);
    void termine();
    void fooo();

    // Engine torque in the current gear: what one front wheel gets at full throttle.
    float full_torque() const;
    // Lights are switched by their renderers.
    void set_light(size_t index, bool on);
    bool light_on(size_t index) const;

    static void describe_methods(MethodTable& t);

    void start() override;
    void update() override;
    void fixed_update() override;

protected:
    Sequence start_sequence_steps();
    Sequence cayo_al_agua_steps();
    Sequence resetea_steps();
    Sequence termine_steps();
    Sequence gira_steps(float steer, double seconds);
    Sequence blocked_steps(float waitTime);
    Sequence frena_steps();
    Sequence goesperachase_steps();

private:
    void telemetry_tick();
    void player_input();
    void tilt_and_touch_input();
    void keyboard_input();
    void stand_still_check();
    // Per physics step of a running computer-driven car.
    void steer_for(Vec3 local, float d, const Vec3* next);
    void obstacle_probe();
    void stall_check(bool swerving);  // `swerving`: a swerve ran as the step began
    bool strayed() const;
    void play_exp_sound();
    void emit_reset(const char* reason);
    void face(Vec3 target);
    void set_motor(float torque);
    void set_rear_brakes(float torque);
    void set_steer(float degrees);
    bool has_reversing_state() const { return variant == Variant::original; }
    float front_left_rpm() const;
    bool network_view_is_mine() const;
    void sync_network();
    uint8_t shown_flags_ = 0xff;
    RigidBody* body() const;
    AudioSource* engine_audio() const;

    bool braking_on_axis_ = false;  // the "Vertical" axis below zero engaged the brake
    CarUpright upright_;
};

class PlayerCar_Script : public CarController {
    KEL_METHODS(PlayerCar_Script)
public:
    PlayerCar_Script() : CarController(Variant::original) {}
};

class PlayerCar_Script_modif_2 : public CarController {
    KEL_METHODS(PlayerCar_Script_modif_2)
public:
    PlayerCar_Script_modif_2() : CarController(Variant::modif_2) {}
};

class PlayerCar_Script_modif_2020 : public CarController {
    KEL_METHODS(PlayerCar_Script_modif_2020)
public:
    PlayerCar_Script_modif_2020() : CarController(Variant::modif_2020) {}
};

}  // namespace kel::game
