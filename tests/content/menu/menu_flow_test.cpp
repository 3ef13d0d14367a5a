// The menu scene as a player drives it: taps on its buttons, headless, with the
// real world, panels, car templates and level routes.
#include <gtest/gtest.h>

#include "content/content.h"
#include "engine/core/clock.h"
#include "engine/platform/settings_store.h"
#include "engine/platform/system.h"
#include "engine/render/camera.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"
#include "engine/ui/gui_pass.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"
#include "game/frontend/home.h"
#include "game/state/level_data.h"
#include "game/state/shared_state.h"
#include "support/world.h"

namespace kel::test {
namespace {

using game::home;
using game::home_static;
namespace panel = game::panel;

// One start of the game up to a lit first panel. The store is held by reference and must outlive
// the run, so several runs in a row on one store act as successive starts of the same
// installation.
struct MenuRun {
    explicit MenuRun(SettingsStore& s) : store(s) {
        // The statics of home outlive a World. Resetting them leaves the store as the only thing
        // that carries over from one run to the next, as between two real processes.
        home_static::reset_to_process_start();
        install_settings(&store);
        // `true` is the command that does nothing and succeeds, so a button that opens a page
        // starts no browser during the tests.
        system::set_url_opener("true");
        // Set before the scene loads; the screen positions used by the taps and drags below are
        // pixels of this size.
        input().set_screen_size(1280, 720);
        content::register_all();
        world = std::make_unique<World>();
        world->engine.add_service(std::make_unique<GuiPass>(nullptr));
        world->engine.load_scene_now("menu");
        // The first panel lights 1.7 s after the start.
        world->run_until([&] { return h().current_menu == shown_panel() && panel_lit(h().current_menu); }, 5);
    }
    ~MenuRun() {
        // As a member the world would be destroyed only after this body. Resetting it here tears
        // the scene down while the store is still installed.
        world.reset();
        install_settings(nullptr);
        system::set_url_opener("xdg-open");
    }
    Scene& scene() { return world->scene(); }
    // Looked up on each call, so no reference is kept across a scene load.
    home& h() { return *scene().find("home")->get<home>(); }
    int shown_panel() { return h().current_menu; }
    // Every element of the panel has finished lighting up.
    bool panel_lit(int n) {
        Object* p = h().Menus[size_t(n)].get();
        for (auto& e : p->get<game::fx_menu>()->botones)
            if (auto* fx = e->get<game::fx_boton>(); fx && fx->texto && !fx->texto->active()) return false;
        // The labels alone are not enough: elements without an fx_boton or a texto are passed over
        // above, so the lighting sequence itself must have ended too.
        return !world->engine.scene()->sequences().running(p->get<game::fx_menu>(), "enciende");
    }
    // `name` must be a child of panel n. A function that returns a reference cannot use ASSERT, so
    // a wrong name is only recorded before the pointer is used.
    Object& element(int n, const char* name) {
        Object* e = h().Menus[size_t(n)]->find_child(name);
        EXPECT_NE(e, nullptr) << name;
        return *e;
    }
    // Press and release fall in separate frames, so a tap moves the game on by two frames. It
    // needs the image to be active but does not wait for the panel to be lit, which lets a test
    // press during a transition. A failed ASSERT ends the tap, not the calling test.
    void tap(int n, const char* name) {
        Object& e = element(n, name);
        ScreenImage* img = e.get<game::botones>()->fireButton.get();
        ASSERT_TRUE(img->object().active()) << name << " is not showing";
        Rect r = img->screen_rect();
        int finger = input().inject_touch_down({r.x + r.width / 2, r.y + r.height / 2});
        world->frame();
        input().inject_touch_up(finger);
        world->frame();
    }
    // Waits until panel n is on show and lit.
    bool reach(int n, double seconds = 4) {
        // The panel number alone does not show that the menu is ready, so `block` must be clear
        // and the panel lit as well. The number is compared first, so panel_lit looks only at the
        // panel on show. Returns false on timeout; callers assert on it.
        return world->run_until([&] { return h().current_menu == n && !h().block && panel_lit(n); }, seconds);
    }
    // Main menu → mode → garage, with the raft up.
    void to_garage(int mode) {
        tap(panel::main, "jugar");
        ASSERT_TRUE(reach(panel::mode));
        // Any mode other than countdown and be_the_first takes the free drive button.
        tap(panel::mode, mode == game::mode::countdown ? "countdown" : mode == game::mode::be_the_first ? "bethefirst" : "libre");
        ASSERT_TRUE(reach(panel::garage));
        world->run(1.2);
    }
    void to_levels(int mode) {
        to_garage(mode);
        tap(panel::garage, "Select");
        ASSERT_TRUE(reach(panel::levels));
    }
    // home hands out the car's body, while the name is on the body's parent. An empty string means
    // that no car is on show.
    std::string car_on_show() {
        Object* body = h().car_on_show();
        return body ? body->parent()->name : "";
    }

    SettingsStore& store;
    std::unique_ptr<World> world;
};

class Menu : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the store starts empty there and is shared
    // by the runs within that test.
    SettingsStore store;
};

TEST_F(Menu, TwoPanelButtonsWithinTheTransitionOnlyTheFirstActs) {
    MenuRun m(store);
    EXPECT_EQ(m.shown_panel(), panel::main);
    m.tap(panel::main, "jugar");
    m.world->run(0.2);
    m.tap(panel::main, "ajustes");  // still fading out, and the menu is busy
    ASSERT_TRUE(m.reach(panel::mode));
    // Waits on after the mode panel is lit, so that a second press that had merely been queued
    // would still show up.
    m.world->run(1);
    EXPECT_EQ(m.shown_panel(), panel::mode);
}

TEST_F(Menu, ModeFromPanelOneIsStoredAndKeptThroughTheLevelChoicesBack) {
    MenuRun m(store);
    m.to_levels(game::mode::be_the_first);
    EXPECT_EQ(store.get_int("tipo_juego"), game::mode::be_the_first);
    m.tap(panel::levels, "back");
    ASSERT_TRUE(m.reach(panel::garage));
    // Both copies are checked, the static and the stored one, since going back could reset either
    // of them.
    EXPECT_EQ(home_static::tipo_juego, game::mode::be_the_first);
    EXPECT_EQ(store.get_int("tipo_juego"), game::mode::be_the_first);
    EXPECT_FALSE(m.h().minimapcamera->enabled());
}

TEST_F(Menu, RatingPromptComesAtTheSeventhStartUntilThePlayerRates) {
    { MenuRun first(store); }
    store.set_text("Player_Name", "Ann");  // what leaving the garage stores
    // The run above was start 1, so this loop covers starts 2 to 6 and the block after it is the
    // seventh.
    for (int start = 2; start <= 6; ++start) {
        MenuRun m(store);
        EXPECT_EQ(m.shown_panel(), panel::main) << "start " << start;
    }
    {
        MenuRun m(store);
        ASSERT_EQ(m.shown_panel(), panel::rating);
        m.tap(panel::rating, "later");
        EXPECT_TRUE(m.reach(panel::main));
    }
    {
        // Start 8: "later" has only put the question off, so it comes again. Rating stores -1, and
        // start 9 below opens on the main panel.
        MenuRun m(store);
        ASSERT_EQ(m.shown_panel(), panel::rating);
        m.tap(panel::rating, "rate");
        EXPECT_TRUE(m.reach(panel::main));
    }
    EXPECT_EQ(store.get_int("rate"), -1);
    MenuRun after(store);
    EXPECT_EQ(after.shown_panel(), panel::main);
}

TEST_F(Menu, DayNightDiveIgnoresASecondPressAndStoresTheSide) {
    {
        MenuRun m(store);
        m.tap(panel::main, "dianoche");
        m.world->frames(10);
        m.tap(panel::main, "dianoche");  // mid-dive
        m.world->run(2);
        // The day side shows in five places that must agree: the flag, the stored -1, the camera
        // at -90, `angulo` and the sea's material. Had the second press counted, the world would
        // have turned back towards night.
        EXPECT_FALSE(home_static::denoche);
        EXPECT_EQ(store.get_int("sentido_mundo"), -1);
        EXPECT_NEAR(m.h().cam->position().y, -90, 1e-3);
        EXPECT_EQ(m.h().angulo, -1);
        EXPECT_EQ(m.h().mar->get<Renderer>()->shared_material(), m.h().mar_dia);
    }
    store.set_text("Player_Name", "Ann");
    // The statics are reset again here, so the day side can only come from the stored value.
    MenuRun next(store);
    EXPECT_FALSE(home_static::denoche);
    EXPECT_NEAR(next.h().cam->position().y, -90, 1e-3);
}

TEST_F(Menu, SettingsToggleWithTwoStoresTwoAndSwitchesOff) {
    MenuRun m(store);
    m.scene().find("home")->send("act_musica", MethodArg(2));
    EXPECT_EQ(store.get_int("musica"), 2);
    EXPECT_FALSE(home_static::musica);
    // Off: the "off" image and label are bright, the "on" ones dim.
    auto alpha = [&](size_t i) { return m.h().opciones[i]->get<ScreenImage>() ? m.h().opciones[i]->get<ScreenImage>()->color.a
                                                                                : m.h().opciones[i]->get<ScreenText>()->color.a; };
    // Entries 4 and 5 are the "on" pair and 6 and 7 the "off" pair. A pair mixes an image with a
    // label, which is why alpha() reads whichever component is there.
    EXPECT_FLOAT_EQ(alpha(4), 0.25f);
    EXPECT_FLOAT_EQ(alpha(5), 0.25f);
    EXPECT_FLOAT_EQ(alpha(6), 0.5f);
    EXPECT_FLOAT_EQ(alpha(7), 0.5f);
}

TEST_F(Menu, GarageFlipsWrapIgnoreAPressMidFlipAndCutTheName) {
    MenuRun m(store);
    m.to_garage(game::mode::countdown);
    // Car 6 is the last, so the next press has to wrap to 0, and "anterior" from 0 later has to
    // wrap back to 6. Setting the static saves six flips.
    home_static::current_carro = 6;
    m.tap(panel::garage, "siguiente");
    EXPECT_EQ(home_static::current_carro, 0);
    EXPECT_EQ(m.car_on_show(), "car0");
    m.world->run(0.3);
    m.scene().find("home")->send("Da_vuelta_coche");  // the flip takes 1.05 s
    EXPECT_EQ(home_static::current_carro, 0);
    // With the 0.3 s above this makes 1.3 s, past the 1.05 s of the flip, so the next press is
    // accepted.
    m.world->run(1);
    m.tap(panel::garage, "anterior");
    EXPECT_EQ(home_static::current_carro, 6);
    EXPECT_EQ(m.car_on_show(), "car6");

    // Twenty letters go in, and one frame later the first thirteen, A to M, are left.
    home_static::stringToEdit = "ABCDEFGHIJKLMNOPQRST";
    m.world->frame();
    EXPECT_EQ(home_static::stringToEdit, "ABCDEFGHIJKLM");
}

TEST_F(Menu, WhiteOnThePalettePaintsBlackAndTheCarOnShowIsWhatIsStored) {
    MenuRun m(store);
    m.to_garage(game::mode::countdown);
    auto* picker = m.h().gotero->get<game::colorP>();
    ASSERT_NE(picker->textura, nullptr);
    // A white pixel is planted at a known place, so the test does not depend on what the palette
    // holds.
    picker->textura->set_pixel(10, 100, Color(1, 1, 1, 1));
    Rect r = picker->fireButton->screen_rect();
    // Aims at the middle of pixel (10, 100) in a 64 by 256 texture: 10.5/64 is about 0.164 of the
    // width and 100.5/256 about 0.393 of the height. The half pixel keeps rounding from picking a
    // neighbour.
    Vec2 at(r.x + (10.5f / 64) * r.width, r.y + (100.5f / 256) * r.height);
    ASSERT_TRUE(picker->sample_at(at));
    Color painted = m.h().car_on_show()->get<Renderer>()->material().color();
    EXPECT_EQ(painted, Color(0, 0, 0, 1));

    // A flip shows the next car in its own paint; leaving stores that one.
    m.tap(panel::garage, "siguiente");
    m.world->run(1.2);
    // Read before leaving, because afterwards both car slots are empty. Car 0 was painted black,
    // so finding this colour in the store shows that the paint of car 1 was saved and not the last
    // one picked.
    Color template_paint = m.h().car_on_show()->get<Renderer>()->material().color();
    m.tap(panel::garage, "back");
    m.world->run(1.5);
    EXPECT_EQ(store.get_int("current_carro"), 1);
    EXPECT_FLOAT_EQ(store.get_float("red"), template_paint.r);
    EXPECT_FLOAT_EQ(store.get_float("green"), template_paint.g);
    EXPECT_FLOAT_EQ(store.get_float("blue"), template_paint.b);
    EXPECT_EQ(store.get_text("Player_Name"), "Guest");
    EXPECT_FALSE(m.h().carro_escena[0] || m.h().carro_escena[1]);
}

TEST_F(Menu, LevelChoiceLocksAndWraps) {
    struct Case {
        const char* what;
        int mode;
        // Keys are the mode and the level counted from 0: "level1_0" is the first level won in
        // countdown, "level2_4" the fifth in be_the_first.
        std::vector<std::string> won;  // stored winning keys
        int step;                      // nivel_mas (+1) or nivel_menos (−1) presses after opening
        int shown;
        bool locked;
    };
    const Case cases[] = {
        {"fresh progress opens on level 1, open", game::mode::countdown, {}, 0, 0, false},
        {"level 2 is locked on fresh progress", game::mode::countdown, {}, 1, 1, true},
        {"a win in mode 1 opens level 2 in mode 1", game::mode::countdown, {"level1_0"}, 0, 1, false},
        {"but not in mode 2", game::mode::be_the_first, {"level1_0"}, 1, 1, true},
        {"back from level 1 wraps to the last", game::mode::countdown, {}, -1, 23, true},
        {"five wins open the sixth", game::mode::be_the_first,
         {"level2_0", "level2_1", "level2_2", "level2_3", "level2_4"}, 0, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own store in place of the fixture's, so wins do not carry over to the
        // next case.
        SettingsStore s;
        for (const auto& k : c.won) s.set_text(k, "01:00:0");
        MenuRun m(s);
        m.to_levels(c.mode);
        // With a step of 0 this picks "menos", but the loop below then makes no press.
        const char* button = c.step > 0 ? "mas" : "menos";
        for (int i = 0; i < std::abs(c.step); ++i) {
            m.tap(panel::levels, button);
            m.world->run(0.2);
        }
        EXPECT_EQ(home_static::current_level, c.shown);
        // Levels count from 0 and labels from 1: stepping back from 0 gives 23, shown as "Track
        // 24" with "Locked" on a second line.
        std::string label = "Track " + std::to_string(c.shown + 1) + (c.locked ? "\nLocked" : "");
        EXPECT_EQ(m.h().Tlevel->text, label);
        // A locked level is held back by an empty function name on the Select button, so the
        // button can still be pressed.
        EXPECT_EQ(m.element(panel::levels, "Select").get<game::botones>()->funcion, c.locked ? "" : "carga_mundo");
    }
}

TEST_F(Menu, ALockedLevelDoesNotStartAndAnOpenOneLoadsTheRace) {
    MenuRun m(store);
    m.to_levels(game::mode::countdown);
    m.tap(panel::levels, "mas");
    m.world->run(0.3);
    m.tap(panel::levels, "Select");
    // Long enough for a load to have shown itself; the open level below is given 3 s to do so.
    m.world->run(2.5);
    EXPECT_EQ(m.scene().name(), "menu");
    m.tap(panel::levels, "menos");
    m.world->run(0.3);
    m.tap(panel::levels, "Select");
    m.world->run_until([&] { return m.scene().name() != "menu"; }, 3);
    EXPECT_EQ(store.get_int("current_level"), 0);
    EXPECT_EQ(m.scene().name(), "trapo");
}

TEST_F(Menu, MapOfAOnePointRouteHasNoSize) {
    MenuRun m(store);
    home& h = m.h();
    Object& lone = m.scene().create("lone");
    auto& lc = lone.add<game::Level_constructor>();
    Object& p = m.scene().create("p00", &lone);
    p.set_position({120, 2.5f, -40});
    lc.puntos = {p.ref()};
    // The scene's own routes are replaced by this single one, so that level 0 means the route with
    // one point.
    h.nivel = {lone.ref()};
    home_static::current_level = 0;
    h.busca2();
    // With one point the lowest and highest coordinates are the same, so the extent is 0 and both
    // the camera size and the mask shrink to nothing. The camera still centres on the point, at x
    // 120 and z -40.
    EXPECT_FLOAT_EQ(h.minimapcamera->orthographic_size, 0);
    EXPECT_EQ(h.mascara->local_scale(), Vec3(0));
    EXPECT_FLOAT_EQ(h.minimapcamera->object().position().x, 120);
    EXPECT_FLOAT_EQ(h.minimapcamera->object().position().z, -40);
}

TEST_F(Menu, DraggingOnTheSeaTurnsTheViewReversedByDayButNotFromAButton) {
    MenuRun m(store);
    // The yaw that glm returns lies between -90 and 90 degrees, so the drags are kept small enough
    // for a plain difference of two readings to hold.
    auto heading = [&] { return glm::degrees(glm::eulerAngles(m.h().cam->rotation()).y); };
    auto drag = [&](Vec2 from, float dx) {
        // The pointer gets a frame at the start position with the button up, so the jump to that
        // place is not taken as part of the drag. Press, move and release then have a frame each.
        input().inject_mouse_move(from);
        m.world->frame();
        input().inject_mouse_button(MouseButton::left, true);
        m.world->frame();
        input().inject_mouse_move(from + Vec2(dx, 0));
        m.world->frame();
        input().inject_mouse_button(MouseButton::left, false);
        m.world->frame();
    };
    const Vec2 sea(100, 150);  // bottom left, away from every button
    float before = heading();
    drag(sea, 10);
    // Ten pixels give ten degrees, so one pixel turns the view by one degree.
    EXPECT_NEAR(heading() - before, 10, 0.01f) << "by night";
    ScreenImage* play = m.element(panel::main, "jugar").get<game::botones>()->fireButton.get();
    Rect r = play->screen_rect();
    before = heading();
    // Starts 5 pixels inside the corner of the button. Where the press began decides, not where
    // the pointer goes afterwards.
    drag(Vec2(r.x + 5, r.y + 5), 10);
    EXPECT_NEAR(heading(), before, 0.01f) << "a drag that began on a button";

    // Only `angulo` is changed and no dive is run, which ties the reversed direction to its sign
    // alone.
    m.h().angulo = -1;  // the day side: the camera is upside down
    before = heading();
    drag(sea, 10);
    EXPECT_NEAR(heading() - before, -10, 0.01f) << "by day";
}

TEST_F(Menu, PrivacyShowsTheConsentScreenWhichComesBackToTheMenu) {
    MenuRun m(store);
    m.tap(panel::main, "privacidad");
    // The result is not checked here because the assertion on the scene name reports a timeout.
    m.world->run_until([&] { return m.scene().name() != "menu"; }, 2);
    ASSERT_EQ(m.scene().name(), "GDPR");
    m.world->run(0.5);
    Object* close = m.scene().find("Close");
    ASSERT_NE(close, nullptr);
    Rect r = close->get<game::botones>()->fireButton->screen_rect();
    // The tap is spelled out because MenuRun::tap looks for its button in the panels of home, and
    // this one belongs to the consent scene.
    int finger = input().inject_touch_down({r.x + r.width / 2, r.y + r.height / 2});
    m.world->frame();
    input().inject_touch_up(finger);
    m.world->run_until([&] { return m.scene().name() == "menu"; }, 2);
    EXPECT_EQ(m.scene().name(), "menu");
    EXPECT_EQ(store.get_int("result_gdpr"), 0) << "Close answers nothing";
}

TEST_F(Menu, FreeDriveStartsTheRaceFromTheGarage) {
    MenuRun m(store);
    m.to_garage(game::mode::free_drive);
    // In free drive Select goes from the garage straight to the race, without the level panel that
    // to_levels() waits for in the other modes.
    m.tap(panel::garage, "Select");
    m.world->run_until([&] { return m.scene().name() != "menu"; }, 3);
    EXPECT_EQ(m.scene().name(), "trapo");
    // No name was typed, so leaving the garage stores the default one.
    EXPECT_EQ(store.get_text("Player_Name"), "Guest");
}

}  // namespace
}  // namespace kel::test
