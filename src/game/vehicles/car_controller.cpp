/*
 * Runs one car as the local player's, a robot or the copy of a car owned by another device. The
 * start sequence decides which, holds the car on its rear brakes and prepares gears, lights and
 * camera; `arranca` later lets it go. From then on `update` refreshes speed and engine figures on
 * a timer and turns input or robot decisions into wheel torque and steering, while `fixed_update`
 * shifts gears and watches robots for obstacles and stalls. The flags `soyyo`, `comienza` and
 * `llegue` gate the driving, so a copy gets just its shadow and the network state.
 */
#include "game/vehicles/car_controller.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "engine/input/input.h"
#include "engine/network/net_sync.h"
#include "engine/network/net_view.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/wheel_collider.h"
#include "engine/render/effects.h"
#include "engine/render/renderer.h"
#include "engine/render/screen.h"
#include "game/camera/cam_smooth_follow.h"
#include "game/state/level_data.h"
#include "game/vehicles/gearbox.h"
#include "game/state/shared_state.h"

namespace kel::game {

namespace {
constexpr uint32_t kGroundMask = 1u << 11;
constexpr float kKeyboardSteer = 10.0f;
constexpr float kTiltSteer = 20.0f;
constexpr float kRobotSteer = 25.0f;
}  // namespace

// The period is the gap in game time between telemetry ticks, and between a robot's decisions: 25
// a second for the original variant, 10 for the others.
CarController::CarController(Variant v)
    : variant(v),
      nextActionTime(v == Variant::original ? 0.05 : 0.0),
      period(v == Variant::original ? 0.04 : 0.1) {}

// These strings are what callers send, as `cruzarobot` does with "termine", so renaming a method
// must not change its string.
void CarController::describe_methods(MethodTable& t) {
    t.add("arranca", &CarController::arranca);
    t.add("Acelera", &CarController::Acelera);
    t.add("Freno", &CarController::Freno);
    t.add("QuitaFreno", &CarController::QuitaFreno);
    t.add("busca2", &CarController::busca2);
    t.add("cruzarobot", &CarController::cruzarobot);
    t.add("NavigateTowardsWaypoint", &CarController::NavigateTowardsWaypoint);
    t.add("chase", &CarController::chase);
    t.add("gira", &CarController::gira);
    t.add("gira2", &CarController::gira2);
    t.add("blocked", &CarController::blocked);
    t.add("frena", &CarController::frena);
    t.add("goesperachase", &CarController::goesperachase);
    t.add("Sombra", &CarController::Sombra);
    t.add("ShiftGears", &CarController::ShiftGears);
    t.add("apaga_luces", &CarController::apaga_luces);
    t.add("avatar_robot", &CarController::avatar_robot);
    t.add("cayo_al_agua", &CarController::cayo_al_agua);
    t.add("resetea_player", &CarController::resetea_player);
    t.add("resetea", &CarController::resetea);
    t.add("termine", &CarController::termine);
    t.add("fooo", &CarController::fooo);
}

RigidBody* CarController::body() const { return object().get<RigidBody>(); }
AudioSource* CarController::engine_audio() const { return object().get<AudioSource>(); }

// A car without a network view is this device's own.
bool CarController::network_view_is_mine() const {
    auto* v = object().get<NetView>();
    return !v || v->is_mine();
}

// The own car tells the others its wheels and lights; a copy shows the lights it is told.
void CarController::sync_network() {
    auto* sync = object().get<NetSync>();
    if (!sync) return;
    if (soyyo) {
        sync->steer = FrontLeftWheel ? FrontLeftWheel->steer_angle : 0.0f;
        sync->spin = front_left_rpm();
        uint8_t flags = 0;
        // One bit per light: lights 0 and 1 on give the value 3.
        for (size_t i = 0; i < 7; ++i)
            if (light_on(i)) flags = uint8_t(flags | (1u << i));
        sync->flags = flags;
        return;
    }
    // The wheels turn and spin as the owner's do.
    set_steer(sync->steer);
    const Vec3 v = sync->velocity();
    const float v2 = sqr_magnitude(v);
    // `velocidad` holds a squared speed, so 5 forwards is 25. Backwards it is negative and stops
    // at -50, matching what `telemetry_tick` computes for an own car.
    velocidad = glm::dot(v, object().forward()) < 0 ? -std::min(v2, 50.0f) : v2;
    if (sync->flags == shown_flags_) return;
    shown_flags_ = sync->flags;
    // Brake and reversing lights as the owner has them; the night lights stay a copy's own.
    for (size_t i = 0; i < 4; ++i) set_light(i, (shown_flags_ >> i) & 1u);
}

// The table is empty until the start sequence fills it, and the bounds check then yields zero
// torque instead of reading past the end.
float CarController::full_torque() const {
    if (CurrentGear < 0 || size_t(CurrentGear) >= Re_GearRatio.size()) return 0;
    return EngineTorque * Re_GearRatio[size_t(CurrentGear)];
}

float CarController::front_left_rpm() const { return FrontLeftWheel ? FrontLeftWheel->rpm() : 0.0f; }

void CarController::set_motor(float torque) {
    if (FrontLeftWheel) FrontLeftWheel->motor_torque = torque;
    if (FrontRightWheel) FrontRightWheel->motor_torque = torque;
}

// The rear wheels do the braking, while the front pair takes the motor torque and the steering.
void CarController::set_rear_brakes(float torque) {
    if (backLeft) backLeft->brake_torque = torque;
    if (backRight) backRight->brake_torque = torque;
}

void CarController::set_steer(float degrees) {
    if (FrontLeftWheel) FrontLeftWheel->steer_angle = degrees;
    if (FrontRightWheel) FrontRightWheel->steer_angle = degrees;
}

void CarController::set_light(size_t i, bool on) {
    if (i >= luces_freno.size() || !luces_freno[i]) return;
    if (auto* r = luces_freno[i]->get<Renderer>()) r->set_enabled(on);
}

bool CarController::light_on(size_t i) const {
    if (i >= luces_freno.size() || !luces_freno[i]) return false;
    auto* r = luces_freno[i]->get<Renderer>();
    return r && r->enabled();
}

void CarController::start() { start_sequence("start", start_sequence_steps()); }

Sequence CarController::start_sequence_steps() {
    // Scales the member in place, so this sequence must run once per car; a second run would
    // multiply the torque again.
    if (variant == Variant::original) EngineTorque *= 7.777f;
    if (home_static::tipo_juego == mode::network) multiplayer = true;
    if (AudioSource* a = engine_audio()) {
        // Silent until the clip starts at the end of this sequence; with sound effects off the
        // volume stays 0.
        a->volume = 0;
        a->pitch = 0.2f;
    }
    movil = input().has_accelerometer();
    lastpos = object().position();
    if (RigidBody* rb = body()) {
        Vec3 com = rb->center_of_mass();
        // A centre of mass this low makes the car harder to roll over. The sideways component is
        // kept as the body has it.
        com.y = -1.5f;
        com.z = -0.15f;
        rb->set_center_of_mass(com);
    }
    Re_GearRatio.assign(6, 0.0f);
    const float scale = variant == Variant::modif_2020 ? 10.0f : 1.0f;
    // Inverts the ratios once for `full_torque`: a ratio of 4 becomes 0.25, or 0.025 in the 2020
    // variant. Ratios must not be zero, and gears missing from `GearRatio` keep 0 and so give no
    // torque.
    for (size_t i = 0; i < GearRatio.size() && i < Re_GearRatio.size(); ++i)
        Re_GearRatio[i] = 1.0f / (scale * GearRatio[i]);
    ancho = screen::width() / 2;

    // Needs `multiplayer` settled above. A copy is not given `soyyo`, which keeps `update` and
    // `fixed_update` from driving it, and it counts as a robot for its look and lights.
    if (!network_view_is_mine() && multiplayer) {
        object().name = "LosOtros";
        object().tag = "Robot";
        Es_Robot = true;
    } else {
        soyyo = true;
    }

    Object* flecha_anchor = object().find_child("pos_cam_flecha");
    if (soyyo) {
        if (EsCarrera) busca2();
        if (Es_Robot) {
            if (placa) {
                placa->text = "borrar";
                placa->object().set_active(false);
            }
            avatar_robot();
            // With the anchor renamed, a search for "pos_cam_flecha" no longer finds the one on
            // this car.
            if (flecha_anchor) flecha_anchor->name = "nada";
        } else {
            bool shadows = variant == Variant::original || home_static::sombras || home_static::force_sombras;
            if (Object* b = object().find_child("body"); b && shadows)
                if (auto* r = b->get<Renderer>()) r->receive_shadows = true;
            if (placa) placa->text = home_static::stringToEdit;
            micamara = scene().find("Camara");
            if (micamara) {
                if (auto* cam = micamara->get<CamSmoothFollow>()) {
                    cam->target = object().ref();
                    cam->target_pos = object().find_child("pos_camara");
                }
            }
            bcar = scene().find("bcar");
            if (bcar) bcar->set_active(false);
            // Sent last, when the camera already has its target and viewing position.
            if (micamara) micamara->send("arranca");
        }
        waypointContainer = scene().find("tr");
    } else {
        avatar_robot();
        if (flecha_anchor) flecha_anchor->name = "nada";
    }

    // Must come after `Es_Robot` is settled, since that flag picks which night light is lit.
    apaga_luces();
    // Holds the car in place until `arranca` releases the brakes.
    set_rear_brakes(50);
    co_await wait_seconds(0.5);
    if (home_static::sound_fx) {
        if (AudioSource* a = engine_audio()) {
            a->set_clip(motor);
            a->loop = true;
            a->play();
            a->volume = 1;
        }
    }
}

void CarController::avatar_robot() {
    if (!avatar || !mat_avatar) return;
    if (auto* r = avatar->get<Renderer>()) r->set_material(mat_avatar);
}

void CarController::apaga_luces() {
    set_light(2, false);
    set_light(3, false);
    // At night a robot or a network copy lights lamp 4, and the player's own car lamps 5 and 6.
    if (home_static::denoche) {
        set_light(4, Es_Robot);
        set_light(5, !Es_Robot);
        set_light(6, !Es_Robot);
    } else {
        set_light(4, false);
        set_light(5, false);
        set_light(6, false);
    }
}

void CarController::arranca() {
    set_rear_brakes(0);
    set_light(0, false);
    set_light(1, false);
    if (soyyo || Es_Policia) {
        // Restarts the standstill timer, so the wait at the start line does not count towards the
        // first check.
        lastInterval = game_time();
        comienza = true;
    }
}

void CarController::busca2() {
    puntos.clear();
    if (nivel)
        if (auto* lc = nivel->get<Level_constructor>()) puntos = lc->puntos;
    // The route needs a current target and the one after it. Without both, the targets keep their
    // old values and just `lastpunto` is set.
    if (puntos.size() < 2 || !puntos[0] || !puntos[1]) {
        log::error("car '" + object().name + "': its level route needs at least two points");
        lastpunto = object().position();
        return;
    }
    // `pos_hor` moves the target sideways, so cars with different values do not all aim at the
    // same spot.
    punto = puntos[0]->position() + float(pos_hor) * puntos[0]->right();
    punto2 = puntos[1]->position() + float(pos_hor) * axis::right;
    lastpunto = object().position();
}

// The car has reached the checkpoint of its current route point.
void CarController::cruzarobot() {
    if (Es_Policia || llegue) return;
    // With `total_checks` at 4, a car on waypoint 3 finishes here instead of moving on.
    if (currentWaypoint + 1 == principal_static::total_checks) {
        object().send("termine");  // the finish sequence of car recovery
        return;
    }
    // The look-ahead point becomes the target and the one beyond it the new look-ahead: leaving
    // waypoint 0, `currentWaypoint` becomes 1 and `punto2` is taken from point 2. Past the end of
    // the route `punto2` keeps its value, so both targets coincide.
    punto = punto2;
    currentWaypoint += 1;
    size_t next = size_t(currentWaypoint) + 1;
    if (next < puntos.size() && puntos[next]) punto2 = puntos[next]->position() + float(pos_hor) * axis::right;
}

void CarController::Sombra() {
    if (!sombra) return;
    auto* world = scene().find_service<PhysicsWorld>();
    if (!world) return;
    const Vec3 from = object().position();
    GroundBelow& g = shadow_ground_;
    // The ray is cast again only when the world, its step count or the car's position has changed;
    // otherwise several frames within one physics step share the same hit.
    if (g.world != world || g.step != world->steps() || g.from != from) {
        g.world = world;
        g.step = world->steps();
        g.from = from;
        g.hit = world->ray_cast(from, -axis::up, g.at, kUnlimited, kGroundMask);
    }
    // With no ground below, the shadow stays where it was last put.
    if (!g.hit) return;
    rcHit = g.at;
    dirForward = normalized(glm::cross(object().right(), rcHit.normal));
    if (sqr_magnitude(dirForward) > 0) {
        newRot = look_rotation(dirForward, rcHit.normal);
        Vec3 e = to_euler(newRot);
        // Pitch and roll follow the ground while the heading stays the car's own.
        sombra->set_rotation(euler(e.x, object().euler_angles().y, e.z));
        // The small lift keeps the shadow from lying in the same plane as the ground, where the
        // two would flicker.
        sombra->set_position(rcHit.point + Vec3(0, 0.05f, 0));
    } else {
        // When the car's right axis lines up with the ground normal the cross product vanishes and
        // gives no direction, so the shadow is sent far out of view.
        sombra->set_position({5550, -5550.15f, -5550});
    }
}

void CarController::update() {
    Sombra();
    // Comes before the guard below because copies, which stop there, still need their wheels and
    // lights updated.
    if (multiplayer) sync_network();
    if (!soyyo || llegue || !comienza) return;
    if (game_time() > nextActionTime) telemetry_tick();
    if (Es_Robot) {
        // `telemetry_tick` leaves a robot's due time alone, so this second test still passes in
        // the same frame and the time is moved on here.
        if (game_time() > nextActionTime) {
            nextActionTime += period;
            if (Es_Policia)
                chase();
            else
                NavigateTowardsWaypoint();
        }
        // Applied every frame from the last decision, so a gear change takes effect between
        // decisions too. A steer input of 0.5 gives 12.5 degrees.
        set_motor(full_torque() * inputTorque);
        set_steer(inputSteer * kRobotSteer);
        return;
    }
    stand_still_check();
    player_input();
    const Input& in = input();
    if (in.key_down("space")) Freno();
    if (in.key_up("space") || in.key_up("down") || in.key_up("s")) {
        QuitaFreno();
        // Left true so that the next press of space brakes first, even when the car is slow,
        // instead of going straight into reverse.
        estoyAcelerando = true;
    }
}

void CarController::telemetry_tick() {
    RigidBody* rb = body();
    Vec3 v = rb ? rb->velocity() : Vec3(0);
    float sq = sqr_magnitude(v);
    if (has_reversing_state() && atras) {
        // Reversing ends once the front wheel turns forwards again, but this tick still reports a
        // negative speed.
        if (front_left_rpm() > 8) atras = false;
        velocidad = std::max(-sq, -50.0f);
    } else {
        velocidad = sq;
    }
    velo = std::sqrt(sq);
    if (!Es_Robot) {
        velo_player = velo;
        nextActionTime += period;
    }
    // Drag grows with speed, 0.1 at a speed of 25, so the car meets more resistance the faster it
    // goes.
    if (rb) rb->drag = velo * 0.004f;
    float ratio = (CurrentGear >= 0 && size_t(CurrentGear) < GearRatio.size()) ? GearRatio[size_t(CurrentGear)] : 0;
    if (variant == Variant::original) {
        EngineRPM = velocidad * ratio;
    } else if (FrontLeftWheel && FrontRightWheel && FrontLeftWheel->is_grounded() && FrontRightWheel->is_grounded()) {
        EngineRPM = (FrontLeftWheel->rpm() + FrontRightWheel->rpm()) * 0.5f * ratio;
    } else {
        // With a front wheel off the ground its rpm says little about the car's speed, so the
        // engine figure fades by 1% a tick instead.
        EngineRPM *= 0.99f;
    }
    apoyo_audio = EngineRPM * recip_maxEngine * (variant == Variant::modif_2 ? 0.1f : 1.0f);
    // The absolute value lets the engine sound rise in reverse as well; the pitch stays between
    // 0.2 and 2.
    if (AudioSource* a = engine_audio()) a->pitch = std::min(0.2f + std::abs(apoyo_audio), 2.0f);
}

void CarController::stand_still_check() {
    double now = game_time();
    // Nothing is judged in the first 6 s of game time; after that a check follows at least 1.5 s
    // after the last.
    if (now <= 6 || now <= lastInterval + 1.5) return;
    lastInterval = now;
    // The limit is a squared distance: `bcar` shows when the car is within about 0.45 units of its
    // last recorded position.
    if (bcar) bcar->set_active(sqr_magnitude(lastpos - object().position()) < 0.2f);
    lastpos = object().local_position();
}

void CarController::player_input() {
    if (movil)
        tilt_and_touch_input();
    else
        keyboard_input();
}

void CarController::tilt_and_touch_input() {
    const Input& in = input();
    // `frenando` is 2 while braking and 1 otherwise, so the same tilt steers twice as far under
    // braking.
    set_steer(frenando * in.acceleration().x * kTiltSteer);
    for (const Touch& t : in.touches()) {
        float x = t.position.x;
        // Just resting and lifted fingers act; in other phases the motor and brakes keep their
        // last setting. The right half of the screen drives, the left half brakes or reverses.
        if (t.phase == TouchPhase::stationary) {
            if (x > float(ancho)) {
                set_motor(full_torque());
                estoyAcelerando = true;
            } else if (x < float(ancho)) {
                // Order matters: if `Freno` engages the brakes it leaves this backward torque in
                // place, and if it picks reverse it clears the motor and sets the same torque
                // itself.
                set_motor(-full_torque());
                Freno();
            }
        } else if (t.phase == TouchPhase::ended) {
            if (x > float(ancho)) {
                set_motor(0);
                estoyAcelerando = false;
            } else if (x < float(ancho)) {
                QuitaFreno();
            }
        }
    }
}

void CarController::keyboard_input() {
    const Input& in = input();
    set_steer(in.axis("Horizontal") * kKeyboardSteer);
    float vertical = in.axis("Vertical");
    // Every frame of the axis below zero brakes again, and the axis can leave that
    // range without a frame inside the dead zone (it settles on exactly 0, or jumps
    // to the throttle side when "up" follows "down"); without this the brake stays on.
    if (vertical >= 0 && braking_on_axis_) {
        braking_on_axis_ = false;
        QuitaFreno();
        estoyAcelerando = true;
    }
    if (vertical == 0) return;
    set_motor(full_torque() * vertical);
    if (variant == Variant::modif_2020 && FrontLeftWheel)
        log::info(std::to_string(FrontLeftWheel->motor_torque));
    if (vertical >= 0) {
        set_light(2, false);
        set_light(3, false);
    } else {
        // Cleared before `Freno` so that a slow car goes into reverse; left true, it would force
        // braking at any speed.
        estoyAcelerando = false;
        Freno();
        braking_on_axis_ = true;
    }
    // Values this close to zero count as a released key. The test comes last so that `QuitaFreno`
    // undoes the torque and brake just set above.
    if (std::abs(vertical) < 0.02f) {
        QuitaFreno();
        estoyAcelerando = true;
    }
}

void CarController::Freno() {
    // Decides between braking and reversing. The original variant compares a squared speed, so 10
    // is a speed of about 3.2, while the others compare front wheel rpm. A car marked as
    // accelerating brakes in either case.
    bool engage = variant == Variant::original ? (velocidad >= 10 || estoyAcelerando)
                                               : (front_left_rpm() >= 100 || estoyAcelerando);
    if (engage) {
        atras = false;
        set_light(0, true);
        set_light(1, true);
        set_light(2, false);
        set_light(3, false);
        set_rear_brakes(600);
        frenando = 2;
        return;
    }
    // Slow and off the throttle: reverse.
    QuitaFreno();
    // Has to follow `QuitaFreno`, which zeroes the motor and turns off the reversing lights.
    set_motor(-full_torque());
    set_light(2, true);
    set_light(3, true);
    if (has_reversing_state()) atras = true;
}

void CarController::QuitaFreno() {
    set_light(2, false);
    set_light(3, false);
    set_light(0, false);
    set_light(1, false);
    frenando = 1;
    set_rear_brakes(0);
    set_motor(0);
    // `update` multiplies this into a robot's motor torque every frame, so zeroing the wheels
    // alone would not last.
    inputTorque = 0;
}

void CarController::Acelera() {
    log::info("aca");
    set_light(2, false);
    set_light(3, false);
    estoyAcelerando = true;
    set_motor(full_torque());
}

void CarController::fixed_update() {
    if (!soyyo) return;
    // Only on its wheels: with them off (the explosion) the car is thrown freely.
    if (RigidBody* rb = body(); rb && FrontLeftWheel && FrontLeftWheel->object().active()) {
        // The count of grounded wheels tells the upright helper how firmly the car stands, from 0
        // in the air to 4.
        int down = 0;
        for (const auto& w : {FrontLeftWheel, FrontRightWheel, backLeft, backRight})
            if (w && w->is_grounded()) ++down;
        upright_.step(*rb, down, fixed_delta_time());
    }
    // Gears are worked out for an own car even before `arranca`; the robot checks below wait for
    // it.
    ShiftGears();
    // Drops the doubled tilt steering once the car is slow, without releasing the brakes. As
    // `velocidad` is squared, the limits are speeds of about 3.2 and 10.
    if (velocidad < (variant == Variant::original ? 10.0f : 100.0f)) frenando = 1;
    if (comienza && !llegue && Es_Robot && !pausa) {
        // A car wedged against another keeps being told to swerve, each swerve
        // starting in the step the last one ended: judged after the probe, the
        // stall would never be seen and the car would stand there for ever.
        const bool swerving = bol_girando;
        obstacle_probe();
        stall_check(swerving);
    }
}

void CarController::ShiftGears() {
    float measure = variant == Variant::original ? velocidad : front_left_rpm();
    // `EngineRPM` changes on telemetry ticks, not physics steps, so several steps in a row may
    // test the same value.
    if (EngineRPM >= MaxEngineRPM) {
        int gear = upshift_gear(GearRatio, measure, CurrentGear, MaxEngineRPM);
        // The shift sound plays just when the gear really changes, since the engine can stay above
        // the limit with no higher gear chosen.
        if (gear != CurrentGear && home_static::sound_fx && expSound)
            audio().play_clip_at_point(expSound, object().position());
        CurrentGear = gear;
    }
    // Starts from the gear the upshift may just have set, and makes no sound.
    if (EngineRPM <= MinEngineRPM) CurrentGear = downshift_gear(GearRatio, measure, CurrentGear, MinEngineRPM);
}

}  // namespace kel::game
