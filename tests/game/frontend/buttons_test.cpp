#include <gtest/gtest.h>

#include "engine/input/input.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

class Target : public Behaviour {
    KEL_METHODS(Target)
public:
    std::vector<std::string> calls;
    void go() { calls.push_back("go"); }
    void level(int n) { calls.push_back("level " + std::to_string(n)); }
    static void describe_methods(MethodTable& t) {
        t.add("go", &Target::go);
        t.add("level", &Target::level);
    }
};

struct ButtonFixture {
    ButtonFixture()
        : world([this](Scene& s) {
              Object& image = s.create("image");
              image.set_local_scale({2, 2, 2});
              img = &image.add<ScreenImage>();
              img->position = {0, 0};
              img->pixel_inset = Rect(0, 0, 100, 100);
              img->color = Color(0.5f, 0.5f, 0.5f, 0.5f);
              target = &s.create("target").add<Target>();
              button = &s.create("button").add<botones>();
              button->fireButton = img;
              button->objeto = &target->object();
              button->funcion = "go";
              button->parametro = 7;
          }) {
        input().set_screen_size(1280, 720);
        world.frame();
    }
    void tap(Vec2 at) {
        int f = input().inject_touch_down(at);
        world.frame();
        input().inject_touch_up(f);
        world.frame();
    }
    ScreenImage* img = nullptr;
    Target* target = nullptr;
    botones* button = nullptr;
    test::World world;
};

}  // namespace

TEST(Button, TapHighlightsThenCallsAndRestores) {
    ButtonFixture f;
    int finger = input().inject_touch_down({50, 50});
    f.world.frame();
    EXPECT_EQ(f.img->object().local_scale(), Vec3(2.4f));
    EXPECT_TRUE(f.target->calls.empty());
    input().inject_touch_up(finger);
    f.world.frame();
    EXPECT_EQ(f.target->calls, (std::vector<std::string>{"go"}));  // no parameter: called without one
    EXPECT_EQ(f.img->object().local_scale(), Vec3(2));
    EXPECT_EQ(f.img->color, Color(0.5f, 0.5f, 0.5f, 0.5f));
    f.tap({500, 500});  // a tap outside does nothing
    EXPECT_EQ(f.target->calls.size(), 1u);
}

// The highlight and the press show in the button's own colour, not in grey.
TEST(Button, FeedbackIsInTheButtonsOwnTint) {
    const Color tint(0.1f, 0.2f, 0.5f, 0.5f);
    ButtonFixture f;
    f.img->color = tint;
    f.button->start();  // takes the colour the scene gave the image
    int finger = input().inject_touch_down({50, 50});
    f.world.frame();
    const Color lit = f.img->color;
    for (auto [got, want] : {std::pair{lit.r, 0.12f}, {lit.g, 0.24f}, {lit.b, 0.6f}, {lit.a, 0.5f}}) EXPECT_NEAR(got, want, 1e-5);
    input().inject_touch_up(finger);
    f.world.frame();
    EXPECT_EQ(f.img->color, tint);
}

TEST(Button, ArgumentAndEmptyOperation) {
    ButtonFixture f;
    f.button->funcion = "level";
    f.tap({50, 50});
    EXPECT_EQ(f.target->calls, (std::vector<std::string>{"level 7"}));
    f.world.run(0.6);
    f.button->funcion = "";
    f.tap({50, 50});
    EXPECT_EQ(f.target->calls.size(), 1u);
    EXPECT_EQ(f.img->color, Color(0.5f, 0.5f, 0.5f, 0.5f));  // feedback still shows
}

TEST(Button, ASecondPressDuringTheFirstIsSwallowed) {
    ButtonFixture f;
    f.button->press();
    f.button->press();  // swallowed, and releases the guard
    f.button->press();
    EXPECT_EQ(f.target->calls.size(), 2u);
}

TEST(Panel, LightsItsElementsInTurnWhilePaused) {
    std::vector<fx_boton*> elements;
    fx_menu* panel = nullptr;
    test::World w([&](Scene& s) {
        Object& p = s.create("menu1");
        panel = &p.add<fx_menu>();
        for (int i = 0; i < 5; ++i) {
            Object& e = s.create("element" + std::to_string(i), &p);
            auto& fx = e.add<fx_boton>();
            Object& bg = s.create("fondo", &e);
            bg.add<ScreenImage>();
            Object& text = s.create("texto", &e);
            text.add<ScreenText>();
            fx.fondo = &bg;
            fx.texto = &text;
            elements.push_back(&fx);
            panel->botones.push_back(&e);
        }
    });
    w.frame();
    EXPECT_FALSE(elements[0]->fondo->active());  // hidden at start
    set_time_scale(0);
    panel->enciende();
    double began = real_time();
    while (panel->sequence_running("enciende")) w.frame();
    set_time_scale(1);
    // Five 0.05 s real-time waits, each rounded up to whole 60 Hz frames.
    EXPECT_GE(real_time() - began, 0.25 - 1e-9);
    EXPECT_LE(real_time() - began, 0.34);
    w.run(0.5);
    for (auto* e : elements) {
        EXPECT_TRUE(e->fondo->active());
        Color settled = fx_boton::plate_color(0.55f, 0.5f);
        for (auto [got, want] : {std::pair{e->fondo->get<ScreenImage>()->color.b, settled.b},
                                 {e->fondo->get<ScreenImage>()->color.a, settled.a}, {e->elcolor, 0.55f}})
            EXPECT_NEAR(got, want, 1e-4);
    }
    panel->apaga();
    w.run(1.0);
    for (auto* e : elements) EXPECT_FALSE(e->fondo->active());
}
