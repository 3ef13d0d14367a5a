#include "content/race/race_hud.h"

#include <cmath>

#include "content/ui/ui_kit.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"
#include "game/race/fx_321.h"

namespace kel::content {

namespace {

using game::botones;
using game::fx_menu;

// 64×64 icons drawn in code: two bars for pause, a triangle for play.
std::shared_ptr<Texture> icon(bool play) {
    auto t = std::make_shared<Texture>(64, 64, Color(0, 0, 0, 0));
    t->name = play ? "play" : "pause";
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            bool on;
            if (play) {
                float half = 22.0f * (1.0f - float(x - 18) / 34.0f);
                on = x >= 18 && x <= 52 && std::abs(float(y) - 31.5f) <= half;
            } else {
                on = y >= 12 && y < 52 && ((x >= 16 && x < 28) || (x >= 36 && x < 48));
            }
            if (on) t->set_pixel(x, y, Color(1, 1, 1, 1));
        }
    t->apply();
    return t;
}

// Race texts stand over the street by day and the dark by night: a light face with
// a dark rim reads over both.
const Color kRim(0.02f, 0.03f, 0.08f, 1);

// A holder with fx_321 and the text it pops as a child.
Object& popping_text(Scene& s, const char* name, Vec2 pos, int size, Color color) {
    Object& holder = s.create(name);
    ScreenText& t = ui_text(s, "texto", &holder, pos, TextAnchor::middle_center, size, true);
    t.order = 20;
    t.color = color;
    t.outline = kRim;
    t.outline_width = 2;
    auto& fx = holder.add<game::fx_321>();
    fx.texto = &t.object();
    return holder;
}

}  // namespace

RaceHud build_race_hud(Scene& s, Object& race, Object& camera) {
    RaceHud h;
    Object& hud = s.create("hud");
    h.hud_left = &ui_text(s, "hud_left", &hud, Vec2(0.02f, 0.97f), TextAnchor::upper_left, 34, true);
    h.hud_right = &ui_text(s, "hud_right", &hud, Vec2(0.98f, 0.97f), TextAnchor::upper_right, 34, true);
    h.velo = &ui_text(s, "velo", &hud, Vec2(0.02f, 0.04f), TextAnchor::lower_left, 44, true);
    for (ScreenText* t : {h.hud_left, h.hud_right, h.velo}) {
        t->color = Color(1, 0.97f, 0.85f, 1);
        t->outline = kRim;
    }

    // The digits stand over the road far ahead, between the info text above them
    // and the name plate on the player's roof, clear of both even at their largest
    // (half as big again while they pop).
    h.el321 = &popping_text(s, "el321", Vec2(0.5f, 0.6f), 120, Color(1, 0.86f, 0.25f, 1));
    h.informacion = &popping_text(s, "informacion", Vec2(0.5f, 0.74f), 34, Color(1, 0.98f, 0.92f, 1));

    Object& black = s.create("negro");
    auto& overlay = black.add<ScreenImage>();
    overlay.position = Vec2(0, 0);
    overlay.pixel_inset = Rect(0, 0, 4096, 720);  // wider than any screen at the 720-pixel reference
    overlay.color = Color(0, 0, 0, 1);
    overlay.order = 5;
    h.negro = &black;

    h.pausatexture = icon(false);
    h.playtexture = icon(true);
    botones& pause = ui_button(s, "bpausa", nullptr, Vec2(0.5f, 1.0f), Rect(-36, -84, 72, 72), "", race, "pausa");
    h.bpausa = pause.fireButton.get();
    h.bpausa->texture = h.pausatexture;
    h.bpausa->color = Color(0.5f, 0.5f, 0.5f, 0.23f);

    h.bcamera = &ui_button(s, "bcamera", nullptr, Vec2(0, 0.5f), Rect(16, 20, 96, 80), "VIEW", camera, "cam").object();
    h.police = &ui_button(s, "bpolicia", nullptr, Vec2(0, 0.5f), Rect(16, -80, 96, 80), "POLICE", race, "lanza_robocop", 20)
                    .object();
    h.bcar = &ui_button(s, "bcar", nullptr, Vec2(0.5f, 0.18f), Rect(-130, -32, 260, 64), "RESET CAR", camera,
                     "resetea_player", 28)
                  .object();

    Object& panel = s.create("menu1");
    auto& fx = panel.add<fx_menu>();
    Object& restart = ui_menu_element(s, "brestart", &panel, Vec2(0.5f, 0.5f), Rect(-150, 10, 300, 64), "Restart", race, "restart");
    Object& next = ui_menu_element(s, "boton_esp", &panel, Vec2(0.5f, 0.5f), Rect(-150, -74, 300, 64), "Main Menu", race, "mainmenu");
    fx.botones = {restart.ref(), next.ref()};
    h.menu1 = &panel;
    h.boton_esp = &next;
    h.tboton_esp = next.find_child("texto")->get<ScreenText>();

    Object& share = ui_menu_element(s, "twitter", nullptr, Vec2(0.5f, 0.5f), Rect(-150, -170, 300, 64), "Share", race, "tweet");
    h.twitter = &share;
    h.boton_menu = &ui_menu_element(s, "boton_menu", nullptr, Vec2(0.5f, 0.5f), Rect(-150, -254, 300, 64), "Main Menu",
                                    race, "mainmenu");
    h.breplay = &ui_menu_element(s, "breplay", nullptr, Vec2(0.5f, 0.5f), Rect(-150, -338, 300, 64), "Save Replay",
                                 race, "guarda_replay");
    return h;
}

}  // namespace kel::content
