// Showcase scenes of the menu world for screenshots: the world at rest with a
// car on the raft, by night or by day, and the track map over level 1's route.
// KEL_MENU_CAR=N (0–6) picks the car.
#include <algorithm>
#include <cstdlib>

#include "content/city/logical.h"
#include "content/menu/menu_world.h"
#include "game/vehicles/display_car.h"
#include "content/templates/templates.h"
#include "engine/core/log.h"

namespace kel::content {

namespace {

void show_route(MenuWorld& w, Scene& s, const city::Route& route) {
    std::vector<Vec3> pts;
    for (const auto& p : route.points) pts.push_back(p.pos);
    if (pts.empty()) return;
    w.linea->set_positions(pts);
    Vec2 lo(pts[0].x, pts[0].z), hi = lo;
    for (Vec3 p : pts) {
        s.instantiate(w.chek_prefab, p - Vec3(0, 2.5f, 0), quat_identity(), w.mapa);
        lo = glm::min(lo, Vec2(p.x, p.z));
        hi = glm::max(hi, Vec2(p.x, p.z));
    }
    Vec2 h = (hi - lo) * 0.5f;
    float size = 1.4f * std::max(h.x, h.y);
    w.minimapcamera->orthographic_size = size;
    w.mascara->set_local_scale(Vec3(size / 200));
    Object& mc = w.minimapcamera->object();
    mc.set_position({lo.x + h.x, mc.position().y, lo.y + h.y});
}

void showcase(Scene& s, bool night, bool map) {
    Scene::BuildScope scope(s);
    register_menu_templates();
    MenuWorld w = build_menu_world(s);
    if (!night) {
        w.cam->set_position({0, -90, 0});
        w.cam->set_local_euler_angles({0, 0, 180});
    }
    w.apply_side(night);
    // As the garage leaves it: risen to its rest, detached from the rig.
    w.balsa->set_parent(nullptr);
    Vec3 p = w.balsa->position();
    w.balsa->set_position({p.x, night ? -0.2f : 0.2f, p.z});
    int n = 1;
    if (const char* e = std::getenv("KEL_MENU_CAR")) n = std::clamp(std::atoi(e), 0, 6);
    Object* seat = w.car_points[0];
    Vec3 at = seat->position() + Vec3(0, n == 0 ? -2.0f : 0.0f, 0);
    if (Object* car = s.instantiate(race_car_templates()[size_t(n)], at, seat->rotation(), w.balsa)) game::hold_display_car(*car);

    if (!map) {
        w.minimapcamera->object().set_active(false);
        w.mapa->set_active(false);
        w.mar_mapa->set_active(false);
        return;
    }
    try {
        const auto& routes = city::city_layout().routes;
        if (!routes.empty()) show_route(w, s, routes[0]);
    } catch (const city::LayoutError& e) {
        log::error(std::string("menu-world-map: no route to show: ") + e.what());
    }
}

}  // namespace

void register_menu_world_scenes() {
    SceneRegistry::add("menu-world", [](Scene& s) { showcase(s, true, false); });
    SceneRegistry::add("menu-world-day", [](Scene& s) { showcase(s, false, false); });
    SceneRegistry::add("menu-world-map", [](Scene& s) { showcase(s, true, true); });
}

}  // namespace kel::content
