// The race's advert component against the stand-in advert server: when an
// advert shows, what the consent answer does to the requests, and how failing
// loads are retried once and then left alone.
#include <gtest/gtest.h>

#include "content/race/test_track.h"
#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "engine/input/input.h"
#include "game/ads/publicidad.h"
#include "game/race/principal.h"
#include "support/adverts.h"
#include "support/race_run.h"

using namespace kel;
using namespace kel::game;
using advert_service::Mode;

namespace {

struct AdvertComponent : ::testing::Test {
    AdvertComponent() {
        // The store is installed before the world is built, so components find it from their first
        // frame on.
        install_settings(&store);
        input().reset();
        input().set_screen_size(1280, 720);
        // The tests count log lines, and the history is shared by the process, so it starts empty
        // here.
        log::clear_history();
        world = std::make_unique<test::World>([](Scene& s) { s.create("zzMain").add<publicidad>(); }, "ads-world");
        // The short time limit lets a stalled load fail within the fractions of a second that the
        // tests wait.
        service = &test::add_advertising(*world, std::chrono::milliseconds(250));
        main = world->scene().find("zzMain");
        ads = main->get<publicidad>();
    }
    ~AdvertComponent() override {
        // The world goes first, while the store and the server it uses still exist; only then is
        // the store taken out, before it is destroyed as a member. The audio pause is process-wide
        // and an advert may have left it on.
        world.reset();
        install_settings(nullptr);
        audio().set_paused(false);
    }
    // Counts from the server's start, so a test that has already caused requests must add the
    // earlier count to its target.
    bool wait_for(size_t requests, double seconds = 3.0) {
        return test::pump_until(*world, [&] { return server.count() >= requests; }, seconds);
    }
    bool wait_shown() {
        return test::pump_until(*world, [&] { return service->showing(); });
    }
    bool wait_loaded() {
        // There is no interstitial until the component has asked for one, so the pointer is
        // checked first.
        return test::pump_until(*world, [&] { return ads->interstitial && ads->interstitial->is_loaded(); });
    }
    // Press and release get a frame each, so the key is seen going down and is up again for the
    // next call.
    void press_escape() {
        input().inject_key_down("escape");
        world->frame();
        input().inject_key_up("escape");
        world->frame();
    }
    static int logged(const char* text) { return log::count_containing(text); }

    SettingsStore store;
    test::AdvertServerRun server;
    std::unique_ptr<test::World> world;
    ads::HttpAdvertising* service = nullptr;
    Object* main = nullptr;
    publicidad* ads = nullptr;
};

}  // namespace

TEST_F(AdvertComponent, FirstAdvertShowsOnLoadLaterOnesWaitForARestart) {
    // The service's settings must be in the store before "Init", which starts the first load.
    server.configure(store);
    EXPECT_FALSE(ads->se_puede);
    main->send("Init");
    EXPECT_TRUE(ads->se_puede);
    EXPECT_TRUE(ads->primera);
    ASSERT_TRUE(wait_shown());
    // The first-advert flag is used up by showing, which is why the advert loaded after this one
    // waits.
    EXPECT_FALSE(ads->primera);
    EXPECT_EQ(logged("HandleInterstitialLoaded event received"), 1);
    world->frame();
    EXPECT_EQ(logged("HandleInterstitialOpened event received"), 1);

    press_escape();
    EXPECT_FALSE(service->showing());
    EXPECT_EQ(logged("HandleInterstitialClosed event received"), 1);
    // The next one is preloaded and kept for the restart.
    ASSERT_TRUE(wait_loaded());
    EXPECT_EQ(server.count(), 2u);
    // Ten frames give the preloaded advert the chance to appear by itself, which it must not.
    world->frames(10);
    EXPECT_FALSE(service->showing());

    main->send("ensena_publi2");
    EXPECT_EQ(logged("intento interstial"), 1);
    world->frame();
    EXPECT_TRUE(service->showing());
    EXPECT_EQ(server.count(), 2u) << "the loaded one was shown, none asked for";
}

// A restart while the first load hangs: that load is dropped, not counted as a
// failure, and the fresh one is still Init's first, shown as soon as it loads.
TEST_F(AdvertComponent, RestartWhileLoadingDropsTheHangingLoad) {
    server.configure(store);
    server.server.set_mode(Mode::stall);
    main->send("Init");
    // The request has to reach the server before the mode changes, or the first load would be
    // served instead of hanging.
    ASSERT_TRUE(wait_for(1));
    server.server.set_mode(Mode::serve);
    main->send("ensena_publi2");
    ASSERT_TRUE(wait_shown());
    // The condition is never met, so this simply runs the world for 0.4 s, longer than the 250 ms
    // limit. A load still being tracked would log its failure in that time.
    test::pump_until(*world, [] { return false; }, 0.4);  // past the hanging load's time-out
    EXPECT_EQ(logged("HandleInterstitialFailedToLoad"), 0);
    EXPECT_EQ(ads->err_time2, 0);
    EXPECT_TRUE(service->showing());
    // The dropped load and the fresh one.
    EXPECT_EQ(server.count(), 2u);
}

TEST_F(AdvertComponent, ConsentAnswerChoosesPersonalisedOrNot) {
    struct Case {
        int stored;  // -1: never answered
        const char* npa;
    };
    // No answer is treated like a stored 0: both send npa 1. A stored 1 sends 0.
    for (Case c : {Case{-1, "1"}, Case{0, "1"}, Case{1, "0"}}) {
        SCOPED_TRACE(c.stored);
        store.clear();
        // Clearing the store also removed the service's settings, so they are written again for
        // each case.
        server.configure(store);
        if (c.stored >= 0) store.set_int("result_gdpr_sdk", c.stored);
        const size_t before = server.count();
        // Reset so that the value sent comes from this "Init" and not from the previous case.
        ads->npa = 0;
        main->send("Init");
        ASSERT_TRUE(wait_for(before + 1));
        EXPECT_EQ(server.server.requests().back()["params"]["npa"], c.npa);
        // Ends this case's advert, so that it can't load or show during the next one.
        ads->interstitial->destroy();
    }
}

TEST_F(AdvertComponent, FailingServerIsRetriedOnceThenLeftUntilARestart) {
    server.configure(store);
    for (Mode mode : {Mode::refuse, Mode::stall, Mode::garbage}) {
        SCOPED_TRACE(int(mode));
        server.server.set_mode(mode);
        // The wait below counts failures, so those of the previous mode must not be in the
        // history.
        log::clear_history();
        const size_t before = server.count();
        main->send("Init");
        ASSERT_TRUE(test::pump_until(*world, [&] {
            // The failure text starts in one of two ways depending on what went wrong. Adding the
            // counts lets one condition wait for the load and its retry in all three modes.
            return logged("HandleInterstitialFailedToLoad event received with message: advert service") +
                       logged("HandleInterstitialFailedToLoad event received with message: the reply") >= 2;
        }));
        EXPECT_EQ(server.count(), before + 2) << "one load and one retry";
        EXPECT_EQ(ads->err_time2, 0);
        // Over twice the load's time limit, enough for a third load to reach the server if one
        // were started.
        test::pump_until(*world, [] { return false; }, 0.6);
        EXPECT_EQ(server.count(), before + 2) << "loads went on after the retry";
        EXPECT_FALSE(service->showing());
        EXPECT_GT(game_time(), 0) << "the game went on";
    }
    // A restart starts the count again.
    main->send("ensena_publi2");
    // The server is still in the last mode, garbage, so the restart again brings one load and one
    // retry.
    ASSERT_TRUE(wait_for(server.count() + 2));
}

TEST_F(AdvertComponent, WithoutAServiceNoRequestIsMade) {
    main->send("Init");
    world->frames(5);
    // The store was never configured here. The load and its single retry both fail without
    // reaching the server, so the message comes twice.
    EXPECT_EQ(logged("HandleInterstitialFailedToLoad event received with message: no advert service configured"), 2);
    EXPECT_EQ(ads->err_time2, 0);
    main->send("ensena_publi2");
    world->frames(5);
    // Two more failures from the restart on top of the two from "Init"; the shorter text matches
    // them all.
    EXPECT_EQ(logged("HandleInterstitialFailedToLoad event received"), 4);
    EXPECT_FALSE(service->showing());
    EXPECT_EQ(service->requests_sent(), 0u);
    EXPECT_EQ(server.count(), 0u);
}

// The real race: its controller's wake-up says "Init", its restart "ensena_publi2",
// and the race waits under the advert.
TEST(AdvertRace, RaceStandsUnderTheAdvertAndGoesOnAfterIt) {
    // Declared before the race so that it is destroyed after it.
    test::AdvertServerRun server;
    test::RaceRun r(mode::countdown, [](Scene& s) { content::build_test_track(s); }, "race-track");
    server.configure(r.store);
    auto& service = test::add_advertising(*r.world);
    r.world->engine.load_scene_now("race-track");  // again, now with the service there
    ASSERT_TRUE(test::pump_until(*r.world, [&] { return service.showing(); }));
    const double t = game_time();
    r.world->frames(30);
    // Exact equality is meant: thirty frames under the advert must not move the game clock at all.
    EXPECT_EQ(game_time(), t);
    EXPECT_FALSE(r.race().comienza);
    r.press("escape");
    EXPECT_FALSE(service.showing());
    EXPECT_EQ(time_scale(), 1) << "the closing Escape paused the race";
    ASSERT_TRUE(r.run_until([&] { return r.race().comienza; }, 7.0)) << "no go after the advert";

    // The advert for the restart is preloaded during the race. Waiting for it here makes sure that
    // the restart has one ready to show.
    ASSERT_TRUE(test::pump_until(*r.world, [&] {
        auto* ad = r.scene().find("zzMain")->get<publicidad>();
        return ad->interstitial && ad->interstitial->is_loaded();
    }));
    r.race().start_restart();
    r.world->frame();
    EXPECT_TRUE(service.showing());
    // The restart showed the preloaded advert, so the total stays at the first load plus the
    // preload.
    EXPECT_EQ(server.count(), 2u);
    r.press("escape");
    ASSERT_TRUE(r.run_until([&] { return r.race().comienza; }, 7.0)) << "no go after the restart's advert";
}
