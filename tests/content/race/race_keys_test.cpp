// What a desktop player meets in a race: Escape pauses and resumes (a phone's
// back key leaves the game), F12 saves the screenshot while A only steers, a car
// never painted races in its own paint, and the pause panel reads over a sunny
// street and a dark sky at every step of its light-up and dim-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "content/race/test_track.h"
#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/render/renderer.h"
#include "engine/render/screenshot.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"
#include "game/race/fx_321.h"
#include "game/race/principal.h"
#include "game/vehicles/car_controller.h"
#include "support/race_run.h"

using namespace kel;
using namespace kel::game;

namespace {

struct KeysRun : test::RaceRun {
    KeysRun() : test::RaceRun(mode::be_the_first, [](Scene& s) { content::build_test_track(s); }, "keys-track") {}
    ~KeysRun() { input().set_has_accelerometer(false); }
    void to_go() { ASSERT_TRUE(run_until([&] { return race().comienza; }, 7.0)); }
    ScreenText& info() { return *race().informacion->get<fx_321>()->texto->get<ScreenText>(); }
};

struct Shots : screenshot::Backend {
    Shots() { screenshot::attach_backend(this); }
    ~Shots() override { screenshot::attach_backend(nullptr); }
    void capture(const std::string& path) override { taken.push_back(path); }
    std::vector<std::string> taken;
};

// ---- contrast, as the eye sees a translucent layer over the street ------------------

float linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float luminance(Color c) { return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b); }
Color over(Color top, Color under) {
    auto mix = [&](float t, float u) { return t * top.a + u * (1 - top.a); };
    return Color(mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), 1);
}
float contrast(Color a, Color b) {
    float la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}
// A glyph against the rim around it, both over what lies behind the text.
float text_contrast(Color text, Color outline, Color behind) {
    Color rim = over(Color(outline.r, outline.g, outline.b, outline.a * text.a), behind);
    return contrast(over(text, rim), rim);
}

struct Backdrop {
    const char* name;
    Color c;
};
const Backdrop kBackdrops[] = {
    {"white", Color(1, 1, 1, 1)},
    {"sunny pavement", Color(0.86f, 0.85f, 0.8f, 1)},
    {"night sea", Color(0.03f, 0.06f, 0.14f, 1)},
    {"black", Color(0, 0, 0, 1)},
};

// One frame of a panel element as drawn.
struct Look {
    Color plate;
    float scale;
    Color label, rim;
};

}  // namespace

// Escape is the pause key on a desktop, and again resumes; on a touch device the
// back key quits as before.
TEST(RaceKeys, EscapePausesAndResumesOnADesktopAndQuitsOnAPhone) {
    for (bool phone : {false, true}) {
        KeysRun r;
        input().set_has_accelerometer(phone);
        r.to_go();
        principal& race = r.race();
        r.press("escape");
        EXPECT_EQ(r.world->engine.quit_requested(), phone) << phone;
        if (phone) {
            EXPECT_EQ(time_scale(), 1);
            continue;
        }
        EXPECT_EQ(time_scale(), 0);
        EXPECT_TRUE(audio().paused());
        EXPECT_EQ(race.boton_esp->get<botones>()->funcion, "mainmenu");
        EXPECT_EQ(race.tboton_esp->text, "Main Menu");
        r.world->run(0.6);
        EXPECT_EQ(r.info().text, "Paused");
        r.press("escape");
        EXPECT_EQ(time_scale(), 1);
        EXPECT_FALSE(audio().paused());
        EXPECT_FLOAT_EQ(race.bpausa->color.a, 0.23f);
        EXPECT_FALSE(r.world->engine.quit_requested());
    }
}

TEST(RaceKeys, F12SavesTheScreenshotAndASteersOnly) {
    KeysRun r;
    Shots shots;
    r.to_go();
    r.press("a");
    EXPECT_TRUE(shots.taken.empty());
    r.press("f12");
    ASSERT_EQ(shots.taken.size(), 1u);
    EXPECT_EQ(std::filesystem::path(shots.taken[0]).filename(), "Screenshot.png");
}

// A car the garage never painted keeps its template's paint (black would hide it
// at night); a stored colour is applied.
TEST(RaceKeys, AnUnpaintedCarRacesInItsTemplatesPaint) {
    for (Color stored : {Color(0, 0, 0, 0), Color(0.2f, 0.4f, 0.9f, 1)}) {
        KeysRun r;
        home_static::current_color = stored;
        r.world->frame();
        principal& race = r.race();
        ASSERT_TRUE(race.PlayerCar);
        Object* plain = r.scene().instantiate(race.carros[size_t(home_static::current_carro)], Vec3(0, -50, 0), quat_identity());
        ASSERT_TRUE(plain);
        Color paint = plain->find_child("body")->get<Renderer>()->material().color();
        Color raced = race.PlayerCar->find_child("body")->get<Renderer>()->material().color();
        EXPECT_EQ(raced, stored.a > 0 ? stored : paint) << "stored alpha " << stored.a;
        EXPECT_GT(luminance(raced), 0.01f);
    }
}

// A car index from outside the garage's list races the first car, not no car.
TEST(RaceKeys, AnOutOfRangeCarIndexRacesCarZero) {
    for (int stored : {99, -1, 8}) {
        KeysRun r;
        home_static::current_carro = stored;
        log::clear_history();
        r.world->frame();
        principal& race = r.race();
        ASSERT_TRUE(race.PlayerCar) << stored;
        EXPECT_EQ(log::count_containing("racing car 0"), 1) << stored;
        EXPECT_TRUE(race.PlayerCar->get<PlayerCar_Script>()) << stored;
    }
}

// The panel keeps its animation (the same alpha and scale steps, frame by frame)
// and every label reads at every step, over a bright and a dark backdrop.
TEST(RaceKeys, ThePausePanelReadsAtEveryStepOfItsLightUpAndDimDown) {
    KeysRun r;
    r.to_go();
    auto* panel = r.race().menu1->get<fx_menu>();
    ASSERT_FALSE(panel->botones.empty());
    std::vector<std::vector<Look>> seen(panel->botones.size());
    auto record = [&] {
        for (size_t i = 0; i < panel->botones.size(); ++i) {
            auto* fx = panel->botones[i]->get<fx_boton>();
            if (!fx->fondo->active()) continue;
            const auto* label = fx->texto->get<ScreenText>();
            seen[i].push_back({fx->fondo->get<ScreenImage>()->color, fx->fondo->local_scale().x, label->color, label->outline});
        }
    };
    auto key_and_frames = [&](int frames) {
        input().inject_key_down("escape");
        for (int f = 0; f < frames; ++f) {
            r.world->frame();
            if (f == 0) input().inject_key_up("escape");
            record();
        }
    };
    key_and_frames(40);
    ASSERT_EQ(time_scale(), 0);
    for (const Backdrop& b : kBackdrops)
        EXPECT_GE(text_contrast(r.info().color, r.info().outline, b.c), 4.5f) << "\"Paused\" over " << b.name;
    const size_t lit = seen[0].size();
    key_and_frames(40);
    ASSERT_EQ(time_scale(), 1);
    for (auto& e : panel->botones) EXPECT_FALSE(e->get<fx_boton>()->fondo->active()) << e->name << " dimmed away";

    // The first element from its first frame: 16 steps of light-up, then held.
    ASSERT_GE(lit, 16u);
    for (int i = 0; i < 16; ++i) {
        float a = i < 8 ? 0.05f * float(i + 2) : 0.5f;
        float scale = i < 8 ? 1 + a : 1.5f - 0.05f * float(i - 6);
        EXPECT_NEAR(seen[0][size_t(i)].plate.a, a, 1e-5) << "light-up step " << i;
        EXPECT_NEAR(seen[0][size_t(i)].scale, scale, 1e-5) << "light-up step " << i;
    }
    for (size_t e = 0; e < seen.size(); ++e)
        for (size_t f = 0; f < seen[e].size(); ++f) {
            const Look& l = seen[e][f];
            for (const Backdrop& b : kBackdrops)
                ASSERT_GE(text_contrast(l.label, l.rim, over(l.plate, b.c)), 4.5f)
                    << panel->botones[e]->name << " frame " << f << " over " << b.name;
        }
}
