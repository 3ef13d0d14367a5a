/*
 * Puts the race on top of the city under the two city scene names. The city is built first, since
 * the race takes over its lights, lamp material and level objects; a layout that cannot be read is
 * logged and leaves the scene without a race.
 */
#include "content/race/race_city.h"

#include "content/race/race_scene.h"
#include "content/scenes/city_scene.h"
#include "engine/core/log.h"
#include "game/fx/lamp_shadows.h"
#include "game/state/stored_settings.h"

namespace kel::content {

namespace {

void build_race_city(Scene& s, bool night) {
    CityScene c;
    try {
        c = build_city_scene(s, night);
    } catch (const city::LayoutError& e) {
        log::error(s.name() + ": the city layout cannot be read: " + e.what());
        return;
    }
    CityForRace city;
    city.luz_noche = c.luz_noche;
    city.luz_dia = c.luz_dia;
    city.bulbo = c.bulbo;
    city.niveles = c.niveles;
    city.prac_inicio = c.prac_inicio;
    city.mat_postes = c.mat_postes;
    city.luz_postes_abajo = c.luz_postes_abajo;
    add_race(s, city);
    // By night the sun casts no shadow map: the lamps give the cars their shadows.
    if (night) s.create("sombras_postes").add<game::LampShadows>();
}

}  // namespace

void register_race_city_scenes() {
    // The builder runs later, so it captures night by value.
    for (bool night : {false, true})
        SceneRegistry::add(game::city_scene(night), [night](Scene& s) { build_race_city(s, night); });
}

}  // namespace kel::content
