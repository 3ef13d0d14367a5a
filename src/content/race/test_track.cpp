#include "content/race/test_track.h"

#include "content/daylight.h"
#include "content/race/race_scene.h"
#include "engine/physics/physics.h"
#include "engine/render/renderer.h"
#include "game/state/level_data.h"

namespace kel::content {

using game::adonde;
using game::Level_constructor;

void build_test_track(Scene& s) {
    Object& ground = s.create("ground");
    ground.layer = 11;
    ground.set_position({0, -0.5f, 200});
    ground.add<BoxCollider>().size = {600, 1, 900};
    ground.add<MeshFilter>(Mesh::box({600, 1, 900}));
    auto& ground_renderer = ground.add<MeshRenderer>();
    ground_renderer.set_shared_material(Material::create("Standard", Color(0.32f, 0.34f, 0.36f, 1), "track"));
    ground_renderer.cast_shadows = false;

    Object& sun = add_daylight(s, "sol", {0.5f, -0.8f, 0.3f});

    Object& tr0 = s.create("tr0");
    std::vector<Object*> nodes;
    for (int i = 0; i < 12; ++i) {
        Object& n = s.create("node" + std::to_string(i), &tr0);
        n.set_position({60, 0.5f, float(i) * 20});
        n.add<adonde>();
        nodes.push_back(&n);
    }
    for (int i = 0; i < 12; ++i) nodes[size_t(i)]->get<adonde>()->target.push_back(nodes[size_t((i + 1) % 12)]);
    s.create("tr").set_position({0, 1, 0});
    s.create("postes");
    s.create("decoracion");
    s.create("Luces_tunel_map");

    Object& niveles = s.create("niveles");
    Object& level = s.create("nivel1", &niveles);
    auto& lc = level.add<Level_constructor>();
    for (int i = 0; i < 4; ++i) {
        Object& p = s.create("p" + std::to_string(i), &level);
        p.set_position({0, 2.5f, 100.0f * float(i + 1)});
        p.set_rotation(euler(0, 180, 0));  // the first point looks back along its approach
        lc.puntos.push_back(&p);
    }
    Object& start = s.create("prac_inicio");
    start.set_position({0, 1, 10});

    CityForRace city;
    city.luz_dia = &sun;
    city.niveles = {&level};
    city.prac_inicio = {&start};
    add_race(s, city);
}

void register_test_track_scene() { SceneRegistry::add("race-track", build_test_track); }

}  // namespace kel::content
