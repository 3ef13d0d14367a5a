/*
 * Drives keyboard and gamepad navigation of menu panels through a headless scene and checks which
 * button holds the focus and what gets pressed. Input is injected, frames are run, and then the
 * focused button is looked up by its id and the ids of pressed buttons are read from a recorder
 * that they call by method name. Most tests share a fixture with one lit panel, one dark panel and
 * a button that belongs to neither. Panels must be switched and given time to settle before keys
 * are sent. Input state and the time scale are global, so they outlive a single world.
 */
#include "game/frontend/panel_navigation.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "content/ui/ui_kit.h"
#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/ui/gui.h"
#include "engine/ui/gui_pass.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"
#include "game/state/shared_state.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

// Click target for the buttons. They call "pick" by name with their parametro, so calls lists the
// ids of pressed buttons in order, and an empty list proves that nothing was pressed.
class Recorder : public Behaviour {
    KEL_METHODS(Recorder)
public:
    std::vector<int> calls;
    void pick(int n) { calls.push_back(n); }
    static void describe_methods(MethodTable& t) { t.add("pick", &Recorder::pick); }
};

struct NameField : Behaviour {
    std::string name;
    void on_gui() override {
        // The control name has to be set immediately before the field it labels, since the test
        // later focuses the field by that name.
        gui::set_next_control_name("name");
        name = gui::text_field(Rect(10, 10, 200, 30), name, 20);
    }
};

// Panel "grid": a 2×2 grid (0 1 / 2 3) and a back element (9) below it, lit.
// Panel "row": four elements in a row (10…13), dark. A HUD button (99) without
// fx_boton sits beside them.
struct Menus {
    // The pointers filled in here are set by the scene callback, which runs inside the World
    // constructor. The member world is still empty at that point, so the callback has to work
    // through s.
    Menus() {
        screen::report_size(1280, 720, false);
        home_static::sound_fx = false;
        world = std::make_unique<test::World>([this](Scene& s) {
            recorder = &s.create("target").add<Recorder>();
            // Inset y grows upwards: 0 and 1 at y = 10 stand above 2 and 3 at y = -74, and 9 at y
            // = -170 is lowest. The list order matters too, as it becomes the Tab order.
            grid = panel(s, "grid", {{0, Rect(-310, 10, 300, 64)},
                                      {1, Rect(10, 10, 300, 64)},
                                      {2, Rect(-310, -74, 300, 64)},
                                      {3, Rect(10, -74, 300, 64)},
                                      {9, Rect(-150, -170, 300, 64)}});
            // button() reads by_id, so the component can be added only after panel() has
            // registered element 9.
            button(9)->object().add<back_button>();
            row = panel(s, "row", {{10, Rect(-600, 200, 200, 64)},
                                    {11, Rect(-350, 200, 200, 64)},
                                    {12, Rect(-100, 200, 200, 64)},
                                    {13, Rect(150, 200, 200, 64)}});
            // Placed as a tempting neighbour: it starts at x = 400 on the same height as element
            // 1, which ends at x = 310. It is in by_id so that focus() would report it, but in no
            // panel's botones.
            botones& hud = content::ui_button(s, "hud", nullptr, Vec2(0.5f, 0.5f), Rect(400, 10, 96, 64), "VIEW",
                                              *s.find("target"), "pick");
            hud.parametro = 99;
            by_id[99] = &hud;
            nav = &s.create("navigation").add<panel_navigation>();
        });
        world->frame();
        // The panel is lit after a first frame and then given a full second, so each test starts
        // with grid settled and no key pressed yet.
        grid->enciende();
        world->run(1.0);
    }
    // The time scale is global, so a test that stops the game must not leave it stopped for the
    // next one, even when an ASSERT ends it early.
    ~Menus() { set_time_scale(1); }

    // Builds a panel whose elements report their id when pressed. The scene must already hold
    // "target", because the result of find is dereferenced. The order of elements is kept in
    // fx.botones, which decides the first focus and the Tab order.
    fx_menu* panel(Scene& s, const char* name, std::vector<std::pair<int, Rect>> elements) {
        Object& p = s.create(name);
        auto& fx = p.add<fx_menu>();
        for (auto& [id, inset] : elements) {
            std::string n = "b" + std::to_string(id);
            Object& e = content::ui_menu_element(s, n.c_str(), &p, Vec2(0.5f, 0.5f), inset, n.c_str(),
                                                 *s.find("target"), "pick");
            auto* b = e.get<botones>();
            b->parametro = id;
            by_id[id] = b;
            fx.botones.push_back(e.ref());
        }
        return &fx;
    }
    botones* button(int id) { return by_id.at(id); }
    // Translates the focused button into its id. The result is -1 both when nothing is focused and
    // when the focused button is not registered in by_id.
    int focus() const {
        for (auto& [id, b] : by_id)
            if (nav->focused() == b) return id;
        return -1;
    }
    // A full key stroke takes two frames: one sees the key go down, the next sees it released, so
    // pressing the same key again counts as a new press.
    void press(const char* key) {
        input().inject_key_down(key);
        world->frame();
        input().inject_key_up(key);
        world->frame();
    }
    // Same two-frame stroke as press, for a gamepad button.
    void pad(PadButton b) {
        input().inject_pad_button(b, true);
        world->frame();
        input().inject_pad_button(b, false);
        world->frame();
    }

    std::unique_ptr<test::World> world;
    Recorder* recorder = nullptr;
    fx_menu* grid = nullptr;
    fx_menu* row = nullptr;
    panel_navigation* nav = nullptr;
    std::map<int, botones*> by_id;
};

}  // namespace

TEST(PanelNavigation, ArrowsMoveToTheNeighbourInThatDirection) {
    Menus m;
    EXPECT_EQ(m.focus(), -1) << "nothing is focused before a key is pressed";
    m.press("right");
    EXPECT_EQ(m.focus(), 0) << "the first key focuses the panel's first button";
    struct Step {
        const char* key;
        int to;
    };
    // Each step starts from the focus the previous one left. The second "right" stays on 1
    // although the HUD button lies further right. "up" from 9 is a tie: its centre is at x = 0,
    // those of 2 and 3 at -160 and 160, and 2 is expected.
    for (Step s : {Step{"right", 1}, {"right", 1}, {"down", 3}, {"left", 2}, {"down", 9}, {"up", 2}, {"up", 0},
                   {"left", 0}}) {
        m.press(s.key);
        EXPECT_EQ(m.focus(), s.to) << "after " << s.key;
    }
    EXPECT_TRUE(m.recorder->calls.empty()) << "moving never presses";
}

TEST(PanelNavigation, TabCyclesInPanelOrderAndWraps) {
    Menus m;
    m.press("tab");
    std::vector<int> seen{m.focus()};
    for (int i = 0; i < 5; ++i) {
        m.press("tab");
        seen.push_back(m.focus());
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 9, 0})) << "the HUD button and the dark panel are never reached";
    // Shift stays down over both tabs, which walk backwards: from 0 round the start to 9, then to
    // 3.
    input().inject_key_down("left shift");
    m.press("tab");
    EXPECT_EQ(m.focus(), 9);
    m.press("tab");
    EXPECT_EQ(m.focus(), 3);
}

TEST(PanelNavigation, EnterAndPadAPressOnceWithinTheGuard) {
    Menus m;
    m.press("tab");
    m.press("tab");  // focus on 1
    m.press("return");
    EXPECT_EQ(m.recorder->calls, (std::vector<int>{1}));
    const Color tint = m.button(1)->orig_color;
    EXPECT_EQ(m.button(1)->fireButton->color, Color(tint.r, tint.g, tint.b, 0.5f)) << "the click's own feedback";
    m.press("keypad enter");  // within 0.5 s: swallowed, as a second tap is
    EXPECT_EQ(m.recorder->calls.size(), 1u);
    // 0.6 s outlasts the 0.5 s guard, so the next press counts again.
    m.world->run(0.6);
    m.pad(PadButton::a);
    EXPECT_EQ(m.recorder->calls, (std::vector<int>{1, 1}));
}

TEST(PanelNavigation, BackspaceAndPadBPressTheBackButtonOfTheLitPanel) {
    Menus m;
    m.press("backspace");
    EXPECT_EQ(m.recorder->calls, (std::vector<int>{9})) << "works with nothing focused";
    EXPECT_EQ(m.focus(), 0) << "and a key shows the focus";
    m.world->run(0.6);
    m.pad(PadButton::b);
    EXPECT_EQ(m.recorder->calls, (std::vector<int>{9, 9}));
    EXPECT_EQ(m.focus(), 0) << "back does not move the focus";

    // A panel without a back button: Backspace does nothing.
    m.grid->apaga();
    m.row->enciende();
    m.world->run(1.0);
    m.press("backspace");
    m.pad(PadButton::b);
    // Still the two calls from before: row is lit and settled, but none of its elements carries a
    // back_button.
    EXPECT_EQ(m.recorder->calls.size(), 2u);
}

TEST(PanelNavigation, FocusLeavesADimmingPanelAndFollowsTheKeysToTheNextOne) {
    Menus m;
    m.press("tab");
    m.press("right");
    ASSERT_EQ(m.focus(), 1);
    m.grid->apaga();
    // One frame is enough here; the focus must not wait until the panel has finished dimming.
    m.world->frame();
    EXPECT_EQ(m.focus(), -1) << "a panel on its way out loses the focus at once";
    m.row->enciende();
    m.world->run(1.0);
    EXPECT_EQ(m.focus(), 10) << "after a key press the next panel's first button is focused";
    m.press("left");
    // 10 is the leftmost element, so "left" has nowhere to go and does not wrap as Tab does.
    EXPECT_EQ(m.focus(), 10);
    m.press("up");
    EXPECT_EQ(m.focus(), 10) << "the dark grid below is not reachable";

    // After a click the next panel shows no focus until a key is pressed.
    input().inject_mouse_move(Vec2(5, 5));
    input().inject_mouse_button(MouseButton::left, true);
    m.world->frame();
    input().inject_mouse_button(MouseButton::left, false);
    m.world->frame();
    EXPECT_EQ(m.focus(), -1);
    m.row->apaga();
    m.grid->enciende();
    m.world->run(1.0);
    EXPECT_EQ(m.focus(), -1);
}

// Uses the row because it leaves room for three moves to the right, from 10 to 13.
TEST(PanelNavigation, AHeldDirectionRepeatsOnRealTimeWhileTheGameIsStopped) {
    Menus m;
    m.grid->apaga();
    m.row->enciende();
    m.world->run(1.0);
    m.press("tab");
    ASSERT_EQ(m.focus(), 10);
    // With the game clock stopped, the repeats below can come only from real time.
    set_time_scale(0);
    input().inject_pad_axis(PadAxis::left_x, 0.9f);
    m.world->frame();
    EXPECT_EQ(m.focus(), 11) << "the stick moves at once";
    // Times count from the first move: 0.38 s is short of the 0.4 s delay, 0.43 s is past it, and
    // 0.58 s is past the second repeat at 0.55 s but before a third at 0.70 s.
    m.world->run(0.38);
    EXPECT_EQ(m.focus(), 11);
    m.world->run(0.05);
    EXPECT_EQ(m.focus(), 12) << "first repeat after 0.4 s";
    m.world->run(0.15);
    EXPECT_EQ(m.focus(), 13) << "then every 0.15 s";
    // The stick returns to the centre for a frame, so the push to the left is a new one and moves
    // at once, without the repeat delay.
    input().inject_pad_axis(PadAxis::left_x, 0);
    m.world->frame();
    input().inject_pad_axis(PadAxis::left_x, -0.9f);
    m.world->frame();
    EXPECT_EQ(m.focus(), 12);
}

TEST(PanelNavigation, KeysBelongToATextFieldWhileItHasTheKeyboard) {
    Menus m;
    m.world->scene().create("ui").add<NameField>();
    m.world->engine.add_service(std::make_unique<GuiPass>(nullptr));
    m.press("tab");
    ASSERT_EQ(m.focus(), 0);
    // The field must have been through some frames before it can be focused by name, and the focus
    // request needs frames to take effect. The two ASSERTs confirm it before any key is sent.
    m.world->frames(2);
    gui::focus_control("name");
    m.world->frames(3);
    ASSERT_EQ(gui::focused_control(), "name");
    ASSERT_TRUE(gui::wants_keyboard());
    for (const char* key : {"right", "down", "tab", "backspace", "return"}) m.press(key);
    EXPECT_EQ(m.focus(), 0);
    EXPECT_TRUE(m.recorder->calls.empty());
}

TEST(PanelNavigation, TheFrameSurroundsTheFocusedButtonAsItScales) {
    Menus m;
    // The frame object exists from the start as a child of the navigation object and is switched
    // on with the first focus.
    Object* frame = m.nav->object().find_child("focus_frame");
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->active());
    m.press("tab");
    ASSERT_TRUE(frame->active());
    // Smallest rectangle around all the images that make up the frame. It starts from the first
    // image and grows to take in each of the others.
    auto bounds = [&] {
        Rect u = frame->get<ScreenImage>()->screen_rect();
        for (ScreenImage* i : frame->get_all<ScreenImage>()) {
            Rect r = i->screen_rect();
            float x0 = std::min(u.x, r.x), y0 = std::min(u.y, r.y);
            u = Rect(x0, y0, std::max(u.x_max(), r.x_max()) - x0, std::max(u.y_max(), r.y_max()) - y0);
        }
        return u;
    };
    // The outer rectangle must lie strictly outside on all four sides. Left and right gaps must
    // also stay under 20, so a frame that is far too wide fails.
    auto encloses = [](Rect outer, Rect inner) {
        return outer.x < inner.x && outer.y < inner.y && outer.x_max() > inner.x_max() && outer.y_max() > inner.y_max() &&
               inner.x - outer.x < 20 && outer.x_max() - inner.x_max() < 20;
    };
    ScreenImage* img = m.button(0)->fireButton.get();
    EXPECT_TRUE(encloses(bounds(), img->screen_rect()));
    img->object().set_local_scale(Vec3(1.3f));
    m.world->frame();
    EXPECT_TRUE(encloses(bounds(), img->screen_rect())) << "the frame follows the button's scale";
    // A higher order than the button's image keeps every part of the frame drawn over it.
    for (ScreenImage* i : frame->get_all<ScreenImage>()) EXPECT_GT(i->order, img->order);
}

TEST(PanelNavigation, OnlyHudButtonsMeansTheArrowsAreLeftToTheCar) {
    // This test builds its own world without the fixture, so it has to report the screen size
    // itself.
    screen::report_size(1280, 720, false);
    panel_navigation* nav = nullptr;
    test::World w([&](Scene& s) {
        Object& target = s.create("target");
        target.add<Recorder>();
        content::ui_button(s, "bcamera", nullptr, Vec2(0, 0.5f), Rect(16, 20, 96, 80), "VIEW", target, "pick");
        content::ui_button(s, "bcar", nullptr, Vec2(0.5f, 0.18f), Rect(-130, -32, 260, 64), "RESET", target, "pick");
        nav = &s.create("navigation").add<panel_navigation>();
    });
    w.frame();
    for (const char* key : {"right", "tab", "return"}) {
        input().inject_key_down(key);
        w.frame();
        input().inject_key_up(key);
        w.frame();
    }
    EXPECT_EQ(nav->focused(), nullptr);
    // With no panel in the scene there is nothing to navigate, so the keys must neither focus nor
    // press the two buttons.
    EXPECT_TRUE(nav->navigable().empty());
    EXPECT_TRUE(w.scene().find("target")->get<Recorder>()->calls.empty());
}
