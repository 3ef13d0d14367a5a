#include "content/race/race_scene.h"

#include "content/race/race_hud.h"
#include "content/templates/templates.h"
#include "engine/audio/audio.h"
#include "engine/audio/sounds.h"
#include "engine/render/camera.h"
#include "engine/network/net_view.h"
#include "engine/render/effects.h"
#include "engine/ui/screen_ui.h"
#include "content/ui/ui_kit.h"
#include "game/ads/publicidad.h"
#include "game/frontend/panel_navigation.h"
#include "game/net/lobby.h"
#include "game/race/principal.h"
#include "game/race/race_shortcuts.h"
#include "game/state/store_notice.h"
#include "game/vehicles/collision_car.h"

namespace kel::content {

namespace {

// Checkpoint markers: green for the first, blue in between, red for the last. The
// additive shader doubles the tint and the column shows two faces, so the tints
// stay dim: a marker to see through, not a wall of light that whites out the screen.
std::vector<std::shared_ptr<Material>> checkpoint_materials() {
    std::vector<std::shared_ptr<Material>> m;
    const Color tints[3] = {{0.06f, 0.22f, 0.09f, 0.25f}, {0.07f, 0.15f, 0.22f, 0.25f}, {0.22f, 0.06f, 0.05f, 0.25f}};
    const char* names[3] = {"chek_first", "chek_mid", "chek_last"};
    for (int i = 0; i < 3; ++i) {
        auto mat = Material::create("Particles/Additive", names[i]);
        mat->set_color("_TintColor", tints[i]);
        m.push_back(mat);
    }
    return m;
}

}  // namespace

Object& add_race(Scene& s, const CityForRace& city) {
    RaceCameras cams = build_race_cameras(s);
    // The chase camera starts high above the city and drops behind the car. From
    // the ground it would look up at the car, its pull-in ray toward the ground
    // would find it, and it would stay pulled in, in the car's roof.
    cams.camara->set_position({0, 60, 0});
    s.create("chekpoints");
    Object& skids = s.create("skidmarks");
    skids.add<SkidMarks>();
    // The sparks every car's impacts share, parked out of sight until the first one.
    s.instantiate("spark", game::collision_car::kSparksParked, Quat(1, 0, 0, 0));

    Object& main = s.create("zzMain");
    auto& music = main.add<AudioSource>();
    music.spatial = false;
    music.volume = 0.6f;
    // The race's calls wait for this view, so none reaches the menu that came before.
    main.add<NetView>(NetViewId::scene(game::kRaceViewNumber));
    // Before the race controller: it says "Init" from its wake-up, after this one's.
    main.add<game::publicidad>();
    auto& race = main.add<game::principal>();
    main.add<game::race_shortcuts>();
    s.create("navigation").add<game::panel_navigation>();

    RaceHud hud = build_race_hud(s, main, *cams.camara);
    game::add_store_notice(s);
    race.hud_left = hud.hud_left;
    race.hud_right = hud.hud_right;
    race.velo = hud.velo;
    race.el321 = hud.el321;
    race.informacion = hud.informacion;
    race.negro = hud.negro;
    race.menu1 = hud.menu1;
    race.boton_esp = hud.boton_esp;
    race.tboton_esp = hud.tboton_esp;
    race.bpausa = hud.bpausa;
    race.pausatexture = hud.pausatexture;
    race.playtexture = hud.playtexture;
    race.twitter = hud.twitter;
    race.boton_menu = hud.boton_menu;
    race.breplay = hud.breplay;
    race.bcar = hud.bcar;
    race.bcamera = hud.bcamera;
    race.net_text = &ui_text(s, "net_text", &main, Vec2(0.5f, 0.88f), TextAnchor::middle_center, 26, true);
    race.net_text->color = Color(1, 0.9f, 0.6f, 1);

    race.camara = cams.camara;
    if (cams.minimap)
        if (auto* mini = cams.minimap->get<Camera>()) {
            // Bottom right, clear of the time; the race moves it right on wide screens.
            mini->viewport = Rect(0.8f, 0.03f, 0.15f, 0.28f);
            race.minimapcamera = mini;
        }

    race.canciones = SoundBank::race_music();
    race.start_clip = sounds().get(sound::start);
    race.pulsa = sounds().get(sound::beep);
    race.victoria = sounds().get(sound::victory);

    race.carros = race_car_templates();
    race.prefab = traffic_templates();
    race.chek_prefab = "chekpoint";
    race.luz_postes_abajo = city.luz_postes_abajo;
    race.materiales = checkpoint_materials();

    race.luz_noche = city.luz_noche;
    race.luz_dia = city.luz_dia;
    race.bulbo = city.bulbo;
    race.mat_postes = city.mat_postes;
    for (Object* l : city.niveles) race.niveles.push_back(l);
    for (Object* p : city.prac_inicio) race.prac_inicio.push_back(p);
    // Free drive loads no level: the car's controller takes the first level's route.
    if (!city.niveles.empty() && city.niveles[0]) race.nivel = city.niveles[0];
    return main;
}

}  // namespace kel::content
