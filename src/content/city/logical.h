#pragma once
// Builds the city's logical objects (no meshes, colliders or lights) in a scene:
// the road network "tr0", the reset points "tr", the lamp posts "postes", the
// street decoration "decoracion", the free-drive start "prac_inicio", the 24
// level objects and "zniveles".
#include <vector>

#include "content/city/layout.h"
#include "engine/core/scene.h"

namespace kel::content::city {

struct LogicalCity {
    Object* tr0 = nullptr;          // road nodes as children, each with an adonde
    Object* tr = nullptr;           // free-drive reset points
    Object* postes = nullptr;       // tagged "Padre_postes"; one child per post, tagged "POSTES"
    Object* decoracion = nullptr;   // decoration; kennels under "perrero…" groups
    Object* prac_inicio = nullptr;  // its children are the free-drive start transforms
    Object* niveles = nullptr;      // holder of the level objects
    Object* zniveles = nullptr;     // random route along the road network
    std::vector<Object*> levels;    // level objects in level order
    std::vector<Object*> nodes;     // road node objects, index-aligned with Layout::nodes
    std::vector<Object*> posts;     // lamp posts, index-aligned with Layout::lamp_posts
    std::vector<Object*> decorations;  // index-aligned with Layout::decorations
};

// Names of the children below each lamp post: heads, and a light point under each head.
inline constexpr const char* kLampHeadNames[] = {"cabeza_1", "cabeza_2"};
inline constexpr const char* kLampPointName = "punto_luz";

// Layers the later builders put colliders on; the logical objects already carry them.
// Street furniture (lamp posts, benches, hydrants, boats) is solid for the cars but
// not on the layers traffic looks ahead for (10 and 14): its 15 m ray would catch
// the posts across every corner and stop it there, jamming the junctions.
inline constexpr int kStreetFurnitureLayer = 15;

// Builds everything under a build scope, so wake-ups run once the tree is complete.
LogicalCity build_logical(Scene& scene, const Layout& layout);
// The level objects alone, in level order under `holder`, each route point a child
// transform (the menu's level choice needs them without the rest of the city).
std::vector<Object*> build_levels(Scene& scene, const Layout& layout, Object& holder);

// The layout of default_layout_dir(), loaded once and again only when that
// directory changes (throws LayoutError when the files are bad).
const Layout& city_layout();

// Registers the headless inspection scene "city-logic".
void register_city_logic_scene();

}  // namespace kel::content::city
