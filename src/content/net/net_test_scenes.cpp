/*
 * Registers builders for three small network test scenes: a client, a server, and a server beside
 * a master object. Each builder makes a camera and hangs the game components on plain objects; the
 * network work itself is done by those components.
 */
#include "content/net/net_test_scenes.h"

#include "engine/ui/screen_ui.h"
#include "engine/core/object.h"
#include "engine/core/scene.h"
#include "engine/network/net_view.h"
#include "engine/render/camera.h"
#include "game/net/master.h"
#include "game/net/test_screens.h"

namespace kel::content {

namespace {

// The master's own view number: apart from the race's and the menu's.
constexpr int kMasterView = 40;

void camera(Scene& s) {
    auto& c = s.create("Main Camera").add<Camera>();
    c.clear = ClearMode::solid_color;
    c.background = Color(0.08f, 0.09f, 0.12f, 1);
}

void build_master(Scene& s) {
    camera(s);
    Object& o = s.create("master");
    o.add<NetView>(NetViewId::scene(kMasterView));
    ScreenText& t = o.add<ScreenText>();
    // Pins the text to the top left corner of the screen, 20 pixels in and 20 down.
    t.position = {0, 1};
    t.pixel_offset = {20, -20};
    o.add<game::master>();
    s.create("server").add<game::server>();
}

}  // namespace

void register_net_test_scenes() {
    SceneRegistry::add(kNetTestClientScene, [](Scene& s) {
        camera(s);
        s.create("client").add<game::client>();
    });
    SceneRegistry::add(kNetTestServerScene, [](Scene& s) {
        camera(s);
        s.create("server").add<game::server>();
    });
    SceneRegistry::add(kNetMasterTestScene, build_master);
}

}  // namespace kel::content
