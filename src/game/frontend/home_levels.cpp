// The level choice: stepping through the levels, the track map drawn from each
// level's route, the lock, and starting the race.
#include <algorithm>

#include "engine/core/engine.h"
#include "engine/platform/event_stream.h"
#include "engine/platform/settings_store.h"
#include "engine/render/camera.h"
#include "engine/render/effects.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"
#include "game/frontend/scene_names.h"
#include "game/frontend/home.h"
#include "game/state/level_data.h"
#include "game/state/stored_settings.h"

namespace kel::game {

// Runs the level screen, from opening the map to starting the race. carga_nivel_steps opens the
// panel and grows the map viewport, nivel_step moves current_level, and both call busca2, which
// redraws the route and ends in nivel_locked to set the title and the Select button.
// carga_mundo_steps then stores the level and goes to the host lobby or the race. The public entry
// points return while block is set, and each sequence holds block while it runs, so overlapping
// taps do nothing.
void home::set_map_viewport(int k) {
    if (!minimapcamera) return;
    Rect& v = minimapcamera->viewport;
    // k is the opening step from 0 to 20. At 20 the width is 0.5, x is 0.25 and y is 0.1; at 0 the
    // width is 0, x is 0.5 and y is -0.5, so the map rises as it widens around the middle. The
    // height is left as it was.
    v.width = float(k) * 0.5f * 0.05f;
    v.y = float(k) * 0.6f * 0.05f - 0.5f;
    v.x = float(k) * -0.25f * 0.05f + 0.5f;
}

void home::carga_nivel() {
    if (block) return;
    start_sequence("carga_nivel", carga_nivel_steps());
}

Sequence home::carga_nivel_steps() {
    block = true;
    // Kept because current_menu is overwritten below, and the raft needs sinking only when the
    // player comes from the garage.
    int from = current_menu;
    cierra_menu_actual();
    co_await wait_seconds(0.6);
    // Free drive has no level choice: the stored level is saved as it stands and the race loads at
    // once.
    if (home_static::tipo_juego == mode::free_drive) {
        esconde_balsa();
        settings().set_int("current_level", home_static::current_level);
        settings().flush();
        events::emit("start_race", {{"mode", home_static::tipo_juego}, {"level", home_static::current_level}});
        co_await wait_seconds(1);
        load_scene(kRaceLoadingScene);
        co_return;  // busy stays set: the scene changes
    }
    if (from == panel::garage) esconde_balsa();
    current_menu = panel::levels;
    light_panel(panel::levels);
    co_await wait_seconds(0.3);
    for (Ref<Object>* o : {&mapa, &mar_mapa})
        if (*o) (*o)->set_active(true);
    if (minimapcamera) minimapcamera->set_enabled(true);
    set_map_viewport(20);
    home_static::current_level = level_menu_entry(settings(), home_static::tipo_juego, home_static::current_level);
    // Drawn before the viewport grows, so the map opens with its route and framing already in
    // place.
    busca2();
    for (int k = 0; k <= 20; ++k) {
        set_map_viewport(k);
        co_await next_frame();
    }
    block = false;
}

void home::nivel_mas() {
    if (block) return;
    start_sequence("nivel_step", nivel_step(1));
}
void home::nivel_menos() {
    if (block) return;
    start_sequence("nivel_step", nivel_step(-1));
}

Sequence home::nivel_step(int delta) {
    block = true;
    // At least 1, so an empty level list doesn't lead to a modulo by zero.
    const int n = std::max<int>(1, int(nivel.size()));
    // The second modulo handles stepping back from the first level: with 10 levels, 0 - 1 gives
    // -1, then 9. Stepping on from 9 gives 0.
    home_static::current_level = ((home_static::current_level + delta) % n + n) % n;
    busca2();
    co_await wait_seconds(0.1);
    block = false;
}

void home::busca2() {
    int lv = home_static::current_level;
    // A stored level past the list (a damaged or older file) shows the first.
    if (lv < 0 || size_t(lv) >= nivel.size()) lv = home_static::current_level = 0;
    auto* level = nivel.empty() || !nivel[size_t(lv)] ? nullptr : nivel[size_t(lv)]->get<Level_constructor>();
    puntos = level ? level->puntos : std::vector<Ref<Object>>{};
    // Markers of the previous level are destroyed first; a shorter route would otherwise leave
    // some of them on the map.
    for (Ref<Object>& m : trapo) {
        if (m) m->destroy();
        m.reset();
    }
    std::vector<Vec3> line;
    float min_x = 0, max_x = 0, min_z = 0, max_z = 0;
    bool first = true;
    // Points beyond the marker slots are left out of the line and the framing too, not just of the
    // markers.
    for (size_t i = 0; i < puntos.size() && i < trapo.size(); ++i) {
        if (!puntos[i]) continue;
        Vec3 p = puntos[i]->position();
        // The bounds start at the first real point; starting from zero would stretch the frame to
        // the world origin for a route lying far from it.
        if (first) {
            min_x = max_x = p.x;
            min_z = max_z = p.z;
            first = false;
        }
        line.push_back(p);
        if (!chek_prefab.empty())
            if (Object* m = scene().instantiate(chek_prefab, p - Vec3(0, 2.5f, 0), quat_identity(), mapa.get()))
                trapo[i] = m;
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_z = std::min(min_z, p.z);
        max_z = std::max(max_z, p.z);
    }
    if (linea) {
        linea->set_colors(Color(0, 0, 1, 1), Color(0, 0, 1, 1));
        linea->set_width(10, 10);
        linea->set_positions(std::move(line));
    }
    float hx = (max_x - min_x) / 2, hz = (max_z - min_z) / 2;
    if (minimapcamera) {
        // The longer half extent plus 40 percent margin: a route 200 wide and 120 deep has halves
        // 100 and 60, so the size is 140 and the mask scale 0.7.
        float size = hx > hz ? 1.4f * hx : 1.4f * hz;
        minimapcamera->orthographic_size = size;
        if (mascara) mascara->set_local_scale(Vec3(1) * size / 200.0f);
        Object& c = minimapcamera->object();
        Vec3 p = c.position();
        // Centres the camera over the route and keeps its height.
        c.set_position({min_x + hx, p.y, min_z + hz});
    }
    nivel_locked();
}

void home::nivel_locked() {
    const int lv = home_static::current_level;
    // Network games ignore locks, so every level can be picked there.
    const bool locked = home_static::tipo_juego != mode::network && level_locked(settings(), home_static::tipo_juego, lv);
    if (Tlevel) Tlevel->text = "Track " + std::to_string(lv + 1) + (locked ? "\nLocked" : "");
    events::emit("level", {{"level", lv}, {"locked", locked}});
    Object* p = size_t(panel::levels) < Menus.size() ? Menus[size_t(panel::levels)].get() : nullptr;
    // The lock takes effect through this binding, so it has to be renewed whenever the level
    // changes; busca2 sees to that by ending here.
    if (Object* select = p ? p->find_child("Select") : nullptr)
        if (auto* b = select->get<botones>()) b->funcion = locked ? "" : "carga_mundo";
}

void home::carga_mundo() {
    if (block) return;
    start_sequence("carga_mundo", carga_mundo_steps());
}

Sequence home::shrink_map(bool hide_all) {
    // Stops at step 1 and then switches the camera off, which takes the place of step 0.
    for (int k = 20; k >= 1; --k) {
        set_map_viewport(k);
        co_await next_frame();
    }
    if (minimapcamera) minimapcamera->set_enabled(false);
    if (hide_all)
        for (Ref<Object>* o : {&mapa, &mar_mapa})
            if (*o) (*o)->set_active(false);
}

Sequence home::carga_mundo_steps() {
    block = true;
    cierra_menu_actual();
    if (current_menu == panel::levels) co_await shrink_map(false);
    // Stored before the branch, so the network and the local route both leave the chosen level
    // saved.
    settings().set_int("current_level", home_static::current_level);
    settings().flush();
    if (home_static::tipo_juego == mode::network) {
        hostespera();
        // Released because the menu scene stays in use for the lobby.
        block = false;
        co_return;
    }
    leave_network();
    events::emit("start_race", {{"mode", home_static::tipo_juego}, {"level", home_static::current_level}});
    co_await wait_seconds(1);
    if (loading) loading->set_active(true);
    load_scene(kRaceLoadingScene);
    block = false;
}

}  // namespace kel::game
