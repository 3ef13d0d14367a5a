#pragma once
// The race city, by day ("c1dia1") or by night ("c1noche9"), from one layout.
// build_city_scene fills a scene with the whole city, its lighting and every
// object the race looks up by name; the race set-up adds "zzMain", the HUD and
// the cameras on top and hands the returned references to the race controller.
#include <memory>
#include <string>
#include <vector>

#include "content/city/geometry.h"
#include "content/city/logical.h"
#include "engine/core/scene.h"
#include "engine/render/material.h"

namespace kel::content {

struct CityScene {
    bool night = false;
    // Lighting, as the race controller switches it.
    Object* luz_noche = nullptr;  // night group: moonlight; active at night
    Object* luz_dia = nullptr;    // the sun, a directional light with shadows; active by day
    Object* bulbo = nullptr;      // night-only lamps (lighthouse); inactive by day
    // Containers found by name.
    Object* postes = nullptr;      // "postes", tagged "Padre_postes"
    Object* decoracion = nullptr;  // "decoracion"
    Object* tr0 = nullptr;         // road network
    Object* tr = nullptr;          // free-drive reset points
    Object* luces_tunel = nullptr; // "Luces_tunel_map"
    Object* agua = nullptr;        // the water trigger, tagged "agua"
    Object* tunel = nullptr;       // the tunnel trigger, tagged "tunel"
    Object* zniveles = nullptr;
    std::vector<Object*> niveles;      // the 24 level objects, in level order
    std::vector<Object*> prac_inicio;  // free-drive start transforms
    // Materials the race controller and the car sensors hand out.
    std::shared_ptr<Material> mat_postes;         // every restored lamp post
    std::shared_ptr<Material> mat_postes_knocked; // a post a car knocked loose
    std::string luz_postes_abajo = city::kLightPoolTemplate;  // light-pool template name
    city::LogicalCity logic;
    city::CityGeometry geometry;
    city::CityFurniture furniture;
    std::shared_ptr<city::CityLook> look;
};

// Builds the city in `scene` from the committed layout. Throws city::LayoutError
// when the layout files cannot be read (nothing is added to the scene then).
CityScene build_city_scene(Scene& scene, bool night);
// The same from a given layout.
CityScene build_city_scene(Scene& scene, const city::Layout& layout, bool night);

// What the race controller does at scene start for the showcase scenes: a light
// pool on the ground under every lamp light point (children of the light points).
void add_light_pools(Scene& scene, const CityScene& city, const city::Layout& layout);

// Places where the showcase cameras look from: street, junction, harbour, tunnel.
struct CityView {
    const char* name;
    Vec3 eye;
    Vec3 target;
};
const std::vector<CityView>& city_views();

// Registers "c1dia1", "c1noche9" (city and a showcase camera) and one scene per
// view and lighting, named like "c1noche9@harbour".
void register_city_scenes();

}  // namespace kel::content
