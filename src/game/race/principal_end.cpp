// Race end: results, finishing order, share link, next level, restart, main
// menu, pause, and putting the lamp posts and decoration back.
#include <cstdio>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "engine/platform/event_stream.h"
#include "engine/platform/settings_store.h"
#include "engine/platform/system.h"
#include "engine/render/effects.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"
#include "game/race/checkpoints.h"
#include "game/race/fx_321.h"
#include "game/race/lamp_posts.h"
#include "game/race/principal.h"
#include "game/race/share_link.h"
#include "game/state/stored_settings.h"
#include "game/vehicles/car_controller.h"

namespace kel::game {

namespace {

// Carries a race from its last gate to the next start. take_finish fixes the time text and stores
// a win at once, gameover builds the results panel a second later, and restart clears that state
// and starts inicia, or in a network race hands over to send_restart. One button serves several
// screens: gameover and pausa give it a label and the name of the method it calls.
// results_showing_ tells pausa whether the panel belongs to the results, and the long steps run as
// named sequences so that restart can stop them.
int lines_of(const std::string& s) {
    // Counting starts at 1, so empty text gives 1 and one line ended by a newline gives 2.
    // record_finish relies on this to get the next place from the standings.
    int n = 1;
    for (char c : s)
        if (c == '\n') ++n;
    return n;
}

void stop_car(Object* car) {
    if (!car) return;
    if (auto* c = car->get<PlayerCar_Script>()) c->comienza = false;
}

// The player's own name plate floats over the car in the middle of the screen,
// right behind the panel's buttons, and would read through them.
void show_own_plate(Object* car, bool on) {
    auto* player = car ? car->get<PlayerCar_Script>() : nullptr;
    if (player && player->placa) player->placa->set_enabled(on);
}

}  // namespace

// Network and free drive have no case here and give false, so gameover first takes its losing
// branch for them. In be_the_first the answer rests on mipos, which miposicion leaves at the last
// rank once currentCheq is past the final point.
bool principal::player_won() const {
    switch (home_static::tipo_juego) {
        case mode::countdown: return currentCheq == total_checks;
        case mode::be_the_first: return mipos == 1;
        default: return false;
    }
}

// The race time and a win are taken as the car passes the last gate: the results
// come a second later, and a restart in between must not lose the win.
void principal::take_finish() {
    const int mode = home_static::tipo_juego;
    // siguiente moves ahora to the present at each gate of a countdown race, so the total has to
    // be measured from ahora2. In a network race neither branch runs and tiempo keeps the text of
    // the last display update.
    if (mode == mode::countdown)  // the whole race, not the time left for the gate
        tiempo = format_race_time(game_time() - ahora2, &displayMinutes, &displaySeconds);
    else if (mode == mode::be_the_first)
        tiempo = format_race_time(game_time() - ahora, &displayMinutes, &displaySeconds);
    if (player_won()) store_win(settings(), mode, home_static::current_level, tiempo);
}

Sequence principal::gameover() {
    stop_car(robocop.get());
    activate(hand.get(), false);
    co_await wait_seconds(1);
    results_showing_ = true;

    const int mode = home_static::tipo_juego;
    const std::string level_number = std::to_string(home_static::current_level + 1);
    const bool won = player_won();
    std::string info;
    if (mode == mode::be_the_first)
        info = won ? "You are the Winner\nLevel " + level_number + " cleared in " + tiempo
                   : "You finished in " + spos + " place\nTime: " + tiempo;
    else if (mode == mode::countdown)
        info = won ? "good job!\nLevel " + level_number + " cleared in " + tiempo : "time's up";
    if (!info.empty()) set_text(informacion.get(), info);

    auto* next_button = boton_esp ? boton_esp->get<botones>() : nullptr;
    // Label and funcion change together, because the button finds its method by that name and
    // pausa may have left it on "mainmenu".
    auto set_next_button = [&](const char* label, const char* method) {
        if (tboton_esp) tboton_esp->text = label;
        if (next_button) next_button->funcion = method;
    };
    if (won) {
        if (home_static::sound_fx && victoria) audio().play_clip_at_point(victoria, object().position());
        set_next_button("Next", "next");
        mensaje = "\xF0\x9F\x8F\x81\xF0\x9F\x9A\x97%20Finished%20level%20" + level_number + "%20(" + modalidad +
                  ")%20on%20#Kelvora%20" + tiempo;
        if (twitter) twitter->send("enciende");
        if (boton_menu) boton_menu->send("enciende");
    } else {
        set_next_button("Main Menu", "mainmenu");
    }
    start_sequence("fadein", fadein());
    pop(informacion.get(), true);
    show_own_plate(PlayerCar.get(), false);

    if (mode == mode::network) {
        if (twitter) twitter->send("enciende");
        // player_won is false in a network race, so the button was just set to Main Menu. The host
        // changes it to Next; a client keeps Main Menu.
        if (!is_network_client()) set_next_button("Next", "next");
        ensena_clasif = true;
        info = clasificacion;
        set_text(informacion.get(), info);
        mensaje = "#Kelvora Level " + level_number + " >\n" + clasificacion;
        log::info(mensaje);
        // One finisher is one line plus its newline, which counts as 2. A second finisher makes it
        // 3, and the sound is left out.
        if (lines_of(clasificacion) <= 2 && home_static::sound_fx && victoria)
            audio().play_clip_at_point(victoria, object().position());
        if (!is_network_client() && menu1) menu1->send("enciende");
    } else if (menu1) {
        menu1->send("enciende");
    }
    if (breplay && save_replay && mode != mode::network) {
        if (tbreplay()) tbreplay()->text = "Save Replay";
        breplay->send("enciende");
    }
    // Kept so that guarda_replay can put its message below the results and a second press replaces
    // that message instead of adding another.
    results_text = info;
    events::emit("results", {{"text", info}, {"won", won}});
    // The readouts go 0.3 seconds after the panel starts to come in. A restart in that gap stops
    // this sequence, and they stay on.
    co_await wait_seconds(0.3);
    activate(velo.get(), false);
    activate(hud_right.get(), false);
    activate(hud_left.get(), false);
}

void principal::lineademeta(std::string quien) { record_finish(quien, nullptr); }

// Compares addresses, not names, over at most the first three entries: the car in robotcar[1]
// gives 2. With 0, for a car that is none of them, record_finish leaves the field out.
int principal::opponent_number(const Object& car) const {
    for (size_t i = 0; i < 3 && i < robotcar.size(); ++i)
        if (robotcar[i].get() == &car) return int(i) + 1;
    return 0;
}

void principal::car_finished(const Object& car, std::string quien) { record_finish(quien, &car); }

void principal::record_finish(const std::string& quien, const Object* car) {
    std::string time_text = format_race_time(game_time() - ahora, &displayMinutes, &displaySeconds);
    // The place is the line count of the list so far: empty gives 1, one finished line gives 2.
    // Calls must therefore come in finishing order, and a line break inside quien would skip a
    // place.
    int n = lines_of(clasificacion);
    clasificacion += std::to_string(n) + ". " + quien + "  " + time_text + "\n";
    nlohmann::json finish = {{"name", quien}, {"order", clasificacion}, {"place", n}, {"time", time_text}};
    if (car) finish["car"] = car->name;
    if (int opponent = car ? opponent_number(*car) : 0) finish["opponent"] = opponent;
    events::emit("finish", finish);
    if (ensena_clasif) {
        set_text(informacion.get(), clasificacion);
        mensaje = "#Kelvora Level " + std::to_string(home_static::current_level + 1) + " >\n" + clasificacion;
        log::info(mensaje);
    }
}

void principal::tweet() {
    std::string m = share_message_query(mensaje);
    log::info(m);
    std::string host = settings().get_text("share_host", kDefaultShareHost);
    system::open_url(share_url(host, m));
}

ScreenText* principal::tbreplay() const {
    Object* label = breplay ? breplay->find_child("texto") : nullptr;
    return label ? label->get<ScreenText>() : nullptr;
}

void principal::guarda_replay() {
    if (!save_replay) return;
    ReplaySave r = save_replay();
    if (r.saved && tbreplay()) tbreplay()->text = "Saved";
    set_text(informacion.get(), results_text.empty() ? r.text : results_text + "\n" + r.text);
    pop(informacion.get(), true);
}

void principal::next() {
    home_static::current_level += 1;
    // With 5 levels, index 4 goes to 5 and wraps to 0. The cast to int matters for an empty list:
    // the unsigned size minus 1 would be huge, while int gives -1 and the index becomes 0.
    if (home_static::current_level > int(niveles.size()) - 1) home_static::current_level = 0;
    start_restart();
}

void principal::mainmenu() {
    set_time_scale(1);
    audio().set_paused(false);
    if (Engine* e = Engine::current()) e->load_scene("loading2");
}

Sequence principal::restart() {
    // Results still on their way, or fading in, would come up over the new race.
    for (const char* name : {"gameover", "fadein", "fadeout", "fadeout2", "fadeout3"}) stop_sequence(name);
    results_showing_ = false;
    if (publi) object().send("ensena_publi2");
    if (bpausa) {
        bpausa->color.a = 0.23f;
        bpausa->texture = pausatexture;
    }
    stop_car(robocop.get());
    const int mode = home_static::tipo_juego;
    // The rest is left to reinicia_multi_steps, which runs when the host's call arrives, so a
    // client does not reset its race before the host has answered.
    if (mode == mode::network) {
        send_restart();
        co_return;
    }
    set_time_scale(1);
    audio().set_paused(false);
    if (mode != mode::free_drive) {
        if (auto* digits = el321 ? el321->get<fx_321>() : nullptr; digits && digits->texto)
            digits->texto->set_active(false);
        stop_sequence("arranco");
        if (mode == mode::be_the_first)
            for (size_t i = 0; i < 3; ++i) stop_car(robotcar[i].get());
    }
    if (hand) {
        if (auto* arrow = hand->get<flecha>()) arrow->comienza = false;
        hand->set_active(false);
    }
    currentCheq = 0;
    delay_culling = true;
    // With comienza false, fixed_update no longer calls actualiza_HUD, so the old race cannot run
    // out of time and bring gameover back during the set-up.
    comienza = false;
    pop(informacion.get(), false);
    if (menu1) menu1->send("apaga");
    stop_car(PlayerCar.get());
    activate(luces_tunel.get(), true);
    reinicia_postes();
    co_await wait_seconds(0.01);
    start_sequence("inicia", inicia());
}

// Toggles, with the time scale itself as the state: 0 resumes, anything else pauses. There is no
// separate paused flag, so a scale set to 0 elsewhere makes the next call a resume.
void principal::pausa() {
    auto* next_button = boton_esp ? boton_esp->get<botones>() : nullptr;
    auto* player = PlayerCar ? PlayerCar->get<PlayerCar_Script>() : nullptr;
    // On the results screen a pause only stops the clock and the sound: the panel
    // stays as it was, its text, its menu and Next. A client's results come without
    // the menu, though, and the pause button is its way to it.
    const bool panel = !results_showing_;
    const bool menu = panel || is_network_client();
    if (time_scale() != 0) {
        audio().set_paused(true);
        if (bpausa) {
            bpausa->color.a = 0.5f;
            bpausa->texture = playtexture;
        }
        set_time_scale(0);
        if (player) player->pausa = true;
        if (panel) {
            if (tboton_esp) tboton_esp->text = "Main Menu";
            if (next_button) next_button->funcion = "mainmenu";
            set_text(informacion.get(), "Paused");
            start_sequence("fadein", fadein());
            pop(informacion.get(), true);
            show_own_plate(PlayerCar.get(), false);
        }
        if (menu && menu1) menu1->send("enciende");
        // Goes after the menu's own "enciende", so that on a client the first button ends up off.
        if (is_network_client() && menu1)
            if (auto* fx = menu1->get<fx_menu>(); fx && !fx->botones.empty() && fx->botones[0])
                fx->botones[0]->send("apaga");
    } else {
        audio().set_paused(false);
        if (bpausa) {
            bpausa->color.a = 0.23f;
            bpausa->texture = pausatexture;
        }
        if (player) player->pausa = false;
        set_time_scale(1);
        if (panel) {
            start_sequence("fadeout2", fadeout2());
            pop(informacion.get(), false);
            show_own_plate(PlayerCar.get(), true);
        }
        if (menu && menu1) menu1->send("apaga");
    }
}

void principal::reinicia_postes() {
    for (auto& p : postes) {
        // The two loops filter in opposite ways: here only the tag "POSTES" gets through, while
        // below the name "decoracion" is what is left out.
        if (!p || p->tag != "POSTES") continue;
        auto* post = p->get<fx_postes>();
        if (post) post->start_restart();
        if (mat_postes)
            if (auto* r = p->get<Renderer>()) r->set_material(mat_postes);
        // By night both lamp heads go back to intensity 4 and the two effect objects are switched
        // on; parts a post lacks are skipped.
        if (home_static::denoche && post) {
            for (Object* head : {post->target_bulbo.get(), post->target_bulbo2.get()})
                if (head)
                    if (auto* light = head->get<Light>()) light->intensity = 4;
            if (post->target_fx2) post->target_fx2->set_active(true);
            if (post->target_fx) post->target_fx->set_active(true);
        }
    }
    for (auto& d : deco) {
        if (!d || d->name == "decoracion") continue;
        if (auto* post = d->get<fx_postes>()) post->start_restart();
    }
}

}  // namespace kel::game
