#include "content/boot/boot_scenes.h"

#include <algorithm>

#include "content/ui/ui_kit.h"
#include "engine/render/camera.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/boot.h"
#include "game/frontend/buttons.h"
#include "game/frontend/gdpr.h"
#include "game/frontend/scene_names.h"

namespace kel::content {
namespace {

constexpr const char* kGameName = "Kelvora";
constexpr const char* kPrivacyUrl = "https://kelvora.example/privacy";

const Color kBackdrop(0.05f, 0.07f, 0.12f, 1);
const Color kCard(0.94f, 0.95f, 0.97f, 1);
const Color kInk(0.11f, 0.13f, 0.19f, 1);
const Color kMuted(0.62f, 0.68f, 0.78f, 1);

// Keeps a button's hit area over the last lines of a text whose length is known
// only once the screen has filled it in (the link at the end of the consent text).
class foot_hit_area : public Behaviour {
public:
    Ref<ScreenText> text;
    Ref<ScreenImage> area;
    float lines_height = 54;  // pixels on a 720-pixel-high screen

    void start() override { late_update(); }
    void late_update() override {
        if (!text || !area) return;
        float ps = ui::pixel_scale();
        Rect r = text->screen_rect();
        area->position = {0, 0};
        area->pixel_inset = Rect(r.x / ps, r.y / ps, r.width / ps, std::min(lines_height, r.height / ps));
    }
};

void backdrop(Scene& s) {
    auto& c = s.create("Main Camera").add<Camera>();
    c.clear = ClearMode::solid_color;
    c.background = kBackdrop;
}

ScreenImage& panel(Scene& s, const char* name, Object* parent, Vec2 anchor, Rect inset, Color color, int order) {
    auto& img = s.create(name, parent).add<ScreenImage>();
    img.position = anchor;
    img.pixel_inset = inset;
    img.color = color;
    img.order = order;
    return img;
}

// The game's name over a thin rule, centred a little above the middle.
void title_block(Scene& s, const char* caption) {
    ui_text(s, "title", nullptr, {0.5f, 0.56f}, TextAnchor::middle_center, 84, true).text = "KELVORA";
    panel(s, "rule", nullptr, {0.5f, 0.56f}, Rect(-150, -62, 300, 3), Color(0.85f, 0.55f, 0.15f, 1), 5);
    auto& t = ui_text(s, "caption", nullptr, {0.5f, 0.56f}, TextAnchor::middle_center, 28, false);
    t.pixel_offset = {0, -104};
    t.color = kMuted;
    t.text = caption;
}

void build_boot(Scene& s) {
    backdrop(s);
    title_block(s, "Starting\u2026");
    s.create("zzLoading").add<game::loading>().escena = game::kMenuScene;
}

void build_loading(Scene& s, const char* target) {
    backdrop(s);
    title_block(s, "Loading\u2026");
    s.create("zzLoadLevel").add<game::loadLevel>().qnivel = target;
}

// A light card with the question over the dark backdrop (so the blue link reads),
// the two answers as wide buttons under it, Close at the top right.
void build_consent(Scene& s) {
    backdrop(s);
    Object& root = s.create("GDPR");
    auto& g = root.add<game::GDPR>();
    g.escena = game::kMenuScene;
    g.URL = kPrivacyUrl;
    g.app = kGameName;
    g.app_esp = kGameName;

    const Vec2 top{0.5f, 1};
    auto& mark = ui_text(s, "marca", nullptr, {0, 1}, TextAnchor::upper_left, 26, true);
    mark.pixel_offset = {32, -26};
    mark.color = kMuted;
    mark.text = "KELVORA";
    ui_button(s, "Close", nullptr, {1, 1}, Rect(-172, -72, 140, 48), "Close", root, "onCloseClick", 22);

    ScreenImage& card = panel(s, "mainPanel", nullptr, top, Rect(-440, -500, 880, 420), kCard, 20);
    g.mainPanel = &card.object();
    Object* c = &card.object();
    auto& title = ui_text(s, "titulo", c, top, TextAnchor::middle_center, 34, true);
    title.pixel_offset = {0, -128};
    title.color = kInk;
    title.order = 21;
    g.titulo = &title;
    // The body sits in the middle of the room under the title, whatever its language's length.
    auto& body = ui_text(s, "mainText", c, top, TextAnchor::middle_left, 21, false);
    body.pixel_offset = {-400, -330};
    body.alignment = TextAlignment::left;
    body.wrap_width = 800;
    body.line_spacing = 1.1f;
    body.color = kInk;
    body.order = 21;
    g.mainText = &body;
    auto& extra = ui_text(s, "mainText2", c, top, TextAnchor::middle_left, 21, false);
    extra.pixel_offset = {-400, -330};
    g.mainText2 = &extra;
    // The privacy link: a hit area over the body's last two lines (the link can wrap
    // onto a second one), under the card so it never shows.
    game::botones& link = ui_button(s, "privacy", c, top, Rect(-400, -500, 800, 54), "", root, "onPLClick");
    link.fireButton->order = 1;
    link.fireButton->color.a = 0;
    auto& follow = link.object().add<foot_hit_area>();
    follow.text = &body;
    follow.area = link.fireButton.get();

    game::botones& yes = ui_button(s, "yesPanel", nullptr, top, Rect(-330, -584, 660, 60), "", root, "onYesClick", 24);
    game::botones& no = ui_button(s, "noPanel", nullptr, top, Rect(-330, -658, 660, 60), "", root, "onNoClick", 24);
    g.yesPanel = &yes.object();
    g.noPanel = &no.object();
    g.tex_yex = yes.object().find_child("texto")->get<ScreenText>();
    g.tex_no = no.object().find_child("texto")->get<ScreenText>();
}

}  // namespace

void register_boot_scenes() {
    SceneRegistry::add(game::kBootScene, build_boot);
    SceneRegistry::add(game::kConsentScene, build_consent);
    SceneRegistry::add(game::kRaceLoadingScene, [](Scene& s) { build_loading(s, game::kCityTarget); });
    SceneRegistry::add(game::kMenuLoadingScene, [](Scene& s) { build_loading(s, game::kMenuScene); });
}

}  // namespace kel::content
