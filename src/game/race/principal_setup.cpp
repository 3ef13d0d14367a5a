// Race set-up: scene start, `inicia`, the checkpoints, the countdown, the fades,
// and placing the cars and the traffic.
#include <cmath>

#include "engine/audio/audio.h"
#include "engine/audio/sounds.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/core/scene.h"
#include "engine/platform/event_stream.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/render/screen.h"
#include "engine/ui/screen_ui.h"
#include "game/race/checkpoints.h"
#include "game/race/fx_321.h"
#include "game/race/lamp_posts.h"
#include "game/race/principal.h"
#include "game/race/start_grid.h"
#include "game/state/level_data.h"
#include "game/vehicles/car_controller.h"
#include "game/vehicles/traffic_car.h"

namespace kel::game {

namespace {
constexpr uint32_t kGroundMask = 1u << 11;

// A null root gives an empty list, so a scene that lacks one of the containers simply leaves the
// later loops with nothing to do.
std::vector<Ref<Object>> refs_under(Object* root) {
    std::vector<Ref<Object>> out;
    if (!root) return out;
    for (Object* o : root->all_under()) out.push_back(o->ref());
    return out;
}

// Only the child named "body" is painted; a car without that child, or without a renderer on it,
// keeps its template colour.
void paint_body(Object& car, Color c) {
    if (Object* body = car.find_child("body"))
        if (auto* r = body->get<Renderer>()) r->material().set_color(c);
}
}  // namespace

// These strings are the names that `send` uses to reach the controller. "restart" and "gameover"
// are bound to `start_restart` and `start_gameover`, so a rename in C++ must leave the strings as
// they are.
void principal::describe_methods(MethodTable& t) {
    t.add("busca2", &principal::busca2);
    t.add("siguiente", &principal::siguiente);
    t.add("actualiza_HUD", &principal::actualiza_HUD);
    t.add("miposicion", &principal::miposicion);
    t.add("lineademeta", &principal::lineademeta);
    t.add("tweet", &principal::tweet);
    t.add("guarda_replay", &principal::guarda_replay);
    t.add("next", &principal::next);
    t.add("restart", &principal::start_restart);
    t.add("gameover", &principal::start_gameover);
    t.add("mainmenu", &principal::mainmenu);
    t.add("pausa", &principal::pausa);
    t.add("reinicia_postes", &principal::reinicia_postes);
    t.add("lanza_robocop", &principal::lanza_robocop);
    describe_network(t);
}

// ---- small helpers ------------------------------------------------------------

principal* principal::of(Scene& scene) {
    // A scene has one race controller, asked for by every wheel, checkpoint and
    // reset: the walk through the city to find it is kept while it stands.
    static Ref<principal> last;
    // The kept reference counts only while it still points to an active "zzMain" in the scene
    // asked about. Failing one test leads to a fresh search, and a failed search stores null, so
    // the next call searches again.
    if (principal* p = last.get(); p && &p->scene() == &scene && p->object().active() && p->object().name == "zzMain")
        return p;
    Object* main = scene.find("zzMain");
    principal* p = main ? main->get<principal>() : nullptr;
    last = p;
    return p;
}

void principal::activate(Object* o, bool on) {
    if (o) o->set_active(on);
}

void principal::activate(ScreenText* t, bool on) {
    if (t) t->object().set_active(on);
}

// A text holder carries an fx_321 whose `texto` is the object with the screen text.
void principal::set_text(Object* holder, const std::string& s) {
    // A holder without an fx_321, or with an empty `texto`, is taken to be the text object itself.
    if (!holder) return;
    auto* fx = holder->get<fx_321>();
    Object* text_object = fx && fx->texto ? fx->texto.get() : holder;
    if (auto* t = text_object->get<ScreenText>()) t->text = s;
}

// Only the message is sent here; the text is left alone, so callers set it with `set_text` first.
void principal::pop(Object* holder, bool in) {
    if (holder) holder->send(in ? "enciende" : "apaga");
}

// The value is stored in `elalpha` even when there is no overlay object. Only the alpha changes;
// whether `negro` is active is up to the fades.
void principal::set_overlay_alpha(float a) {
    elalpha = a;
    if (negro)
        if (auto* img = negro->get<ScreenImage>()) img->color.a = a;
}

// ---- lifecycle ------------------------------------------------------------------

void principal::awake() {
    publi = true;
    object().send("Init");
}

void principal::start() { start_sequence("scene_start", scene_start()); }

// Does the work that is needed once per scene: finding the containers, filling the lists and
// laying the light pools. It then hands over to `inicia`, which reads those lists, so they must be
// complete before that sequence starts.
Sequence principal::scene_start() {
    // 1. Day or night.
    if (home_static::denoche) {
        activate(luz_noche.get(), true);
        activate(luz_dia.get(), false);
    } else {
        activate(luz_noche.get(), false);
        activate(luz_dia.get(), true);
        // The shadow setting is applied to the day light only; at night the lights keep the
        // shadows their content gave them.
        if (luz_dia)
            if (auto* sun = luz_dia->get<Light>()) sun->shadows = home_static::sombras ? ShadowMode::hard : ShadowMode::none;
    }
    // 2. Mode label.
    if (home_static::tipo_juego == mode::countdown) modalidad = "Countdown";
    if (home_static::tipo_juego == mode::be_the_first) modalidad = "Be the First";
    // 3. Hidden until the set-up shows them.
    if (minimapcamera) minimapcamera->object().set_active(false);
    activate(velo.get(), false);
    activate(hud_right.get(), false);
    activate(hud_left.get(), false);
    activate(bcar.get(), false);
    activate(bcamera.get(), false);
    // 4. The minimap moves right on wide screens.
    if (minimapcamera) minimapcamera->viewport.x = minimap_viewport_x(screen::width(), screen::height());
    // 5.–7. Containers.
    fakes_coches.clear();
    live_at = ~uint64_t(0);
    los_cheks.clear();
    hand = scene().find("flecha_sostenedor");
    activate(hand.get(), true);
    luces_tunel = scene().find("Luces_tunel_map");
    chekpoints = scene().find("chekpoints");
    waypointContainer = scene().find("tr0");
    PostesContainer = scene().find("postes");
    // The order of this list matters: `traffic_spawn_nodes` counts through it to pick every n-th
    // node, so sorting or filtering it would move the traffic.
    pfake = refs_under(waypointContainer.get());
    postes = refs_under(PostesContainer.get());
    deco = refs_under(scene().find("decoracion"));
    culled_postes.clear();
    // Each tagged post is stored with its `fx_postes`, which may be null for a post that carries
    // the tag alone.
    for (auto& p : postes)
        if (p && p->tag == "POSTES") culled_postes.push_back({p, p->get<fx_postes>()});
    culled_deco.clear();
    // The name test keeps the container itself out of the list.
    for (auto& d : deco)
        if (d && d->name != "decoracion") culled_deco.push_back(d);
    live_at = ~uint64_t(0);
    // 8. A light pool on the ground under every lamp.
    auto* world = scene().find_service<PhysicsWorld>();
    for (auto& p : postes) {
        if (!p || p->tag != "POSTES") continue;
        auto* post = p->get<fx_postes>();
        if (!post) continue;
        // A post has up to two lamp points, and each one present gets its own pool.
        for (Object* point : {post->target_fx.get(), post->target_fx2.get()}) {
            if (!point) continue;
            point->set_parent(p.get());
            Object* pool = scene().instantiate(luz_postes_abajo, point->position(), quat_identity());
            if (!pool) continue;
            // The ray goes straight down from the lamp and sees only layer 11, so objects on other
            // layers cannot catch the pool. With no hit the pool stays at lamp height and gets no
            // parent.
            if (world && world->ray_cast(pool->position(), -axis::up, rcHit, kUnlimited, kGroundMask)) {
                // The cross product with the surface normal gives a direction lying in the ground
                // plane, so the pool tilts with a slope. It is zero when both vectors are
                // parallel, and the pool then keeps its identity rotation.
                Vec3 d = normalized(glm::cross(object().right(), rcHit.normal));
                if (sqr_magnitude(d) > 0) pool->set_rotation(look_rotation(d, rcHit.normal));
                // The 5 cm lift keeps the pool from sharing a plane with the road, which would
                // make the two surfaces flicker.
                pool->set_position(rcHit.point + Vec3(0, 0.05f, 0));
                // Step 9 deactivates the lamp points and never touches the pools directly, so this
                // link is what ties a pool to its lamp.
                pool->set_parent(point);
            }
        }
    }
    // 9. By day the lamps are dark.
    if (!home_static::denoche) {
        activate(bulbo.get(), false);
        for (auto& p : postes) {
            if (!p || p->tag != "POSTES") continue;
            if (auto* post = p->get<fx_postes>()) {
                activate(post->target_fx.get(), false);
                activate(post->target_fx2.get(), false);
            }
        }
    }
    // 10.
    start_sequence("inicia", inicia());
    co_await wait_seconds(0.01);
}

// ---- set-up ---------------------------------------------------------------------

void principal::play_song(const ClipPtr& clip) {
    if (auto* src = object().get<AudioSource>()) {
        src->set_clip(clip);
        src->loop = true;
        src->play();
    }
}

// Waits frame by frame while the song is known but not made yet. If it stops being known, `c` is
// still null and nothing plays. The name is taken by value because the coroutine outlives the
// caller's string.
Sequence principal::musica(std::string song) {
    ClipPtr c;
    while (sounds().has(song) && !(c = sounds().ready(song))) co_await next_frame();
    if (c) play_song(c);
}

// Builds one race and can run again in the same scene, since the old checkpoints, cars and traffic
// are destroyed before new ones are made. The order is fixed: the route gives the start positions,
// the cars are placed on them, and the traffic then keeps clear of the cars. The end differs by
// mode: a countdown, a wait for the other players, or an immediate start in free drive.
Sequence principal::inicia() {
    const int mode = home_static::tipo_juego;
    // 1. Music.
    if (home_static::musica && canciones.size() >= 4)
        if (object().get<AudioSource>()) {
            // Only the song picked is made, on the sound worker: it starts once made.
            std::string song = canciones[size_t(random::range(0, 4))];
            // A clip that is already made starts at once; otherwise `musica` polls for it, so the
            // set-up never waits for the sound worker.
            if (ClipPtr c = sounds().ready(song))
                play_song(c);
            else
                start_sequence("musica", musica(std::move(song)));
        }
    // 2.–3.
    if (twitter) twitter->send("apaga");
    if (boton_menu) boton_menu->send("apaga");
    if (breplay) breplay->send("apaga");
    ensena_clasif = false;
    clasificacion.clear();
    bol_sonido = 3;
    set_overlay_alpha(1);
    // 4. The arrow waits out of sight.
    if (hand) {
        hand->set_active(true);
        hand->set_local_position({0, -500, 0});
    }
    // 5.–6.
    pos_hor = {-2, 2, -2, 2};
    activate(bcar.get(), true);
    activate(bcamera.get(), true);
    activate(hud_right.get(), true);
    activate(hud_left.get(), true);
    activate(velo.get(), true);
    if (minimapcamera) minimapcamera->object().set_active(true);
    // 7. The level.
    if (mode != mode::free_drive) {
        // With a bad index or an empty slot, `level` and `nivel` keep their earlier values, and
        // the set-up goes on with them after the error is logged.
        int idx = home_static::current_level;
        if (idx >= 0 && size_t(idx) < niveles.size() && niveles[size_t(idx)]) {
            level = niveles[size_t(idx)]->name;
            nivel = scene().find(level);
        } else {
            log::error("race: no level object for level index " + std::to_string(idx));
        }
        if (mode == mode::countdown) {
            // The practice start is only the fallback. `busca2` needs `nivel` from above, and if
            // the route has a first point the start moves to 30 m along that point's forward axis
            // and 0.5 m down.
            if (!prac_inicio.empty() && prac_inicio[0]) sartpos[0] = prac_inicio[0]->position();
            // Offset 0 makes `ground_place` turn the car straight at the first route point.
            pos_hor[0] = 0;
            busca2();
            if (!puntos.empty() && puntos[0]) sartpos[0] = countdown_start(puntos[0]->position(), puntos[0]->forward());
        } else if (mode == mode::be_the_first) {
            // The route must be read first, because the grid is measured from its first point.
            busca2();
            grid_and_opponents();
        }
    }
    // 8. Free drive.
    if (mode == mode::free_drive) {
        activate(hud_right.get(), false);
        activate(hud_left.get(), false);
        hayHumo = false;
        if (!prac_inicio.empty() && prac_inicio[0]) sartpos[0] = prac_inicio[0]->position();
        pos_hor[0] = 0;
    }
    // 9. The player's car, or the wait for the other players.
    if (mode == mode::network) {
        // Undoes the activation of steps 5 and 6: no car is created here, so the driving display
        // stays hidden behind the waiting message.
        activate(bcar.get(), false);
        activate(bcamera.get(), false);
        activate(hud_right.get(), false);
        activate(hud_left.get(), false);
        activate(velo.get(), false);
        if (minimapcamera) minimapcamera->object().set_active(false);
        set_text(informacion.get(), "waiting for the players...");
        pop(informacion.get(), true);
    } else {
        create_player_car();
    }
    // 10. Traffic.
    for (auto& car : fakes_coches)
        if (car) car->destroy();
    // Comes after the player's car and the opponents, because `create_traffic` reads their
    // positions to leave room around them.
    if (mode != mode::network) {
        fakes_coches.clear();
        create_traffic();
    }
    live_at = ~uint64_t(0);
    // 11.
    delay_culling = false;
    set_time_scale(1);
    audio().set_paused(false);
    // 12.–14.
    if (mode == mode::countdown || mode == mode::be_the_first) {
        // Gives the display a first value to show during the countdown; `arranco` takes the time
        // again at "go".
        ahora = game_time();
        timecheck = tiempos.empty() ? 0 : int(tiempos[0]);
        actualiza_HUD();
        start_sequence("arranco", arranco());
        // From here the countdown sequence releases the cars and reports the start, so the code at
        // the end of this method runs for free drive alone.
        co_return;
    }
    if (mode == mode::network) {
        // The host's count of arrivals is not reset here: a client ready before the
        // host reaches this point has arrived already (a restart resets it first).
        mi_numero = 0;
        // This fade stops at alpha 0.3 and leaves the overlay active, so the scene stays dimmed
        // while waiting.
        start_sequence("fadeout3", fadeout3());
        // The network start continues when the peers arrive.
        announce_arrival();
        co_return;
    }
    co_await wait_seconds(0.2);
    start_sequence("fadeout", fadeout());
    auto* arrow = hand ? hand->get<flecha>() : nullptr;
    // Free drive has no route to point at, so the arrow is started but not drawn.
    if (hand)
        if (auto* r = hand->get<Renderer>()) r->set_enabled(false);
    if (arrow) arrow->arranca();
    if (PlayerCar)
        if (auto* car = PlayerCar->get<PlayerCar_Script>()) {
            // `arranco` does not run in this mode, so the flags it would set and the start of the
            // car are handled here.
            car->EsCarrera = false;
            llegue = false;
            comienza = true;
            car->arranca();
        }
    emit_race_start();
}

// The player's car comes first in the list, followed by the opponents that exist; empty slots are
// left out.
void principal::emit_race_start() {
    nlohmann::json cars = nlohmann::json::array();
    if (PlayerCar) cars.push_back(PlayerCar->name);
    for (auto& r : robotcar)
        if (r) cars.push_back(r->name);
    events::emit("race_start", {{"mode", home_static::tipo_juego},
                                {"level", home_static::current_level},
                                {"checkpoints", total_checks},
                                {"cars", cars}});
}

// Rebuilds the checkpoints from the route of `nivel`. Without a level or a `Level_constructor` the
// route is empty, and so are the times and the checkpoints. Callers must therefore cope with an
// empty `puntos`.
void principal::busca2() {
    for (auto& c : los_cheks)
        if (c) c->destroy();
    los_cheks.clear();
    puntos.clear();
    if (nivel)
        if (auto* lc = nivel->get<Level_constructor>()) puntos = lc->puntos;
    // Every checkpoint starts with the same 5.0, which `inicia` and `arranco` cut to the whole
    // number 5 for `timecheck`.
    tiempos.assign(puntos.size(), 5.0f);
    for (size_t i = 0; i < puntos.size(); ++i) {
        // A missing point gets no object but still counts in `total_checks`. `num` holds the index
        // in the route, which can then differ from the position in `los_cheks`.
        if (!puntos[i]) continue;
        Object* c = scene().instantiate(chek_prefab, puntos[i]->position() - Vec3(0, 2.5f, 0), quat_identity());
        if (!c) continue;
        if (auto* cp = c->get<chekpoint>()) cp->num = int(i);
        c->set_parent(chekpoints.get());
        if (auto* r = c->get<Renderer>()) {
            r->set_enabled(false);
            // The last point takes material 2, the first 0 and those between 1. The last is tested
            // first, so a route of one point gets 2. With four points the order is 0, 1, 1, 2.
            size_t m = i + 1 == puntos.size() ? 2 : (i == 0 ? 0 : 1);
            if (m < materiales.size()) r->set_material(materiales[m]);
        }
        los_cheks.push_back(c->ref());
    }
    total_checks = int(puntos.size());
    auto* arrow = hand ? hand->get<flecha>() : nullptr;
    if (arrow && currentCheq >= 0 && size_t(currentCheq) < puntos.size()) arrow->tr = puntos[size_t(currentCheq)];
}

// Runs the countdown: 0.2 s and 1.8 s of waiting, then "3", "2" and "1" for one second each, so
// "go" comes after about 5 s. The cars are released only then.
Sequence principal::arranco() {
    start_sequence("fadeout", fadeout());
    pop(informacion.get(), false);
    co_await wait_seconds(0.2);
    if (hand)
        if (auto* arrow = hand->get<flecha>()) arrow->arranca();
    co_await wait_seconds(1.8);
    if (home_static::sound_fx && start_clip) audio().play_clip_at_point(start_clip, object().position());
    auto* digits = el321 ? el321->get<fx_321>() : nullptr;
    if (digits && digits->texto) digits->texto->set_active(true);
    for (const char* d : {"3", "2", "1"}) {
        set_text(el321.get(), d);
        pop(el321.get(), true);
        co_await wait_seconds(1);
    }
    set_text(el321.get(), "go");
    pop(el321.get(), true);
    const int mode = home_static::tipo_juego;
    // Only a mode with computer opponents releases them here; in a network race the other cars are
    // not started from this sequence.
    if (mode != mode::countdown && mode != mode::network)
        for (int i = 0; i < 3; ++i)
            if (robotcar[size_t(i)])
                if (auto* car = robotcar[size_t(i)]->get<PlayerCar_Script>()) car->arranca();
    if (PlayerCar)
        if (auto* car = PlayerCar->get<PlayerCar_Script>()) car->arranca();
    // The clocks restart at "go", so the seconds spent counting down are not charged to the first
    // checkpoint.
    ahora = ahora2 = game_time();
    timecheck = tiempos.empty() ? 0 : int(tiempos[0]);
    actualiza_HUD();
    llegue = false;
    comienza = true;
    emit_race_start();
    // "go" stays up for 0.33 s before it is told to close, and its text object is kept active one
    // second longer.
    co_await wait_seconds(0.33);
    pop(el321.get(), false);
    co_await wait_seconds(1);
    if (digits && digits->texto) digits->texto->set_active(false);
}

// ---- fades: one step per rendered frame, so they run while paused ---------------

Sequence principal::fadein() {
    activate(negro.get(), true);
    for (int i = 0; i < 10; ++i) {
        set_overlay_alpha(0.025f * float(i));
        co_await next_frame();
    }
}

// Alpha goes from 0.5 down to 0.05 and the overlay is then switched off. After `inicia`, which
// sets alpha 1, the first step drops straight to 0.5.
Sequence principal::fadeout() {
    for (int i = 0; i < 10; ++i) {
        set_overlay_alpha(0.5f - 0.05f * float(i));
        co_await next_frame();
    }
    activate(negro.get(), false);
}

// Starts at 0.25, close to the 0.225 where `fadein` ends, so the two can follow each other without
// a visible jump.
Sequence principal::fadeout2() {
    for (int i = 0; i < 10; ++i) {
        set_overlay_alpha(0.25f - 0.025f * float(i));
        co_await next_frame();
    }
    activate(negro.get(), false);
}

Sequence principal::fadeout3() {
    for (int i = 0; i < 5; ++i) {
        set_overlay_alpha(0.5f - 0.05f * float(i));
        co_await next_frame();
    }
}

// ---- cars and traffic -----------------------------------------------------------

void principal::grid_and_opponents() {
    // Without a first route point there is nothing to measure from, and neither the grid nor the
    // opponents are made.
    if (puntos.empty() || !puntos[0]) return;
    // Both draws lie in 0 to 3. Equal draws swap a slot with itself, and the player then keeps the
    // front slot 0.
    int a = random::range(0, 4), b = random::range(0, 4);
    Object* first = puntos[0].get();
    GridSlots g = be_the_first_grid(first->position(), first->forward(), first->right(), pos_hor, a, b);
    // Slot 0 is the player's and is used later by `create_player_car`; opponent i takes slot i +
    // 1.
    sartpos = g.position;
    pos_hor = g.pos_hor;
    for (size_t i = 0; i < 3; ++i) {
        // The old opponent goes before the template check, so a list that is too short leaves an
        // empty slot and not a car from the last race.
        if (robotcar[i]) robotcar[i]->destroy();
        robotcar[i].reset();
        if (carros.size() < 7) {
            log::error("race: the car template list needs at least 7 entries");
            continue;
        }
        // Draws among entries 0 to 6 only, even when the list is longer.
        Object* car = scene().instantiate(carros[size_t(random::range(0, 7))], sartpos[i + 1], quat_identity());
        if (!car) continue;
        robotcar[i] = car;
        car->tag = "Robot";
        if (auto* ctl = car->get<PlayerCar_Script>()) {
            ctl->Es_Robot = true;
            ctl->nivel = nivel;
        }
        paint_body(*car, Color(random::value(), random::value(), random::value(), 1));
        ground_place(*car, pos_hor[i + 1]);
        if (auto* ctl = car->get<PlayerCar_Script>()) ctl->pos_hor = pos_hor[i + 1];
    }
}

// Needs `sartpos[0]`, `pos_hor[0]` and `nivel` to be set already. The old car is destroyed first,
// so when the template list is empty there is no player car at all, and later code must test
// `PlayerCar`.
void principal::create_player_car() {
    if (PlayerCar) PlayerCar->destroy();
    PlayerCar.reset();
    int idx = home_static::current_carro;
    if (idx < 0 || size_t(idx) >= carros.size()) {
        if (carros.empty()) {
            log::error("race: no car templates");
            return;
        }
        // Better the first car than a race with no car at all.
        log::warn("race: no car template for car index " + std::to_string(idx) + "; racing car 0");
        idx = 0;
    }
    // Free drive has no route to face: the car starts as its start point stands, along the street.
    Quat facing = quat_identity();
    if (home_static::tipo_juego == mode::free_drive && !prac_inicio.empty() && prac_inicio[0])
        facing = prac_inicio[0]->rotation();
    Object* car = scene().instantiate(carros[size_t(idx)], sartpos[0], facing);
    if (!car) return;
    PlayerCar = car;
    car->name = "PlayerCar";
    if (auto* ctl = car->get<PlayerCar_Script>()) ctl->nivel = nivel;
    if (home_static::current_color.a > 0) paint_body(*car, home_static::current_color);  // alpha 0: never painted
    ground_place(*car, pos_hor[0]);
}

// Sets a car down on the ground below it and turns it along the route. Without a physics world or
// ground under the car, it stays where it was created.
void principal::ground_place(Object& car, int h) {
    auto* world = scene().find_service<PhysicsWorld>();
    if (!world || !world->ray_cast(car.position(), -axis::up, rcHit, kUnlimited, kGroundMask)) return;
    dirForward = normalized(glm::cross(car.right(), rcHit.normal));
    if (sqr_magnitude(dirForward) == 0) return;
    // The car is put 1 m above the point that was hit, not on it.
    car.set_position(rcHit.point + Vec3(0, 1, 0));
    if (home_static::tipo_juego == mode::free_drive) return;
    // The target is shifted sideways by the car's own lateral offset, so cars on the grid face
    // parallel to the route instead of converging on one point. A car at offset -2 aims 2 m to the
    // left of the first point.
    if (!puntos.empty() && puntos[0]) car.look_at(puntos[0]->position() + float(h) * puntos[0]->right());
}

void principal::create_traffic() {
    if (prefab.empty()) return;
    std::vector<Object*> nodes;
    // Vanished nodes are dropped before the counting, so they do not use up a place in the
    // spacing.
    for (auto& p : pfake)
        if (p) nodes.push_back(p.get());
    std::vector<Vec3> grid;
    if (PlayerCar) grid.push_back(PlayerCar->position());
    for (const Ref<Object>& r : robotcar)
        if (r) grid.push_back(r->position());
    for (Object* p : traffic_spawn_nodes(nodes, traffic_spacing(home_static::tipo_juego), grid)) {
        Object* car = scene().instantiate(prefab[size_t(random::range(0, int(prefab.size())))],
                                          p->position() + Vec3(0, -0.05f, 0), quat_identity());
        if (!car) continue;
        fakes_coches.push_back(car->ref());
        adonde* node = first_road_node(p);
        // A node that leads nowhere still gets its car, but `proximo` is then not set here.
        if (!node || node->target.empty()) continue;
        // One successor is drawn at random, so cars from the same kind of junction can set off in
        // different directions.
        Object* next = node->target[size_t(random::range(0, int(node->target.size())))].get();
        if (auto* ai = car->get<ai_simple>()) ai->proximo = first_road_node(next);
    }
}

}  // namespace kel::game
