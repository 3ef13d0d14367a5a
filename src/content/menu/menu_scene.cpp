/*
 * Assembles the menu scene around one controller object. The world is built first, and its
 * cameras, materials, raft and map parts are copied into the controller; car templates, levels,
 * music and the network parts follow. The screen comes after that, because its builder writes into
 * the same controller.
 */
#include "content/menu/menu_scene.h"

#include "content/city/logical.h"
#include "content/menu/menu_panels.h"
#include "content/menu/menu_world.h"
#include "content/templates/templates.h"
#include "engine/audio/audio.h"
#include "engine/core/log.h"
#include "engine/render/camera.h"
#include "engine/render/effects.h"
#include "engine/network/net_view.h"
#include "game/frontend/home.h"
#include "game/net/lan_broadcast_service.h"
#include "game/net/lobby.h"
#include "game/frontend/scene_names.h"
#include "game/state/store_notice.h"

namespace kel::content {

namespace {

// The level objects with their routes, in level order, as the race scene has them.
std::vector<Ref<Object>> build_levels(Scene& s) {
    std::vector<Ref<Object>> out;
    Object& holder = s.create("niveles");
    try {
        // Both reading the layout and building from it happen inside the try. If either throws a
        // `LayoutError`, the list returned is empty and the menu still opens; other exceptions
        // pass through.
        for (Object* lv : city::build_levels(s, city::city_layout(), holder)) out.push_back(lv->ref());
    } catch (const city::LayoutError& e) {
        log::error(std::string("menu: the city layout cannot be read, so no track map: ") + e.what());
    }
    return out;
}

void build(Scene& s) {
    Scene::BuildScope scope(s);
    MenuWorld w = build_menu_world(s);
    Object& menu = s.create("home");
    auto& h = menu.add<game::home>();
    h.cam = w.cam;
    h.target = w.target;
    h.mar = w.mar;
    h.mar_dia = w.mar_dia;
    h.mar_noche = w.mar_noche;
    h.balsa = w.balsa;
    // Both seats are dereferenced here, so the world builder has to have set them.
    h.car_points = {w.car_points[0]->ref(), w.car_points[1]->ref()};
    h.mapa = w.mapa;
    h.mar_mapa = w.mar_mapa;
    h.minimapcamera = w.minimapcamera;
    h.mascara = w.mascara;
    h.linea = w.linea;
    h.chek_prefab = w.chek_prefab;
    h.apply_side = w.apply_side;
    const auto& cars = race_car_templates();
    // Takes at most `kCarCount` templates, or all of them when there are fewer, so the end
    // iterator cannot run past the list.
    h.carros.assign(cars.begin(), cars.begin() + std::min<size_t>(cars.size(), game::kCarCount));
    h.car0_offset = 0;  // every car template stands on its wheels the same way
    h.nivel = build_levels(s);

    auto& music = menu.add<AudioSource>();
    music.loop = true;
    // Not placed in space, so moving the camera does not change how loud it sounds.
    music.spatial = false;
    music.volume = 0.6f;
    h.music = &music;

    // LAN play: the discovery service and the lobby's network view live on the controller.
    auto& lan = menu.add<game::LANBroadcastService>();
    lan.endpoint = {game::lobby_net::lan_broadcast, game::lobby_net::lan_port};
    // The view number is a constant, so every device that runs this scene gives the view the same
    // identity.
    menu.add<NetView>(NetViewId::scene(game::kMenuViewNumber));
    h.puerto = game::lobby_net::game_port;

    // `w.palette` is passed as a copy, not moved: the last argument dereferences it in the same
    // call, and the order in which arguments are evaluated is not fixed.
    build_menu_panels(s, menu, h, w.palette, palette_as_painted(*w.palette));
    game::add_store_notice(s);
}

}  // namespace

void register_menu_scene() {
    SceneRegistry::add(game::kMenuScene, build);
}

}  // namespace kel::content
