/*
 * Runs the main menu as timed sequences over a list of numbered panels. start() hooks the menu to
 * the settings switches and begins the start-up sequence, which restores the stored state, fades
 * in from black and lights the first panel. From then on buttons call the methods by name. A panel
 * switch dims the current panel, waits, then changes `current_menu` and lights the next, and
 * `block` turns away further switches meanwhile. The day and night flip has a guard of its own,
 * `animando`, and update() turns the camera with drags.
 */
#include "game/frontend/home.h"

#include "engine/audio/audio.h"
#include "engine/audio/sounds.h"
#include "engine/core/clock.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/platform/event_stream.h"
#include "engine/platform/settings_store.h"
#include "engine/platform/system.h"
#include "engine/render/camera.h"
#include "engine/render/material.h"
#include "engine/render/renderer.h"
#include "engine/render/screen.h"
#include "engine/render/screenshot.h"
#include "engine/ui/gui.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/boot.h"
#include "game/frontend/buttons.h"
#include "game/frontend/scene_names.h"
#include "game/net/lan_broadcast_service.h"
#include "engine/network/net_session.h"
#include "game/state/stored_settings.h"

namespace kel::game {

// Buttons find these methods by their text, so a string changed here must change in whatever
// `funcion` names it. The remote entries also state which sender they accept.
void home::describe_methods(MethodTable& t) {
    t.add("carga_menu", &home::carga_menu);
    t.add("tipo", &home::tipo);
    t.add("despues_tipo", &home::despues_tipo);
    t.add("carga_multi1", &home::carga_multi1);
    t.add("act_sound_fx", &home::act_sound_fx);
    t.add("act_musica", &home::act_musica);
    t.add("act_unidades", &home::act_unidades);
    t.add("act_sombras", &home::act_sombras);
    t.add("act_auto_rotate", &home::act_auto_rotate);
    t.add("act_half_resolution", &home::act_half_resolution);
    t.add("toggle_dn", &home::toggle_dn);
    t.add("ratenow", &home::ratenow);
    t.add("ratelater", &home::ratelater);
    t.add("privacy", &home::privacy);
    t.add("mensaje", &home::mensaje);
    t.add("nivel_mas", &home::nivel_mas);
    t.add("nivel_menos", &home::nivel_menos);
    t.add("carga_nivel", &home::carga_nivel);
    t.add("carga_mundo", &home::carga_mundo);
    t.add("Da_vuelta_coche", &home::Da_vuelta_coche);
    t.add("Da_vuelta_coche_izq", &home::Da_vuelta_coche_izq);
    t.add("quit_game", &home::quit_game);
    t.add("hostgame", &home::hostgame);
    t.add("joingame", &home::joingame);
    t.add("arranca", &home::arranca);
    t.add("conecta", &home::conecta);
    t.add("hostespera", &home::hostespera);
    t.add("refreshHostList", &home::refreshHostList);
    t.add("joinespera", &home::joinespera);
    t.remote("pasen_nombres", &home::pasen_nombres, RemoteFrom::host);
    t.remote("entre", &home::entre, RemoteFrom::anyone);  // acted on by the host only
    t.remote("actualiza_lista", &home::actualiza_lista, RemoteFrom::host);
    t.remote("StartGameNow", &home::StartGameNow, RemoteFrom::host);
}

namespace {

// Gives null for a number outside the list, an empty slot or an object without an fx_menu, so
// callers can pass a panel number unchecked and test the result.
fx_menu* panel_fx(const std::vector<Ref<Object>>& menus, int n) {
    if (n < 0 || size_t(n) >= menus.size() || !menus[size_t(n)]) return nullptr;
    return menus[size_t(n)]->get<fx_menu>();
}

void set_alpha(Object* o, float a) {
    if (!o) return;
    if (auto* img = o->get<ScreenImage>()) img->color.a = a;
    if (auto* txt = o->get<ScreenText>()) txt->color.a = a;
}

// Rotates `o` about the vertical axis through `pivot` (position and heading).
void rotate_about_vertical(Object& o, Vec3 pivot, float degrees) {
    // The offset from the pivot and the heading turn by the same rotation, so the object keeps
    // facing the pivot as before. With 90 degrees, an offset of (0, 0, 10) becomes (10, 0, 0); the
    // height does not change.
    Quat q = glm::angleAxis(glm::radians(degrees), Vec3(0, 1, 0));
    o.set_position(pivot + q * (o.position() - pivot));
    o.set_rotation(q * o.rotation());
}

}  // namespace

// ---- start ---------------------------------------------------------------------------

void home::start() {
    // Both hooks capture `this`, so on_destroy() has to clear them: a switch flipped after the
    // menu is gone would otherwise call into a dead object.
    SettingsSwitches::refresh = [this] { act_propiedades(); };
    SettingsSwitches::menu_music = [this](bool on) {
        if (on)
            play_music();
        else if (music)
            music->stop();
    };
    // Made on the sound worker while the menu fades in; play_music() takes it.
    if (home_static::musica) sounds().request(sound::menu_music);
    start_sequence("start", start_steps());
}

// The steps before the first wait set the scene up behind the opaque `negro` image. The first
// panel lights about 1.7 seconds in, while the fade may still be finishing: its 100 frames take
// about 1.67 seconds at 60 frames a second, and the wait beside it is 1.4.
Sequence home::start_steps() {
    lanBroadcastService = object().get<LANBroadcastService>();
    if (lista_multi) lista_multi->text.clear();
    if (lista_multi_client) lista_multi_client->text.clear();
    for (Ref<Object>& h : hostings)
        if (h) h->set_active(false);
    nextActionTime = float(game_time());
    movil = input().has_accelerometer();
    if (loading) loading->set_active(false);
    if (balsa) {
        set_raft_height(balsaY);
        // As a child of the camera, the raft stays in view when a drag turns the camera.
        balsa->set_parent(cam.get());
        if (auto* r = balsa->get<Renderer>()) r->set_enabled(false);
    }
    for (Ref<Object>* o : {&gotero, &mapa, &mar_mapa})
        if (*o) (*o)->set_active(false);
    if (minimapcamera) minimapcamera->set_enabled(false);
    ancho = screen::width() / 2;
    alto = screen::height() / 2;
    system::set_frame_rate_cap(60);
    if (negro) {
        negro->object().set_active(true);
        negro->color.a = 1;
    }

    MenuStartState s = load_menu_state(settings());
    primera_vez = s.primera_vez;
    brate = s.brate;
    sentido_mundo = s.sentido_mundo;
    if (nombre) nombre->text = home_static::stringToEdit;
    // A stored -1 means day. The camera then takes the pose in which toggle_dn_steps() ends its
    // flip to day, height -90 and roll 180, so the next flip starts without a jump.
    if (sentido_mundo == -1) {
        home_static::denoche = false;
        if (cam) {
            Vec3 p = cam->position();
            cam->set_position({p.x, -90, p.z});
            Vec3 e = cam->local_euler_angles();
            cam->set_local_euler_angles({e.x, e.y, 180});
        }
        set_side(false);
    } else {
        set_side(true);
    }

    co_await wait_seconds(0.3);
    show_start_button(false);  // until a client is listed; its element has set itself up by now
    start_sequence("fadein", fadein());
    co_await wait_seconds(1.4);
    // Chosen before light_panel(), so the rating panel takes the place of the first panel instead
    // of lighting over it.
    if (rating_prompt_due(brate)) current_menu = panel::rating;
    light_panel(current_menu);
    if (home_static::musica) play_music();
    act_propiedades();
}

// The alpha drops from 1 to 0.5 on the first step, then falls by 0.005 a frame to 0.005 at i = 99.
// The length is counted in frames, so it varies with the frame rate. The image is switched off at
// the end.
Sequence home::fadein() {
    for (int i = 0; i < 100; ++i) {
        elalpha = 0.5f - 0.005f * float(i);
        if (negro) negro->color.a = elalpha;
        co_await next_frame();
    }
    if (negro) negro->object().set_active(false);
}

// ---- panels --------------------------------------------------------------------------

void home::light_panel(int n) {
    // The event goes out even when the number has no panel to light.
    if (fx_menu* fx = panel_fx(Menus, n)) fx->enciende();
    events::emit("menu", {{"panel", n}});
}

// Works on `current_menu`, so it must run before that is changed. The info line is cleared here
// too, which is why a new hint is written after the switch.
void home::cierra_menu_actual() {
    if (fx_menu* fx = panel_fx(Menus, current_menu)) fx->apaga();
    if (informa) informa->text.clear();
}

// Leaving the garage by any panel switch sinks the raft, which stores the choices.
void home::leave_current_panel() {
    cierra_menu_actual();
    if (current_menu == panel::garage) esconde_balsa();
}

void home::carga_menu(int n) {
    // A request made during a switch is dropped, not queued.
    if (block) return;
    start_sequence("carga_menu", carga_menu_steps(n));
}

Sequence home::carga_menu_steps(int n) {
    block = true;
    leave_current_panel();
    // Gives the old panel time to dim. Its elements start 0.05 seconds apart and take 16 frames
    // each: with five, the last starts at about 0.2 and ends near 0.47 seconds at 60 frames a
    // second. A much longer panel would still be dimming when the next one lights.
    co_await wait_seconds(0.6);
    current_menu = n;
    light_panel(n);
    block = false;
    if (n == panel::mode && informa) informa->text = "Countdown:Race against time. Be the First: 4 Cars race";
}

void home::carga_multi1() {
    if (block) return;
    start_sequence("carga_multi1", carga_multi1_steps());
}

Sequence home::carga_multi1_steps() {
    block = true;
    leave_current_panel();
    refreshing = false;
    co_await wait_seconds(0.1);
    for (Ref<Object>& h : hostings)
        if (h) h->set_active(false);
    co_await wait_seconds(0.5);
    current_menu = panel::network;
    light_panel(panel::network);
    co_await wait_seconds(0.3);
    block = false;
}

void home::tipo(int m) {
    if (block) return;
    start_sequence("tipo", tipo_steps(m));
}

// Opens the garage, from the mode panel or back from the levels. `m` counts as the chosen mode
// only when the mode panel is the current one; from elsewhere it is ignored.
Sequence home::tipo_steps(int m) {
    block = true;
    if (current_menu == panel::levels) {
        co_await shrink_map(true);
        // A host goes back to the network menu, not to the garage.
        if (NetSession* s = session(); s && s->is_server()) {
            // Released before the call, because carga_menu() returns at once while it is set and
            // the levels panel would stay.
            block = false;
            carga_menu(panel::network);
            co_return;
        }
    }
    if (current_menu == panel::mode) {
        home_static::tipo_juego = m;
        settings().set_int("tipo_juego", m);
    }
    cierra_menu_actual();
    co_await wait_seconds(0.6);
    current_menu = panel::garage;
    light_panel(panel::garage);
    co_await wait_seconds(0.3);
    emerge_balsa();
    co_await wait_seconds(0.2);
    block = false;
}

void home::despues_tipo() {
    if (home_static::tipo_juego == mode::network)
        carga_multi1();
    else
        carga_nivel();
}

// ---- settings ------------------------------------------------------------------------

// The switches store themselves; the menu redraws its indicators and starts or
// stops its music through the switches' hooks, set while the menu lives.
void home::act_sound_fx(int q) { game::act_sound_fx(q); }
// The `game::` prefix picks the free function; without it the call would find this member and
// recurse without end.
void home::act_musica(int q) { game::act_musica(q); }
void home::act_unidades(int q) { game::act_unidades(q); }
void home::act_sombras(int q) { game::act_sombras(q); }
void home::act_auto_rotate(int q) { game::act_auto_rotate(q); }

void home::on_destroy() {
    SettingsSwitches::refresh = nullptr;
    SettingsSwitches::menu_music = nullptr;
}

// Not one of the five switches the indicators show: the setting the loading screen
// reads before a race to draw the 3D at half size on wide screens.
void home::act_half_resolution(int q) {
    settings().set_int(kHalfResolutionKey, q);
    // This setting bypasses the switches and their refresh hook, so the indicators are redrawn
    // here.
    act_propiedades();
}

// `opciones` holds four elements per setting, in the order of `flags`: two for the "on" choice,
// then two for "off". With music on, elements 4 and 5 get alpha 0.5 and elements 6 and 7 get 0.25.
// A shorter list ends the work early.
void home::act_propiedades() {
    const bool half = half_resolution_on(settings());
    const bool flags[6] = {home_static::sound_fx, home_static::musica, home_static::unidades, home_static::sombras,
                           home_static::auto_rotate, half};
    for (size_t row = 0; row < 6; ++row) {
        const bool on = flags[row];
        for (size_t k = 0; k < 4; ++k) {
            size_t i = row * 4 + k;
            if (i >= opciones.size()) return;
            bool on_choice = k < 2;
            set_alpha(opciones[i].get(), on_choice == on ? 0.5f : 0.25f);
        }
    }
}

// ---- day and night -------------------------------------------------------------------

void home::set_side(bool night) {
    if (mar)
        if (auto* r = mar->get<Renderer>()) r->set_shared_material(night ? mar_noche : mar_dia);
    // The sign of a drag. By day the camera is rolled by 180 degrees, which mirrors left and right
    // on the screen, so the turn is reversed to match.
    angulo = night ? 1 : -1;
    if (apply_side) apply_side(night);
}

void home::toggle_dn() {
    if (animando) return;
    start_sequence("toggle_dn", toggle_dn_steps());
}

// Moves the camera through height 0 in 46 frames while rolling it half a turn. Towards night the
// height runs from -90 to 90 and the roll from 180 to 360; towards day the height runs back and
// the roll goes from 0 to 180.
Sequence home::toggle_dn_steps() {
    animando = true;
    // Read once before set_night(), so the direction holds for the whole flip.
    const bool to_day = home_static::denoche;
    set_night(!to_day, sentido_mundo);
    for (int i = 0; i <= 45; ++i) {
        if (cam) {
            Vec3 p = cam->position();
            float h = to_day ? 90.0f - 4.0f * float(i) : 4.0f * float(i) - 90.0f;
            cam->set_position({p.x, h, p.z});
            Vec3 e = cam->local_euler_angles();
            cam->set_local_euler_angles({e.x, e.y, to_day ? 4.0f * float(i) : 4.0f * float(i) + 180.0f});
        }
        // Just past the crossing: towards night the height is -2 at step 22, 2 at step 23 and 6
        // here. The sea's material and the drag direction change with the side.
        if (i == 24) set_side(!to_day);
        co_await next_frame();
    }
    store_orientation(settings(), sentido_mundo);
    animando = false;
}

// ---- rating, privacy, messages, quitting -----------------------------------------------

void home::ratenow() {
    system::open_url(store_url);
    rate_now(settings(), brate);
    ratelater();
}

// Stores nothing itself. During another panel switch carga_menu() ignores the request, and the
// rating panel stays.
void home::ratelater() { carga_menu(panel::main); }

void home::privacy() {
    system::open_url(privacy_url);
    // Goes to the consent scene directly, without the boot's test for a stored answer, so a player
    // who has answered can choose again.
    load_scene(kConsentScene);
}

void home::mensaje(std::string q) { start_sequence("mensaje", mensaje_steps(std::move(q))); }

Sequence home::mensaje_steps(std::string q) {
    if (informa) informa->text = q;
    co_await wait_seconds(6);
    if (informa) informa->text.clear();
}

void home::quit_game() {
    settings().flush();
    system::quit();
}

// The clip is fetched when first played: it is made in the background while the
// menu fades in, and the menu's first frame does not wait for it. The source keeps it
// while the menu lasts; the bank lets it go once handed out.
void home::play_music() {
    if (!music) return;
    if (!music->clip()) music->set_clip(sounds().get(sound::menu_music));
    // Both the start-up sequence and the music switch come here; the test keeps a tune that is
    // already playing from starting over.
    if (!music->is_playing()) music->play();
}

void home::load_scene(const std::string& name) {
    // When set, this function takes the whole request and the engine is not asked.
    if (load_scene_with) {
        load_scene_with(name);
        return;
    }
    if (Engine* e = Engine::current()) e->load_scene(name);
}

// ---- per frame ---------------------------------------------------------------------------

void home::update() {
    const Input& in = input();
    if (in.key_down("f12")) screenshot::capture("Screenshot.png");
    // Typing a name must not quit the game.
    if (in.back_pressed() && !gui::wants_keyboard()) {
        quit_game();
        return;
    }
    // The keys above work without a camera or target; the drags below need both.
    if (!cam || !target) return;
    // With an accelerometer, touches alone turn the view and the mouse is not read. A horizontal
    // move of 12 turns it by 12 degrees, in the direction `angulo` gives.
    if (movil) {
        for (const Touch& t : in.touches())
            if (t.phase == TouchPhase::moved) rotate_about_vertical(*cam, target->position(), t.delta.x * float(angulo));
        return;
    }
    // A drag on the open sea turns the view; one that began on a button or the
    // palette belongs to them.
    if (in.mouse_button_down(MouseButton::left)) {
        ScreenUi* ui = scene().find_service<ScreenUi>();
        // Decided once, as the button goes down: a drag begun on the sea goes on turning the view
        // when it passes over a button, and one begun on a button does not start when it leaves
        // it.
        last_mouse_valid_ = !(ui && ui->image_at(in.mouse_position())) && !gui::wants_mouse();
    }
    if (!in.mouse_button(MouseButton::left)) last_mouse_valid_ = false;
    if (last_mouse_valid_ && in.mouse_delta().x != 0)
        rotate_about_vertical(*cam, target->position(), in.mouse_delta().x * float(angulo));
}

}  // namespace kel::game
