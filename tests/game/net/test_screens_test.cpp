// The loopback test screens: what each shows and offers in each state, driven by
// clicks in a headless GUI pass.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/input/input.h"
#include "engine/network/net_service.h"
#include "engine/network/udp_socket.h"
#include "engine/ui/gui.h"
#include "engine/ui/gui_pass.h"
#include "game/net/test_screens.h"
#include "support/free_port.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

using test::free_udp_port;

// Runs a screen component through real frames and compares three things: its own message, what the
// GUI pass drew, and the role of the network session. The fixture builds a world holding one
// screen, then adds a GUI pass and a network service whose session is attached to the scene.
// Clicks go in as injected mouse events carried by frames(), and drawn() reads back the last pass.
// A session that plays the host lives outside the world, so it has to be handed to frames() or
// click() to be polled.
template <class Screen>
struct ScreenWorld {
    explicit ScreenWorld(uint16_t port)
        : world([this, port](Scene& s) {
              screen = &s.create("screen").add<Screen>();
              screen->port = port;
          }) {
        screen::report_size(1280, 720, false);
        gui::reset_skin();
        world.engine.add_service(std::make_unique<GuiPass>(nullptr));
        session = &world.engine.add_service(std::make_unique<NetService>()).session();
        session->attach_scene(&world.scene());
    }
    void frames(int n, NetSession* other = nullptr) {
        for (int i = 0; i < n; ++i) {
            world.frame();
            if (other) other->poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void click(Rect r, NetSession* other = nullptr) {
        // A Rect's y counts down from the top while the mouse's counts up from the bottom, hence
        // the flip. The server's button (10, 35, 100, 30) has its centre at (60, 50), which is
        // injected as (60, 670). The 720 must stay equal to the height given to report_size.
        input().inject_mouse_move(Vec2(r.x + r.width / 2, 720 - (r.y + r.height / 2)));
        frames(1, other);
        input().inject_mouse_button(MouseButton::left, true);
        frames(1, other);
        input().inject_mouse_button(MouseButton::left, false);
        frames(3, other);  // the release is read a frame later, and the field shows the text a pass after that
    }
    // The pass's text field and button, as drawn.
    std::pair<gui::Drawn, gui::Drawn> drawn() const {
        gui::Drawn field{}, button{};
        // The last of each kind wins, which is enough for a screen with one field and one button.
        // A kind that was not drawn stays value-initialised.
        for (const auto& d : gui::last_pass()) {
            if (d.kind == gui::Kind::text_field) field = d;
            if (d.kind == gui::Kind::button) button = d;
        }
        return {field, button};
    }
    // Declared ahead of world, so its null initialiser has run before world's constructor receives
    // the lambda that sets it. Placed after world, the initialiser could wipe the pointer.
    Screen* screen = nullptr;
    test::World world;
    NetSession* session = nullptr;
};

bool same(Rect a, Rect b) { return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height; }

TEST(NetTestScreens, TheServerScreenStartsAndStopsAServer) {
    uint16_t port = free_udp_port();
    ScreenWorld<server> w(port);
    w.frames(2);
    const Rect field(10, 10, 300, 20), button(10, 35, 100, 30);
    struct Step {
        const char* msg;
        const char* button;
        NetRole role;
    };
    // Before any click, after Start, after Off.
    const Step steps[] = {{"Click to Start", "Start", NetRole::none},
                          {"Server OK!", "Off", NetRole::server},
                          {"Click to   start", "Start", NetRole::none}};
    // The first row is checked untouched; the later ones click first, so Start leads to row 1 and
    // Off to row 2. The text after Off differs from the opening one in its three spaces and small
    // s, and must match exactly.
    for (int i = 0; i < 3; ++i) {
        if (i > 0) w.click(button);
        w.frames(2);
        auto [f, b] = w.drawn();
        EXPECT_EQ(w.screen->msg, steps[i].msg) << i;
        EXPECT_EQ(f.text, steps[i].msg) << i;
        EXPECT_TRUE(same(f.rect, field));
        EXPECT_EQ(b.text, steps[i].button) << i;
        EXPECT_TRUE(same(b.rect, button));
        EXPECT_EQ(w.session->role(), steps[i].role) << i;
        if (steps[i].role == NetRole::server) {
            EXPECT_EQ(w.session->port(), port);
        }
    }
}

TEST(NetTestScreens, TheClientScreenConnectsAtStartAndOnConect) {
    NetSession host;
    // A port free a moment ago can be taken by a test running beside this one.
    bool up = false;
    for (int i = 0; i < 5 && !up; ++i) up = host.start_server(4, free_udp_port());
    ASSERT_TRUE(up);
    ScreenWorld<client> w(host.port());
    const Rect field(10, 100, 300, 20), button(10, 350, 100, 30);
    auto expect = [&](const char* msg, const char* caption) {
        auto [f, b] = w.drawn();
        EXPECT_EQ(w.screen->msg, msg);
        EXPECT_EQ(f.text, msg);
        EXPECT_TRUE(same(f.rect, field));
        EXPECT_EQ(b.text, caption);
        EXPECT_TRUE(same(b.rect, button));
    };
    w.frames(3, &host);  // connecting from the start: already not disconnected
    expect("Conected", "Off");
    // The screen's message does not wait for the host, so the host's own list is watched here, for
    // at most 200 frames of 1 ms or more.
    for (int i = 0; i < 200 && host.connections().empty(); ++i) w.frames(1, &host);
    ASSERT_EQ(host.connections().size(), 1u);

    w.click(button, &host);
    EXPECT_EQ(w.session->role(), NetRole::none);
    expect("Without connection", "Conect");

    w.click(button, &host);
    EXPECT_EQ(w.session->role(), NetRole::client);
    expect("Conected", "Off");
}

}  // namespace
