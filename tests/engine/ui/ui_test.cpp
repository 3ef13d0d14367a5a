// Screen texts and images, rich text, and the headless immediate-GUI pass.
#include <gtest/gtest.h>
#include <imgui.h>

#include "engine/input/input.h"
#include "engine/input/input_service.h"
#include "engine/render/canvas.h"
#include "engine/render/font.h"
#include "engine/ui/gui.h"
#include "engine/ui/gui_fonts.h"
#include "engine/ui/gui_pass.h"
#include "engine/ui/screen_ui.h"
#include "support/world.h"

namespace kel {
namespace {

// Marks and line breaks both end a run: a mark that parses vanishes from the text and changes the
// style of what follows, while one that doesn't parse, such as a bad colour or a bare "<", stays
// in the run as typed. The base alpha of 0.5 lets the colour checks tell multiplying from
// replacing.
TEST(RichText, MarksSplitRunsAndUnknownMarksStayLiteral) {
    const Color base(1, 1, 1, 0.5f);
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, bool>> runs;  // text, bold
    } cases[] = {
        {"plain", {{"plain", false}}},
        {"a<b>b</b>c", {{"a", false}, {"b", true}, {"c", false}}},
        {"<color=#ff0000>red</color> rest", {{"red", false}, {" rest", false}}},
        {"<color=nope>x</color>", {{"<color=nope>x</color>", false}}},
        {"<b>unclosed", {{"unclosed", true}}},
        {"1 < 2 > 0", {{"1 < 2 > 0", false}}},
        {"two\nlines", {{"two", false}, {"lines", false}}},
    };
    for (const auto& c : cases) {
        auto runs = parse_rich_text(c.text, base, false);
        // The count is asserted, not just expected, because the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(runs.size(), c.runs.size()) << c.text;
        for (size_t i = 0; i < runs.size(); ++i) {
            std::u32string want = utf8_decode(c.runs[i].first);
            EXPECT_EQ(runs[i].text, want) << c.text << " run " << i;
            EXPECT_EQ(runs[i].bold, c.runs[i].second) << c.text << " run " << i;
        }
    }
    // Eight hex digits carry an alpha: 80 is 128, so the run ends at 128 / 255 * 0.5, about 0.25.
    // The closing mark brings the base colour back for "w".
    auto red = parse_rich_text("<color=#ff000080>r</color>w", base, false);
    EXPECT_EQ(red[0].color, Color(1, 0, 0, 128 / 255.0f * 0.5f)) << "mark alpha times the element's alpha";
    EXPECT_EQ(red[1].color, base);
    // The newline itself is in neither run; the run before it carries the break as a flag.
    EXPECT_TRUE(parse_rich_text("a\nb", base, false)[0].line_break);
    EXPECT_EQ(parse_rich_text("<b>x</b>", base, false, false)[0].text, utf8_decode("<b>x</b>")) << "rich text off";
}

// A rectangle is the position times the screen size plus the inset, and the inset is in pixels of
// a 720-high screen. At 1280x720, x is 1 * 1280 - 180 = 1100; at 1920x1080 the inset grows by 1.5,
// giving 1920 - 270 = 1650.
TEST(ScreenUi, ImageRectanglesScaleWithTheScreenAndHitTest) {
    test::World w([](Scene& s) {
        auto& img = s.create("img").add<ScreenImage>();
        img.position = Vec2(1, 0);
        img.pixel_inset = Rect(-180, 20, 160, 60);
        auto& top = s.create("top").add<ScreenImage>();
        top.pixel_inset = Rect(1100, 20, 50, 50);
        top.order = 1;
    });
    auto* img = w.scene().find("img")->get<ScreenImage>();
    screen::report_size(1280, 720, false);
    EXPECT_EQ(img->screen_rect(), Rect(1100, 20, 160, 60));
    // The image covers x 1100 to 1260 and y 20 to 80, so the two misses lie left of it and one
    // pixel past its upper edge.
    EXPECT_TRUE(img->hit_test(Vec2(1150, 50)));
    EXPECT_FALSE(img->hit_test(Vec2(1050, 50)));
    EXPECT_FALSE(img->hit_test(Vec2(1150, 81)));
    auto& ui = w.scene().service<ScreenUi>();
    // The point (1120, 40) is inside both images, so the order decides. At x 1200 the small one,
    // which ends at 1150, is out of the way.
    EXPECT_EQ(ui.image_at(Vec2(1120, 40))->object().name, "top") << "the higher order is on top";
    EXPECT_EQ(ui.image_at(Vec2(1200, 40)), img);
    w.scene().find("top")->set_active(false);
    EXPECT_EQ(ui.image_at(Vec2(1120, 40)), img) << "inactive images are not hit";

    screen::report_size(1920, 1080, false);
    EXPECT_EQ(img->screen_rect(), Rect(1650, 30, 240, 90));
    // The reported size is not part of the World and would outlast it, so it is put back for
    // whatever runs next.
    screen::report_size(1280, 720, false);
}

TEST(ScreenUi, TextRectangleFollowsAnchorAndGrowsWithScale) {
    screen::report_size(1280, 720, false);
    if (!Font::get(24)) GTEST_SKIP() << "no DejaVu fonts installed";
    test::World w([](Scene& s) { s.create("t").add<ScreenText>().text = "Checkpoint 3/12"; });
    auto* t = w.scene().find("t")->get<ScreenText>();
    t->position = Vec2(0.5f, 0.5f);
    t->anchor = TextAnchor::middle_center;
    Rect r = t->screen_rect();
    // The position is a fraction of the screen: half of 1280 and half of 720 put the anchor at
    // (640, 360), and a middle-centre anchor makes that the rectangle's centre.
    EXPECT_NEAR(r.x + r.width / 2, 640, 1);
    EXPECT_NEAR(r.y + r.height / 2, 360, 1);
    EXPECT_GT(r.width, 100);
    t->anchor = TextAnchor::upper_left;
    Rect ul = t->screen_rect();
    EXPECT_NEAR(ul.x, 640, 1e-3);
    // Screen y grows upwards, so an upper-left anchor fixes y_max and the text hangs below it.
    EXPECT_NEAR(ul.y_max(), 360, 1e-3);
    t->scale = 2;
    // The margin is a tenth of the width because text set at twice the size need not come out
    // exactly twice as wide.
    EXPECT_NEAR(t->screen_rect().width, ul.width * 2, ul.width * 0.1);
    t->text = "Checkpoint 3/12\nLap 2";
    // The scale goes back to 1 first, since ul was measured at that scale with a single line.
    t->scale = 1;
    EXPECT_NEAR(t->screen_rect().height, ul.height * 2, 1);
    // Ten pixels right of and ten below the anchor, which is inside the hanging text.
    EXPECT_TRUE(t->hit_test(Vec2(650, 350)));
}

TEST(ScreenUi, WrappedTextBreaksAtSpacesWithinItsWidth) {
    screen::report_size(1280, 720, false);
    if (!Font::get(20)) GTEST_SKIP() << "no DejaVu fonts installed";
    test::World w([](Scene& s) { s.create("t").add<ScreenText>(); });
    auto* t = w.scene().find("t")->get<ScreenText>();
    t->font_size = 20;
    t->text = "word";
    // The height of a single word is the unit for the line counts below, so the test doesn't
    // depend on the font's exact metrics.
    float line = t->screen_rect().height;
    struct Case {
        const char* text;
        float wrap;
        int lines;
    } cases[] = {
        {"one two three four five six seven eight nine ten", 0, 1},
        {"one two three four five six seven eight nine ten", 150, 4},
        {"one two <color=blue><b>three four five six</b></color> seven eight nine ten", 150, 4},
        {"short\n\nlines stay", 400, 3},
        {"unbreakablewordlongerthanthewidth next", 60, 2},  // a long word keeps a line of its own
    };
    for (const auto& c : cases) {
        t->text = c.text;
        t->wrap_width = c.wrap;
        Rect r = t->screen_rect();
        EXPECT_NEAR(r.height, line * float(c.lines), 0.5f) << c.text;
        // The two-line case is left out on purpose: its long word can't be broken and may stick
        // out past the 60 pixels.
        if (c.wrap > 0 && c.lines > 2) {
            EXPECT_LE(r.width, c.wrap) << c.text;
        }
    }
    // The width is on the 720-pixel reference, as font sizes are.
    t->text = cases[1].text;
    t->wrap_width = 150;
    screen::report_size(1920, 1080, false);
    // The screen is 1.5 times as high, so glyphs and wrap width grow together (150 becomes 225
    // pixels) and the text still takes four lines, each 1.5 times as high. A width left at 150
    // would hold less of the larger text.
    EXPECT_NEAR(t->screen_rect().height, line * 1.5f * 4, 2);
    screen::report_size(1280, 720, false);
}

// A rimmed text draws its glyphs eight times in the rim colour, shifted all round
// and faded with the text, before the text itself.
TEST(ScreenUi, ARimIsDrawnUnderTheGlyphsAndFadesWithTheText) {
    screen::report_size(1280, 720, false);
    if (!Font::get(24)) GTEST_SKIP() << "no DejaVu fonts installed";
    test::World w([](Scene& s) { s.create("t").add<ScreenText>().text = "Go"; });
    auto* t = w.scene().find("t")->get<ScreenText>();
    t->position = Vec2(0.5f, 0.5f);
    t->color = Color(1, 1, 1, 0.5f);
    // Returns the quads by value, so each result outlives its canvas and can be compared with a
    // later draw.
    auto draw = [&] {
        Canvas c;
        w.scene().service<ScreenUi>().draw(c);
        return c.quads();
    };
    const auto plain = draw();
    // One quad for each of the two glyphs of "Go".
    ASSERT_EQ(plain.size(), 2u);
    t->outline = Color(0, 0, 0.1f, 0.8f);
    const auto rimmed = draw();
    // Eight rim copies of two glyphs, then the two glyphs themselves: 8 * 2 + 2.
    ASSERT_EQ(rimmed.size(), 18u);
    for (size_t i = 0; i < 16; ++i) {
        // The rim's alpha is multiplied by the text's: 0.8 * 0.5 = 0.4.
        EXPECT_EQ(rimmed[i].color, Color(0, 0, 0.1f, 0.4f)) << i;
        EXPECT_NE(rimmed[i].rect, plain[i % 2].rect) << "shifted " << i;
    }
    EXPECT_EQ(rimmed[16].rect, plain[0].rect);
    EXPECT_EQ(rimmed[17].color, t->color);
}

// A text that pops keeps one atlas through the effect, and its glyphs are drawn
// where and as large as an atlas baked at each step's own size would put them.
TEST(ScreenUi, APoppingTextDrawsEveryStepFromOneAtlasAtItsLargestSize) {
    screen::report_size(1280, 720, false);
    if (!Font::get(40)) GTEST_SKIP() << "no DejaVu fonts installed";
    test::World w([](Scene& s) {
        auto& t = s.create("t").add<ScreenText>();
        t.text = "3";
        t.font_size = 40;
        t.position = Vec2(0.5f, 0.5f);
        t.anchor = TextAnchor::middle_center;
    });
    auto* t = w.scene().find("t")->get<ScreenText>();
    // Draws the glyph with the object grown by the first factor, while the text is told that the
    // second is the largest it will reach. Both are set on every call, so calls don't depend on
    // each other.
    auto glyph = [&](float grow, float largest) {
        t->object().set_local_scale(Vec3(grow));
        t->max_object_scale = largest;
        Canvas c;
        w.scene().service<ScreenUi>().draw(c);
        EXPECT_EQ(c.quads().size(), 1u);
        // A failed expectation doesn't stop the lambda, so an empty list must not be indexed.
        return c.quads().empty() ? CanvasQuad{} : c.quads()[0];
    };
    const auto atlas = glyph(1.5f, 1.5f).texture;
    ASSERT_TRUE(atlas);
    for (float grow : {1.0f, 1.2f, 1.45f, 1.5f}) {
        CanvasQuad scaled = glyph(grow, 1.5f);
        // With a largest size of 1, a bigger growth is beyond it and gets an atlas of its own,
        // which serves as the reference. At 1.2 that is size 48, against the shared atlas baked
        // for 40 * 1.5 = 60.
        CanvasQuad own = glyph(grow, 1);
        EXPECT_EQ(scaled.texture, atlas) << grow;
        // Glyph boxes baked at different sizes round differently, hence the margin of a pixel and
        // a half.
        EXPECT_NEAR(scaled.rect.width, own.rect.width, 1.5f) << grow;
        EXPECT_NEAR(scaled.rect.height, own.rect.height, 1.5f) << grow;
        EXPECT_NEAR(scaled.rect.x, own.rect.x, 1.5f) << grow;
        EXPECT_NEAR(scaled.rect.y, own.rect.y, 1.5f) << grow;
    }
    // Grown past its largest size it bakes its own atlas again.
    EXPECT_NE(glyph(2, 1.5f).texture, atlas);
}

struct NameField : Behaviour {
    std::string name;
    int max = 5;
    void on_gui() override {
        // The name applies to the next control drawn, so this must come directly before the field.
        // The field hands back the edited text, which the component keeps between passes.
        gui::set_next_control_name("name");
        name = gui::text_field(Rect(10, 10, 200, 30), name, max);
        if (gui::button(Rect(10, 50, 100, 30), "Go")) ++presses;
    }
    int presses = 0;
};

TEST(Gui, HeadlessPassFocusesByNameAndLimitsTheFieldLength) {
    screen::report_size(1280, 720, false);
    test::World w([](Scene& s) { s.create("ui").add<NameField>(); });
    // The input state is shared by the whole process, so keys or buttons left by another test are
    // dropped first.
    input().reset();
    w.engine.add_service(std::make_unique<InputService>());
    w.engine.add_service(std::make_unique<GuiPass>(nullptr));
    auto* f = w.scene().find("ui")->get<NameField>();
    w.frames(2);
    EXPECT_EQ(gui::focused_control(), "");
    // The request is by name and is met when a later pass draws the field, so frames must run
    // before the focus can be read.
    gui::focus_control("name");
    w.frames(2);
    EXPECT_EQ(gui::focused_control(), "name");
    // Characters go straight into ImGui's queue. Thirteen are typed and the field's limit of 5
    // keeps "Kelvo".
    ImGui::GetIO().AddInputCharactersUTF8("Kelvora racer");
    w.frames(2);
    EXPECT_EQ(f->name, "Kelvo") << "typing stops at the length limit";
    EXPECT_TRUE(gui::wants_keyboard());

    // A click on the button through the input module (bottom-left origin): press, then release.
    input().inject_mouse_move(Vec2(40, 720 - 60));
    // The pointer gets a frame of its own over the button before the press. The GUI counts y from
    // the top, so 720 - 60 in input coordinates is 60 there, within the button's 50 to 80.
    w.frames(1);
    input().inject_mouse_button(MouseButton::left, true);
    w.frames(1);
    input().inject_mouse_button(MouseButton::left, false);
    w.frames(2);
    EXPECT_EQ(f->presses, 1);
    EXPECT_FALSE(gui::wants_keyboard()) << "the click took the focus off the field";
    EXPECT_FALSE(gui::in_pass());
}

// Headless, ImGui's faces other than the default are baked when a control first picks one,
// in the middle of a pass; picks and text sizes must be those of faces baked up front.
struct FacePicker : Behaviour {
    ImVec2 before, after;
    std::vector<ImFont*> picked;
    float bold_width = 0, regular_width = 0;
    void on_gui() override {
        before = ImGui::CalcTextSize("Kelvora 0123");
        // The list is refilled on each pass, so it holds four picks however many passes have run.
        picked.clear();
        for (auto [size, bold] : {std::pair{17.0f, false}, {13.0f, true}, {100.0f, false}, {18.0f, false}})
            picked.push_back(gui::fonts::pick(size, bold));
        after = ImGui::CalcTextSize("Kelvora 0123");
        ImFont* b = gui::fonts::pick(12, true);
        ImFont* r = gui::fonts::pick(12, false);
        // Each face is measured at its own baked size with no width limit, and both were picked
        // for size 12, so only the weight can make the widths differ.
        bold_width = b->CalcTextSizeA(b->FontSize, FLT_MAX, 0, "Kelvora").x;
        regular_width = r->CalcTextSizeA(r->FontSize, FLT_MAX, 0, "Kelvora").x;
    }
};

TEST(Gui, HeadlessFacesBakedOnFirstPickMatchTheDefaultAndNearestSizes) {
    screen::report_size(1280, 720, false);
    if (!Font::get(18)) GTEST_SKIP() << "no DejaVu fonts installed";
    test::World w([](Scene& s) { s.create("ui").add<FacePicker>(); });
    w.engine.add_service(std::make_unique<GuiPass>(nullptr));
    auto* p = w.scene().find("ui")->get<FacePicker>();
    w.frames(1);
    // Copied, because the next frame's pass overwrites the member.
    const ImVec2 first = p->before;
    EXPECT_GT(first.x, 0);
    EXPECT_EQ(p->after.x, first.x) << "the default face is baked again to the same metrics";
    EXPECT_EQ(p->after.y, first.y);
    ASSERT_EQ(p->picked.size(), 4u);
    for (ImFont* f : p->picked) ASSERT_NE(f, nullptr);
    EXPECT_EQ(p->picked[0]->FontSize, 16) << "between 16 and 18 the smaller";
    EXPECT_EQ(p->picked[1]->FontSize, 12);
    EXPECT_EQ(p->picked[2]->FontSize, 64) << "the largest face";
    // A regular 18 is the default face itself. The pointers were taken in the middle of the pass,
    // so this also shows that baking further faces left them valid.
    EXPECT_EQ(p->picked[3], ImGui::GetIO().FontDefault);
    EXPECT_GT(p->bold_width, p->regular_width) << "a bold pick is a bold face";
    w.frames(1);
    EXPECT_EQ(p->before.x, first.x) << "and stays so once everything is baked";
}

}  // namespace
}  // namespace kel
