/*
 * Lays out by hand what the race needs from a city: ground, sun, a ring of linked road nodes,
 * levels with their route points and a start point. It collects the pointers in a CityForRace and
 * hands them to add_race last, which adds the cameras, screen and race controller.
 */
#include "content/race/test_track.h"

#include "content/daylight.h"
#include "content/race/race_scene.h"
#include "engine/physics/physics.h"
#include "engine/render/renderer.h"
#include "game/state/level_data.h"
#include "game/state/shared_state.h"

namespace kel::content {

using game::adonde;
using game::Level_constructor;

void build_test_track(Scene& s, const TestTrackShape& shape) {
    Object& ground = s.create("ground");
    ground.layer = 11;
    // The top lies at y 0 and the slab runs from z -250 to 650, so route points 100 m apart have
    // ground under them up to the sixth; a seventh would hang past the edge.
    ground.set_position({0, -0.5f, 200});
    ground.add<BoxCollider>().size = {600, 1, 900};
    ground.add<MeshFilter>(Mesh::box({600, 1, 900}));
    auto& ground_renderer = ground.add<MeshRenderer>();
    ground_renderer.set_shared_material(Material::create("Standard", Color(0.32f, 0.34f, 0.36f, 1), "track"));
    ground_renderer.cast_shadows = false;
    Object& sun = add_daylight(s, "sol", {0.5f, -0.8f, 0.3f});

    Object& tr0 = s.create("tr0");
    std::vector<Object*> nodes;
    for (int i = 0; i < shape.road_nodes; ++i) {
        Object& n = s.create("node" + std::to_string(i), &tr0);
        n.set_position({60, 0.5f, float(i) * 20});
        n.add<adonde>();
        nodes.push_back(&n);
    }
    // Linking needs the next node to exist already, hence a second pass. The modulo closes the
    // ring: of 12 nodes, node 11 points back to node 0.
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->get<adonde>()->target.push_back(nodes[(i + 1) % nodes.size()]);
    s.create("tr").set_position({0, 1, 0});
    s.create("postes");
    s.create("decoracion");
    s.create("Luces_tunel_map");

    CityForRace city;
    Object& niveles = s.create("niveles");
    for (int l = 0; l < shape.levels; ++l) {
        Object& level = s.create("nivel" + std::to_string(l + 1), &niveles);
        auto& lc = level.add<Level_constructor>();
        // With 3 levels, points 4 and first_level_points 6, the levels get 6, 4 and 4 points.
        int points = (l == 0 && shape.first_level_points > 0) ? shape.first_level_points : shape.points;
        for (int i = 0; i < points; ++i) {
            Object& p = s.create("p" + std::to_string(i), &level);
            p.set_position({0, 2.5f, 100.0f * float(i + 1)});
            p.set_rotation(euler(0, 180, 0));  // the first point looks back along its approach
            lc.puntos.push_back(&p);
        }
        city.niveles.push_back(&level);
    }
    Object& start = s.create("prac_inicio");
    start.set_position({0, 1, 10});

    city.luz_dia = &sun;
    city.prac_inicio = {&start};
    add_race(s, city);
}

void register_test_track_scene() {
    SceneRegistry::add("race-track", [](Scene& s) {
        // Opened straight from the command line no mode is chosen, and free drive
        // has no checkpoints: race a Countdown on the track then. It has only a
        // sun, which the race switches off by night.
        if (game::home_static::tipo_juego == game::mode::free_drive)
            game::home_static::tipo_juego = game::mode::countdown;
        game::home_static::denoche = false;
        build_test_track(s);
    });
}

}  // namespace kel::content
