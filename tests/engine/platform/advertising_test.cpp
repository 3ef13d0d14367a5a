// The advertising service against the stand-in advert server: what a request
// carries, how server faults and a missing configuration fail, and how a shown
// advert holds the game until the player closes it.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <set>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/component.h"
#include "engine/core/scene.h"
#include "engine/input/input.h"
#include "engine/ui/screen_ui.h"
#include "support/adverts.h"

using namespace kel;
using advert_service::Mode;

namespace {

// Counts its frames and the Escape presses it sees.
struct Probe : Behaviour {
    // Both counts run for the whole life of the world, so a test that loops over cases compares
    // against a snapshot or expects a total of zero.
    int updates = 0, escapes = 0;
    void update() override {
        ++updates;
        if (input().key_down("escape")) ++escapes;
    }
};

// Tallies the events of one advert. total() lets a test wait for any outcome, so an unexpected
// failure ends the wait at once and its message can be printed.
struct Seen {
    int loaded = 0, failed = 0, opening = 0, closed = 0;
    std::string message;
    int total() const { return loaded + failed + opening + closed; }
};

// Runs a real world with the advertising service added to it. The server is up from the start, but
// the service can't find it until a test calls server.configure(store), which is how the
// unconfigured case is made.
struct Adverts : ::testing::Test {
    explicit Adverts(Mode mode = Mode::serve) : server(mode) {
        install_settings(&store);
        input().reset();
        input().set_screen_size(1280, 720);
        // Built in the body, after the settings are installed and the input is reset, so the world
        // starts on this test's state and not on what the last test left.
        world = std::make_unique<test::World>([](Scene& s) { s.create("probe").add<Probe>(); }, "advert-world");
        service = &test::add_advertising(*world);
        service->set_pause_on_background(true);
        // A borrowed pointer: the scene owns the probe, so it is valid only until the world is
        // reset.
        probe = world->scene().find("probe")->get<Probe>();
    }
    ~Adverts() override {
        // The world goes first, while the store it may read is still installed. The installed
        // pointer must then be cleared because the store is a member and dies with the fixture.
        // The audio pause is global and would leak into the next test.
        world.reset();
        install_settings(nullptr);
        audio().set_paused(false);
    }
    // The callbacks keep a reference to seen, so it has to outlive every event the advert can
    // still deliver. The tests declare it ahead of the advert for that reason.
    std::shared_ptr<ads::Interstitial> interstitial(Seen& seen) {
        auto ad = service->create_interstitial("unit-i");
        ad->events.loaded = [&seen] { ++seen.loaded; };
        ad->events.failed_to_load = [&seen](const std::string& m) {
            ++seen.failed;
            seen.message = m;
        };
        ad->events.opening = [&seen] { ++seen.opening; };
        ad->events.closed = [&seen] { ++seen.closed; };
        return ad;
    }
    // Builds a request with more in it than should be sent: the "player" extra is there to be
    // dropped. A null npa leaves that extra out altogether, which is not the same as sending "0".
    static ads::Request request(const char* npa) {
        ads::RequestBuilder b;
        b.add_test_device("SIMULATOR").add_test_device("0123456789ABCDEF0123456789ABCDEF");
        b.tag_for_child_directed_treatment(false).add_extra("player", "Bob");
        if (npa) b.add_extra("npa", npa);
        return b.build();
    }
    // A configured service with one interstitial loaded.
    std::shared_ptr<ads::Interstitial> loaded(Seen& seen) {
        server.configure(store);
        service->initialize("app-1");
        auto ad = interstitial(seen);
        ad->load(request("1"));
        // Waits for either answer, so a failed load does not run into the timeout. These are
        // EXPECTs because gtest's fatal assertions only work in functions that return void.
        EXPECT_TRUE(test::pump_until(*world, [&] { return seen.loaded + seen.failed > 0; })) << "no answer";
        EXPECT_TRUE(ad->is_loaded()) << seen.message;
        return ad;
    }

    SettingsStore store;
    test::AdvertServerRun server;
    std::unique_ptr<test::World> world;
    ads::HttpAdvertising* service = nullptr;
    Probe* probe = nullptr;
};

}  // namespace

// Sends one request per case and compares what the server received. With no npa extra the
// parameter still goes out as "1"; an explicit "0" is passed on as "0".
TEST_F(Adverts, RequestCarriesTheIdsAndNpaAndNothingElse) {
    struct Case {
        const char* npa_extra;
        const char* npa_sent;
    };
    server.configure(store);
    service->initialize("app-1");
    for (Case c : {Case{nullptr, "1"}, Case{"1", "1"}, Case{"0", "0"}}) {
        SCOPED_TRACE(c.npa_extra ? c.npa_extra : "no extra");
        Seen seen;
        auto ad = interstitial(seen);
        ad->load(request(c.npa_extra));
        ASSERT_TRUE(test::pump_until(*world, [&] { return seen.total() > 0; }));
        EXPECT_EQ(seen.loaded, 1) << seen.message;
        EXPECT_TRUE(ad->is_loaded());
        // The last request the server recorded is this case's, since each case waits for its
        // answer before the next one loads.
        const nlohmann::json r = server.server.requests().back();
        EXPECT_EQ(r["path"], "/interstitial");
        std::set<std::string> keys;
        for (auto& [k, v] : r["params"].items()) keys.insert(k);
        // Compares the whole set of keys, so an added parameter fails as surely as a lost one. The
        // "player" extra would show up here.
        EXPECT_EQ(keys, (std::set<std::string>{"app", "unit", "npa", "children", "test_device"}));
        EXPECT_EQ(r["params"]["npa"], c.npa_sent);
        EXPECT_EQ(r["params"]["app"], "app-1");
        EXPECT_EQ(r["params"]["unit"], "unit-i");
        EXPECT_EQ(r["params"]["children"], "0");
        EXPECT_EQ(r["params"]["test_device"],
                  nlohmann::json::array({"SIMULATOR", "0123456789ABCDEF0123456789ABCDEF"}));
    }
    // Three cases, one request each: nothing was retried or sent twice.
    EXPECT_EQ(server.count(), 3u);
}

// Leaves out server.configure, so the load has no address to go to and must fail without touching
// the network.
TEST_F(Adverts, UnconfiguredLoadsFailAtOnceWithoutARequest) {
    service->initialize("app-1");
    Seen seen;
    auto ad = interstitial(seen);
    ad->load(request("1"));
    EXPECT_EQ(seen.failed, 0) << "events come with a frame, not inside load";
    world->frame();
    EXPECT_EQ(seen.failed, 1);
    EXPECT_NE(seen.message.find("no advert service configured"), std::string::npos) << seen.message;
    // Ten more frames would reveal a failure that is reported again on each frame.
    world->frames(10);
    EXPECT_EQ(seen.total(), 1);
    EXPECT_FALSE(ad->is_loaded());
    // Showing an advert that never loaded must do nothing: no overlay and, as the counts below
    // confirm, no late request.
    ad->show();
    world->frame();
    EXPECT_FALSE(service->showing());
    EXPECT_EQ(service->requests_sent(), 0u);
    EXPECT_EQ(server.count(), 0u);
}

// Switches the running server to a new fault for each case. Every fault must end in exactly one
// failure event whose message names the cause, and must leave the advert unshowable.
TEST_F(Adverts, ServerFaultsAreLoadFailuresWithAMessage) {
    struct Case {
        Mode mode;
        const char* message;
    };
    server.configure(store);
    service->initialize("app-1");
    // The stall text includes the 400 ms limit, so a different limit in the test setup has to be
    // matched here.
    for (Case c : {Case{Mode::refuse, "status 503"}, Case{Mode::stall, "no answer within 400 ms"},
                   Case{Mode::garbage, "not a readable PNG"}}) {
        SCOPED_TRACE(c.message);
        server.server.set_mode(c.mode);
        Seen seen;
        auto ad = interstitial(seen);
        ad->load(request("1"));
        ASSERT_TRUE(test::pump_until(*world, [&] { return seen.total() > 0; }));
        EXPECT_EQ(seen.failed, 1);
        EXPECT_NE(seen.message.find(c.message), std::string::npos) << seen.message;
        EXPECT_FALSE(ad->is_loaded());
        ad->show();
        world->frame();
        EXPECT_FALSE(service->showing());
    }
}

// Goes through the full life of an advert once for each way of closing it: load, show, hold the
// game for 30 frames, close, and see the game go on.
TEST_F(Adverts, ShownAdvertHoldsTheGameUntilTheClosingInput) {
    const Vec2 centre{640, 360};
    struct Case {
        const char* name;
        // Each closer runs the frames it needs. Escape and pad b close on the press, so their
        // release is injected after the frame; click and tap need a second frame for the release.
        std::function<void(test::World&)> close;
    };
    const Case cases[] = {
        {"escape", [](test::World& w) { input().inject_key_down("escape"); w.frame(); input().inject_key_up("escape"); }},
        {"pad b", [](test::World& w) { input().inject_pad_button(PadButton::b, true); w.frame(); input().inject_pad_button(PadButton::b, false); }},
        {"click", [&](test::World& w) {
             input().inject_mouse_move(centre);
             input().inject_mouse_button(MouseButton::left, true);
             w.frame();
             input().inject_mouse_button(MouseButton::left, false);
             w.frame();
         }},
        {"tap", [&](test::World& w) {
             // The release must name the same finger that went down, so the id is kept.
             int f = input().inject_touch_down(centre);
             w.frame();
             input().inject_touch_up(f);
             w.frame();
         }},
    };
    server.configure(store);
    service->initialize("app-1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        auto ad = interstitial(seen);
        ad->load(request("1"));
        ASSERT_TRUE(test::pump_until(*world, [&] { return seen.total() > 0; }));
        ASSERT_TRUE(ad->is_loaded()) << seen.message;
        ad->show();
        // Checked before any frame has run: show() itself uses up the loaded advert.
        EXPECT_FALSE(ad->is_loaded()) << "an interstitial shows once";
        world->frame();
        ASSERT_TRUE(service->showing());
        EXPECT_EQ(seen.opening, 1);
        ScreenImage* top = world->scene().find_service<ScreenUi>()->image_at(centre);
        ASSERT_TRUE(top && top->texture) << "the advert is on top of the screen";
        EXPECT_TRUE(audio().paused());
        // Snapshots taken with the advert already up. Both must be exactly the same after 30
        // frames, so even one scene update or clock step fails the test.
        const int updates = probe->updates;
        const double t = game_time();
        world->frames(30);
        EXPECT_EQ(probe->updates, updates) << "the scene ran under the advert";
        EXPECT_EQ(game_time(), t);
        c.close(*world);
        EXPECT_FALSE(service->showing());
        EXPECT_EQ(seen.closed, 1);
        EXPECT_FALSE(audio().paused());
        // A few ordinary frames prove that the scene and the game clock start again, and give the
        // game a chance to see a key it should not.
        world->frames(3);
        EXPECT_GT(probe->updates, updates);
        EXPECT_GT(game_time(), t);
        // The probe is shared by all the cases, so this total also covers the cases before this
        // one.
        EXPECT_EQ(probe->escapes, 0) << "the key that closed the advert reached the game";
        EXPECT_EQ(world->scene().find_service<ScreenUi>()->image_at(centre), nullptr);
    }
}

// Presses the button before the advert is shown and releases it afterwards. That release must not
// count as a click, while a fresh Escape press must close the advert.
TEST_F(Adverts, OnlyAPressThatBeganOverTheAdvertClosesIt) {
    Seen seen;
    auto ad = loaded(seen);
    audio().set_paused(true);  // the player's own pause, from before the advert
    // The frame after this press lets the input register the button as held before show() is
    // called.
    input().inject_mouse_move({100, 100});
    input().inject_mouse_button(MouseButton::left, true);
    world->frame();
    ad->show();
    world->frames(2);
    input().inject_mouse_button(MouseButton::left, false);
    world->frames(2);
    EXPECT_TRUE(service->showing()) << "a button held from before closed it";
    input().inject_key_down("escape");
    world->frame();
    EXPECT_FALSE(service->showing());
    EXPECT_TRUE(audio().paused()) << "the player's pause is kept";
}

// Covers destroy() in two states: while the advert is on screen, and while its request is still
// under way. Neither may deliver another event, not even closed.
TEST_F(Adverts, DestroyedAdvertReportsNothingMore) {
    Seen seen;
    auto shown = loaded(seen);
    shown->show();
    world->frame();
    ASSERT_TRUE(service->showing());
    shown->destroy();
    world->frame();
    EXPECT_FALSE(service->showing());
    EXPECT_FALSE(audio().paused());
    EXPECT_EQ(seen.closed, 0);

    Seen later;
    auto loading = interstitial(later);
    loading->load(request("1"));
    loading->destroy();
    loading->load(request("1"));  // and a destroyed one loads nothing
    // The condition is never true, so this pumps for the full 0.3 and gives a late answer time to
    // arrive. The result is ignored because it can only be a timeout.
    test::pump_until(*world, [] { return false; }, 0.3);
    EXPECT_EQ(later.total(), 0);
}

TEST(AdvertImage, OnlyAPngWithinTheCapsDecodes) {
    // Encodes a real PNG in memory, transparent black apart from one red pixel. The writer may
    // call back several times, so the callback appends.
    auto png = [](int w, int h) {
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 0);
        px[0] = 255;  // the top left pixel red
        px[3] = 255;
        std::string out;
        stbi_write_png_to_func([](void* c, void* d, int n) { static_cast<std::string*>(c)->append((char*)d, size_t(n)); },
                               &out, w, h, 4, px.data(), w * 4);
        return out;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // null: decodes
    };
    const std::string good = png(4, 2);
    // The half file keeps its PNG signature and so gets past the "not a PNG" check to fail in
    // decoding. The two size cases exceed their caps by one; the long one is all 'x', so its
    // message shows that length is checked before the signature.
    const Case cases[] = {
        {"empty", "", "not a PNG"},
        {"text", "<html>no adverts</html>", "not a PNG"},
        {"cut short", good.substr(0, good.size() / 2), "not a readable PNG"},
        {"too wide", png(ads::kAdvertMaxSide + 1, 1), "pixels a side"},
        {"too long", std::string(ads::kAdvertBodyCap + 1, 'x'), "longer than"},
        {"good", good, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto img = ads::decode_advert_image(c.bytes, &error);
        if (c.error) {
            EXPECT_FALSE(img);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(img) << error;
        EXPECT_EQ(img->width, 4);
        EXPECT_EQ(img->height, 2);
        // Bottom row first: the top left pixel is in the last row.
        EXPECT_EQ(img->rgba[size_t(1 * 4 * 4)], 255);
        // The red byte of the bottom left pixel. Without the row flip the red pixel would be here,
        // and this would read 255.
        EXPECT_EQ(img->rgba[0], 0);
    }
}

TEST_F(Adverts, BannerLoadsScreenWideAtTheBottomAndGoesWhenDestroyed) {
    server.configure(store);
    service->initialize("app-1");
    Seen seen;
    auto banner = service->create_banner("unit-b", ads::BannerSize::smart, ads::BannerPosition::bottom);
    banner->events.loaded = [&] { ++seen.loaded; };
    banner->events.failed_to_load = [&](const std::string& m) { seen.message = m, ++seen.failed; };
    banner->load(request("1"));
    ASSERT_TRUE(test::pump_until(*world, [&] { return seen.total() > 0; }));
    ASSERT_EQ(seen.loaded, 1) << seen.message;
    EXPECT_EQ(server.server.requests().back()["path"], "/banner");
    ScreenUi& ui = *world->scene().find_service<ScreenUi>();
    // Screen y counts up from the bottom edge, so y 5 is just inside a bottom banner.
    ScreenImage* picture = ui.image_at({640, 5});
    ASSERT_TRUE(picture && picture->texture);
    Object* strip = world->scene().find("advert banner");
    ASSERT_TRUE(strip);
    Rect r = strip->get<ScreenImage>()->screen_rect();
    EXPECT_NEAR(r.width, 1280, 1);
    EXPECT_NEAR(r.y, 0, 1);
    // At most a fifth of the screen height, 144 of 720, with one pixel for rounding.
    EXPECT_LE(r.height, 720 * 0.2f + 1);
    EXPECT_FALSE(service->holds_scene()) << "a banner does not stop the game";
    banner->destroy();
    world->frame();
    EXPECT_EQ(ui.image_at({640, 5}), nullptr);
}

// Headless runs have nobody to close an advert: it closes itself, on the engine's
// real-time clock (virtual in a headless run), so the events still flow.
TEST(AdvertsHeadless, ShownAdvertClosesItselfAfterTheHold) {
    // Uses its own setup and not the fixture, because the self-closing time must be given when the
    // service is made.
    SettingsStore store;
    install_settings(&store);
    test::AdvertServerRun server;
    server.configure(store);
    {
        test::World world;
        ads::HttpSetup setup;
        setup.auto_close_seconds = 1.0;
        auto& service = world.engine.add_service(std::make_unique<ads::HttpAdvertising>(setup));
        service.set_pause_on_background(true);
        service.initialize("app-1");
        auto ad = service.create_interstitial("unit-i");
        int closed = 0;
        ad->events.closed = [&] { ++closed; };
        ad->load(ads::Request{});
        ASSERT_TRUE(test::pump_until(world, [&] { return ad->is_loaded(); }));
        ad->show();
        world.frame();
        ASSERT_TRUE(service.showing());
        // The hold is 1.0 s: after 0.9 s the advert must still be up, and 0.2 s more takes it past
        // the limit.
        world.run(0.9);
        EXPECT_TRUE(service.showing());
        world.run(0.2);
        EXPECT_FALSE(service.showing());
        EXPECT_EQ(closed, 1);
        EXPECT_FALSE(audio().paused());
    }
    // The world has left its scope by now, so nothing in it can still read the store.
    install_settings(nullptr);
}
