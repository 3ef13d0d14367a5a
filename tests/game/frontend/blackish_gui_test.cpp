#include "game/frontend/blackish_gui.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "engine/input/input.h"
#include "engine/ui/gui.h"
#include "engine/ui/gui_pass.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

struct Drawer : Behaviour {
    std::function<void()> draw;
    void on_gui() override {
        if (draw) draw();
    }
};

// A headless GUI pass that runs whatever the test draws; the mouse in GUI
// coordinates (top-left origin), as the widgets take them.
struct GuiWorld {
    GuiWorld() : world([this](Scene& s) { drawer = &s.create("ui").add<Drawer>(); }) {
        screen::report_size(1280, 720, false);
        gui::reset_skin();
        world.engine.add_service(std::make_unique<GuiPass>(nullptr));
        world.frames(2);
    }
    void mouse_to(Vec2 gui_point) {
        input().inject_mouse_move(Vec2(gui_point.x, 720 - gui_point.y));
        world.frame();
    }
    void click() {
        input().inject_mouse_button(MouseButton::left, true);
        world.frame();
        input().inject_mouse_button(MouseButton::left, false);
        world.frame();
    }
    std::vector<gui::Drawn> drawn(gui::Kind k) const {
        std::vector<gui::Drawn> out;
        for (const auto& d : gui::last_pass())
            if (d.kind == k) out.push_back(d);
        return out;
    }

    Drawer* drawer = nullptr;
    test::World world;
};

}  // namespace

TEST(BlackishGUI, TheSwitchSnapsToASideOnlyWhenTheMouseIsLetGo) {
    GuiWorld g;
    g.mouse_to({1000, 600});  // away from the switch: its own value stays as given
    struct Case {
        float value;
        bool release;
        float expect;
    };
    for (Case c : {Case{0.5f, true, 0}, {0.51f, true, 1}, {0.2f, true, 0}, {0.5f, false, 0.5f}, {0.9f, false, 0.9f}}) {
        float out = -1;
        g.drawer->draw = [&] { out = BlackishGUI::OnOffSwitch(Vec2(100, 100), c.value, "musicSlider", "onOffSliderThumb"); };
        if (c.release) {
            input().inject_mouse_button(MouseButton::left, true);
            g.world.frame();
            input().inject_mouse_button(MouseButton::left, false);
        }
        g.world.frame();
        EXPECT_EQ(out, c.expect) << "value " << c.value << (c.release ? " released" : " held");
    }
}

TEST(BlackishGUI, LabelledWidgetsScaleTheirPartsWithTheFactor) {
    GuiWorld g;
    float level = -1;
    g.drawer->draw = [&] {
        BlackishGUI::HorizontalSliderWithLabel(Rect(20, 30, 400, 30), 80, 0.25f, 0, 1, "Music", 2);
        level = BlackishGUI::HorizontalSliderWithLabel(Rect(20, 100, 400, 30), 80, 7, 0, 10, 42);
        BlackishGUI::OnOffSwitchWithLabel(Rect(50, 200, 400, 41), 1, "Sound", "musicSlider", "onOffSliderThumb",
                                          "SliderLabel", 2);
    };
    g.world.frame();
    auto labels = g.drawn(gui::Kind::label);
    auto sliders = g.drawn(gui::Kind::slider);
    ASSERT_EQ(labels.size(), 3u);
    ASSERT_EQ(sliders.size(), 3u);
    EXPECT_EQ(labels[0].rect, Rect(20, 30, 166, 30)) << "2 × (label width + 3)";
    EXPECT_EQ(sliders[0].rect, Rect(180, 30, 240, 30));
    EXPECT_EQ(labels[0].style, "SliderLabel");
    EXPECT_EQ(sliders[0].style, "musicSlider");
    EXPECT_EQ(labels[1].text, "42") << "a number shows as text";
    EXPECT_EQ(labels[1].rect, Rect(20, 100, 83, 30));
    EXPECT_EQ(level, 7) << "the range is the one given";
    // The switch sits at the right end at the scaled switch size; the label takes the rest.
    EXPECT_EQ(labels[2].rect, Rect(50, 200, 164, 41));
    EXPECT_EQ(sliders[2].rect, Rect(208, 200, 242, 82));
}

TEST(BlackishGUI, TheClearButtonEmptiesTheFieldAndKeepsTheFocusInIt) {
    GuiWorld g;
    std::string name = "Kelvora";
    g.drawer->draw = [&] { name = BlackishGUI::TextFieldWithX(Rect(10, 20, 300, 60), name); };
    g.world.frame();
    auto fields = g.drawn(gui::Kind::text_area);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "Field1020");
    EXPECT_EQ(fields[0].style, "TextFieldWithX");
    EXPECT_EQ(name, "Kelvora");

    g.mouse_to({290, 41});  // the clear button: (x + width − 29, y + 12, 19, 19)
    g.click();
    g.world.frames(2);
    EXPECT_EQ(name, "") << "a click on the button, not in the field under it";
    EXPECT_EQ(gui::focused_control(), "Field1020") << "and the typing goes on in the field";

    ImGui::GetIO().AddInputCharactersUTF8(std::string(300, 'a').c_str());
    g.world.frames(2);
    EXPECT_EQ(name, std::string(255, 'a')) << "typing stops at 255 characters";

    g.click();  // again, while the field is being typed in
    g.world.frames(2);
    EXPECT_EQ(name, "");
    EXPECT_EQ(gui::focused_control(), "Field1020");
    EXPECT_TRUE(gui::wants_keyboard());
}

TEST(BlackishGUI, ThePasswordFieldMasksUnderItsOwnName) {
    GuiWorld g;
    std::string pw = "secret";
    g.drawer->draw = [&] { pw = BlackishGUI::PasswordFieldWithX(Rect(40, 300, 240, 40), pw, '*', 8, "pw"); };
    g.world.frame();
    auto fields = g.drawn(gui::Kind::password_field);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "pw");
    EXPECT_EQ(pw, "secret");
    auto buttons = g.drawn(gui::Kind::button);
    ASSERT_EQ(buttons.size(), 2u) << "the clear button, under the field and again on top of it";
    EXPECT_EQ(buttons[0].rect, Rect(251, 312, 19, 19));
    EXPECT_EQ(buttons[0].style, "xButton");
}

TEST(BlackishGUI, DotsCentreOnThePointWithTheCurrentOneOnAndLockedOnesGreyed) {
    GuiWorld g;
    bool enabled_after = false;
    g.drawer->draw = [&] {
        BlackishGUI::Dots(Vec2(640, 100), 5, 2);
        BlackishGUI::Dots(Vec2(640, 300), std::vector<int>{-1, 0, -1}, 2, 2);
        enabled_after = gui::enabled();
    };
    g.world.frame();
    auto dots = g.drawn(gui::Kind::toggle);
    ASSERT_EQ(dots.size(), 8u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(dots[size_t(i)].rect, Rect(607.5f + 13.0f * float(i), 93.5f, 13, 13)) << i;
        EXPECT_EQ(dots[size_t(i)].value, i == 2 ? 1 : 0) << i;
        EXPECT_EQ(dots[size_t(i)].style, "Dot");
        EXPECT_TRUE(dots[size_t(i)].enabled);
    }
    EXPECT_EQ(dots[5].rect, Rect(601, 287, 26, 26));
    EXPECT_FALSE(dots[5].enabled) << "a locked dot is greyed";
    EXPECT_TRUE(dots[6].enabled);
    EXPECT_TRUE(dots[7].enabled) << "the current dot is never greyed";
    EXPECT_EQ(dots[7].value, 1);
    EXPECT_TRUE(enabled_after);
}
