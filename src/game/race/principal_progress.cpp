// Race progress: culling, the display, the standings and checkpoint hand-over.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/engine.h"
#include "engine/core/scene.h"
#include "engine/input/input.h"
#include "engine/platform/event_stream.h"
#include "engine/render/screenshot.h"
#include "engine/ui/screen_ui.h"
#include "game/race/checkpoints.h"
#include "game/race/lamp_posts.h"
#include "game/race/principal.h"
#include "game/vehicles/car_controller.h"

namespace kel::game {

namespace {
constexpr float kCullDistanceSq = 22500;     // 150 m
constexpr float kLampHeadDistanceSq = 512;   // about 22.6 m

// C#'s remainder: the sign follows the dividend.
double remainder_of(double a, double b) { return std::fmod(a, b); }
}  // namespace

std::string principal::format_race_time(double t, int* minutes, int* seconds) {
    int s = int(remainder_of(t, 60));
    int m = int(t / 60);
    double last = remainder_of(t * 10, 9);
    if (minutes) *minutes = m;
    if (seconds) *seconds = s;
    // Halves round away from zero, as the display always did ("8.5" shows 9).
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%ld", m, s, std::lround(last));
    return buf;
}

std::string principal::position_label(int pos) {
    switch (pos) {
        case 1: return "1st";
        case 2: return "2nd";
        case 3: return "3rd";
        case 4: return "4th";
        default: return {};
    }
}

// Keys are read per frame: physics steps stop while the game is paused, and
// Escape must also resume. "a" steers, so the screenshot has its own key.
void principal::update() {
    if (home_static::tipo_juego == mode::network) watch_departures();
    const Input& in = input();
    if (in.key_down("f12")) screenshot::capture("Screenshot.png");
    if (in.back_pressed()) {
        // A phone's back key leaves the game; on a desktop Escape is the pause key.
        if (in.has_accelerometer()) {
            if (Engine* e = Engine::current()) e->quit();
        } else {
            pausa();
        }
    }
}

void principal::fixed_update() {
    if (!delay_culling && game_time() > nextActionTime) {
        nextActionTime += period;
        Vec3 eye = camara ? camara->position() : Vec3(0);
        auto near = [&](Object* o, float limit) { return sqr_magnitude(o->position() - eye) <= limit; };
        if (live_at != scene().removals()) {
            live_at = scene().removals();
            live_deco.clear();
            for (auto& ref : culled_deco)
                if (Object* d = ref.get()) live_deco.push_back(d);
            live_postes.clear();
            for (auto& [ref, lamp] : culled_postes) {
                Object* p = ref.get();
                if (!p) continue;
                fx_postes* post = lamp.get();
                live_postes.push_back({p, {post ? post->target_bulbo.get() : nullptr,
                                           post ? post->target_bulbo2.get() : nullptr}});
            }
            live_fakes.clear();
            for (auto& car : fakes_coches)
                if (car) live_fakes.push_back(car.get());
        }
        for (Object* d : live_deco) d->set_active(near(d, kCullDistanceSq));
        for (const LivePost& lp : live_postes) {
            if (home_static::denoche) {
                bool lamp_near = near(lp.post, kLampHeadDistanceSq);
                for (Object* bulb : lp.bulbs)
                    if (bulb) bulb->set_active(lamp_near);
            }
            lp.post->set_active(near(lp.post, kCullDistanceSq));
        }
        for (Object* car : live_fakes) car->set_active(near(car, kCullDistanceSq));
    }
    if (!llegue && comienza) actualiza_HUD();
}

void principal::actualiza_HUD() {
    auto* player = PlayerCar ? PlayerCar->get<PlayerCar_Script>() : nullptr;
    float v = player ? player->velo_player : 0;
    char speed[48];
    if (home_static::unidades)
        std::snprintf(speed, sizeof speed, "%ld MPH", std::lround(double(v) * 2.0505));
    else
        std::snprintf(speed, sizeof speed, "%ld kmh", std::lround(double(v) * 3.3));
    if (velo) velo->text = speed;

    const int mode = home_static::tipo_juego;
    if (mode == mode::free_drive) return;
    double now = game_time();
    double t = 0;
    if (mode == mode::countdown) {
        t = ahora + timecheck - now;
        if (bol_sonido > t) {
            bol_sonido -= 1;
            if (home_static::sound_fx && pulsa) audio().play_clip_at_point(pulsa, object().position());
        }
    } else {
        miposicion();
        // A physics step may run at a clock a little behind the frame that set `ahora`:
        // the race has not begun before it began.
        t = std::max(0.0, now - ahora);
    }
    if (remainder_of(t * 10, 9) < 0) {
        if (hud_right) hud_right->text = "00:00:0";
        llegue = true;
        if (PlayerCar) PlayerCar->send("termine");
        start_gameover();
        return;
    }
    tiempo = format_race_time(t, &displayMinutes, &displaySeconds);
    if (velo) velo->text = speed;
    if (hud_right) hud_right->text = tiempo;
    if (hud_left) hud_left->text = spos + "    " + std::to_string(currentCheq) + "/" + std::to_string(total_checks);
    if (checkpoint_event_pending_) emit_checkpoint_event();
}

// Reported with the display as it reads after the passage.
void principal::emit_checkpoint_event() {
    checkpoint_event_pending_ = false;
    events::emit("checkpoint", {{"index", currentCheq - 1},
                                {"hud_left", hud_left ? hud_left->text : std::string()},
                                {"hud_right", hud_right ? hud_right->text : std::string()}});
}

void principal::miposicion() {
    if (!comienza) {
        spos.clear();
        return;
    }
    // Past the last checkpoint there is nothing to measure against: keep the last rank.
    if (currentCheq < 0 || size_t(currentCheq) >= puntos.size() || !puntos[size_t(currentCheq)] || !PlayerCar) return;
    mipos = 1;
    Vec3 target = puntos[size_t(currentCheq)]->position();
    float mine = sqr_magnitude(target - PlayerCar->position());
    for (auto& other : robotcar) {
        // In a network race the own car is filed too; it is never ahead of itself.
        if (!other || other.get() == PlayerCar.get()) continue;
        auto* car = other->get<PlayerCar_Script>();
        if (!car) continue;
        bool ahead = car->currentWaypoint > currentCheq || car->llegue ||
                     mine > sqr_magnitude(target - other->position());
        if (ahead) ++mipos;
    }
    if (std::string label = position_label(mipos); !label.empty()) spos = label;
}

void principal::siguiente() {
    bol_sonido = 3;
    if (currentCheq >= 0 && size_t(currentCheq) < puntos.size()) {
        Object* next = puntos[size_t(currentCheq)].get();
        if (hand)
            if (auto* arrow = hand->get<flecha>()) arrow->tr = next;
        float d = (next && PlayerCar) ? distance(PlayerCar->position(), next->position()) : 0;
        if (home_static::tipo_juego == mode::countdown) ahora = game_time();
        float base = size_t(currentCheq) < tiempos.size() ? tiempos[size_t(currentCheq)] : 5.0f;
        timecheck = int(base + d * 0.04f);
        checkpoint_event_pending_ = true;  // sent with the next display update
    } else {
        llegue = true;
        emit_checkpoint_event();  // the display stops here
        take_finish();
        if (PlayerCar) PlayerCar->send("termine");
        start_gameover();
    }
}

}  // namespace kel::game
