#pragma once
// The drawable, drivable city built from the layout at load time: streets,
// junctions, kerbs and pavements, buildings, the city wall, quays, piers, the
// tunnel, the harbour water, park trees (build_geometry), and the lamp posts,
// street decoration and floating boats that dress the logical objects
// (dress_furniture).
#include <cstddef>
#include <optional>
#include <vector>

#include "content/city/city_look.h"
#include "content/city/layout.h"
#include "content/city/logical.h"
#include "engine/core/scene.h"

namespace kel::content::city {

// Physics layers of the city.
inline constexpr int kGroundLayer = 11;     // everything a car stands on
inline constexpr int kBuildingLayer = 13;   // buildings, walls, tunnel walls, piles
inline constexpr int kWaterLayer = 4;       // the water surface the floaters look for
inline constexpr int kTriggerLayer = 2;     // volumes that rays pass through

struct CityGeometry {
    Object* root = nullptr;           // "ciudad": static meshes and colliders
    Object* ground = nullptr;         // the layer-11 collider
    Object* buildings = nullptr;      // the layer-13 collider
    Object* agua = nullptr;           // trigger tagged "agua"
    Object* water_surface = nullptr;  // layer-4 surface
    Object* tunel = nullptr;          // trigger tagged "tunel"
    Object* luces_tunel = nullptr;    // "Luces_tunel_map": the tunnel's lights
    Object* parches = nullptr;        // water patch volumes, named "parche_agua"
    size_t visual_triangles = 0;
    size_t solid_triangles = 0;
    int mesh_objects = 0;
};

CityGeometry build_geometry(Scene& scene, const Layout& layout, const CityLook& look, float tile = 100);

struct CityFurniture {
    Object* barcos = nullptr;        // floating boats and buoys
    std::vector<Object*> floating;   // each with a rigid body and lift points "flotador_N"
    Object* faro = nullptr;          // the lighthouse lamp (night only, under bulbo)
    size_t triangles = 0;            // of one of each furniture mesh, for the counts
};

// Gives every lamp post its body, pole, heads, lights and "post_col" colliders,
// every decoration object its body, collider, look and `fx_postes`, and floats
// the boats. Lamp lights burn only at night.
CityFurniture dress_furniture(Scene& scene, const Layout& layout, LogicalCity& logic, const CityLook& look);

// Where the lighthouse stands: beside the head of the pier reaching furthest out.
std::optional<Vec3> lighthouse_position(const Layout& layout);

// Lamp light reach, and the light-pool template placed under a light point.
inline constexpr float kLampIntensity = 4;
inline constexpr float kLampRange = 17;
inline constexpr const char* kLightPoolTemplate = "city_light_pool";
// Registers the light-pool template (idempotent); it uses the night look's pool material.
void register_city_templates();

}  // namespace kel::content::city
