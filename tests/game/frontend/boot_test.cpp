// Boot decision, consent screen and loading screens, against a real local HTTP
// service where the ad service is asked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "content/boot/boot_scenes.h"
#include "engine/network/http.h"
#include "engine/platform/settings_store.h"
#include "engine/platform/system.h"
#include "engine/render/screen.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/boot.h"
#include "game/frontend/buttons.h"
#include "game/frontend/gdpr.h"
#include "game/frontend/scene_names.h"
#include "game/state/shared_state.h"
#include "support/event_listener.h"
#include "support/temp_dir.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;
using namespace std::chrono_literals;

namespace {

const std::string kKey = "\"is_request_in_eea_or_unknown\":";

// The ad service stand-in: answers every path with `reply`, counting requests.
struct AdService {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex m;
    std::string reply;
    std::atomic<int> requests{0};

    AdService() {
        server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            std::lock_guard lock(m);
            if (req.path == "/big") res.set_content(std::string(kel::net::kHttpBodyCap + 1, 'x'), "text/plain");
            else if (req.path == kConsentQueryPath) res.set_content(reply, "application/json");
            else res.status = 404;
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~AdService() {
        server.stop();
        thread.join();
    }
    void answer(std::string body) {
        std::lock_guard lock(m);
        reply = std::move(body);
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

// A port that takes connections into its backlog and never answers them.
struct SilentService {
    int fd = -1;
    int port = 0;
    SilentService() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "cannot open a silent port";
        port = ntohs(a.sin_port);
    }
    ~SilentService() { ::close(fd); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

struct Consent {
    bool seen = false;
    bool needed = false;
    std::string source;
};

// Boots the game's front end headless with a store of its own; stand-ins for the
// menu and the two city scenes.
struct Boot {
    SettingsStore store;
    test::EventListener events{[](std::string_view) {}};
    test::World world;

    Boot() {
        install_settings(&store);
        loading::forget_answer();
        home_static::reset_to_process_start();
        content::register_boot_scenes();
        for (const char* name : {kMenuScene, "c1dia1", "c1noche9"}) SceneRegistry::add(name, [](Scene&) {});
        screen::report_size(1280, 720, false);
        input().set_screen_size(1280, 720);
    }
    ~Boot() {
        loading::forget_answer();
        install_settings(nullptr);
    }
    std::string scene() { return world.engine.scene()->name(); }
    // Frames until the scene is no longer `from`; the bound is far past any time-out.
    int frames_while_in(const std::string& from) {
        int n = 0;
        while (scene() == from && n < 20000) {
            world.frame();
            ++n;
            std::this_thread::sleep_for(1ms);
        }
        return n;
    }
    std::string launch() {
        world.engine.load_scene(kBootScene);
        world.frame();
        frames_while_in(kBootScene);
        return scene();
    }
    Consent last_consent() {
        Consent c;
        std::fflush(events.sink);
        std::rewind(events.sink);
        char line[4096];
        while (std::fgets(line, sizeof line, events.sink)) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.value("event", "") == "consent") c = {true, j["needed"], j["source"]};
        }
        std::fseek(events.sink, 0, SEEK_END);
        return c;
    }
    ScreenImage& button_image(const char* name) {
        return *world.scene().find(name)->find_child("fondo")->get<ScreenImage>();
    }
    void tap(Vec2 at) {
        int f = input().inject_touch_down(at);
        world.frame();
        input().inject_touch_up(f);
        world.frame();
        world.frame();  // the scene load lands at the end of a frame
    }
    static Vec2 centre(Rect r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
};

}  // namespace

TEST(ConsentReply, OnlyAnExplicitFalseAfterTheKeySkipsTheScreen) {
    struct Case {
        std::string reply;
        bool needed;
    } cases[] = {
        {"{" + kKey + "false}", false},
        {"{" + kKey + "   false}", false},
        {"{\"a\":1,\n" + kKey + "\n\t false,\"b\":2}", false},
        {"{" + kKey + "true}", true},
        {"{" + kKey + " falsehood}", false},  // a "false" prefix is all that is read
        {"{" + kKey + " fals", true},
        {"{\"gdpr\":false}", true},
        {"{\"is_request_in_eea_or_unknown\" : false}", true},  // not the key's exact text
        {"{" + kKey, true},                                    // ends right after the colon
        {"{" + kKey + "   ", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(consent_needed_from_reply(c.reply), c.needed) << c.reply;
}

TEST(HttpGet, ReadsABodyAndRefusesWhatItShouldNot) {
    AdService svc;
    svc.answer("hello");
    net::HttpReply ok = net::http_get(svc.host(), kConsentQueryPath, 2s);
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.body, "hello");
    EXPECT_TRUE(net::http_get("http://" + svc.host() + "/", kConsentQueryPath, 2s).ok);

    struct Case {
        std::string host, path, error;
    } cases[] = {
        {svc.host(), "/big", "longer than"},
        {svc.host(), "/missing", "status 404"},
        {"https://" + svc.host(), "/", "only plain http"},
        {"user@" + svc.host(), "/", "bad host"},
        {svc.host() + "/x?y", "/", "bad host"},
        {"", "/", "bad host"},
        {svc.host(), "nopath", "bad path"},
    };
    for (const auto& c : cases) {
        net::HttpReply r = net::http_get(c.host, c.path, 2s);
        EXPECT_FALSE(r.ok) << c.host << c.path;
        EXPECT_TRUE(r.body.empty());
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.host << c.path << ": " << r.error;
    }
}

TEST(BootDecision, TheServiceReplyPicksMenuOrConsentScreen) {
    AdService svc;
    struct Case {
        std::string reply;
        const char* scene;
    } cases[] = {
        {"{" + kKey + "false}", kMenuScene},
        {"{" + kKey + "   false}", kMenuScene},
        {"{" + kKey + "true}", kConsentScene},
        {"{\"vendors\":[]}", kConsentScene},
        {"{" + kKey, kConsentScene},
    };
    for (const auto& c : cases) {
        Boot b;
        b.store.set_text(kAdServiceHostKey, svc.host());
        svc.answer(c.reply);
        EXPECT_EQ(b.launch(), c.scene) << c.reply;
        Consent e = b.last_consent();
        EXPECT_EQ(e.source, "service") << c.reply;
        EXPECT_EQ(e.needed, std::string(c.scene) == kConsentScene);
        EXPECT_EQ(loading::m_isGDPRApplicable, std::optional<bool>(e.needed));
    }
    // Asked once per process: a second boot uses the cached answer.
    Boot b;
    b.store.set_text(kAdServiceHostKey, svc.host());
    svc.answer("{" + kKey + "false}");
    int before = svc.requests;
    EXPECT_EQ(b.launch(), kMenuScene);
    EXPECT_EQ(b.launch(), kMenuScene);
    EXPECT_FALSE(loading::IsGDPRApplicable());
    EXPECT_EQ(svc.requests, before + 1);
}

TEST(BootDecision, NoServiceOrNoAnswerMeansConsentNeeded) {
    {
        Boot b;  // no ad_service_host
        EXPECT_EQ(b.launch(), kConsentScene);
        EXPECT_EQ(b.last_consent().source, "no-service");
        EXPECT_EQ(loading::EU_QUERY_URL(), "");
    }
    {
        Boot b;
        int closed;
        {
            SilentService s;
            closed = s.port;
        }
        b.store.set_text(kAdServiceHostKey, "127.0.0.1:" + std::to_string(closed));
        EXPECT_EQ(b.launch(), kConsentScene);
        EXPECT_EQ(b.last_consent().source, "error");
    }
    {
        // A service that never answers: the boot screen keeps drawing frames while
        // it waits, then goes on when the wait runs out.
        SilentService silent;
        Boot b;
        b.store.set_text(kAdServiceHostKey, silent.host());
        EXPECT_EQ(loading::EU_QUERY_URL(), "http://" + silent.host() + "/getconfig/pubvendors");
        b.world.engine.load_scene(kBootScene);
        b.world.frame();
        int frames = b.frames_while_in(kBootScene);
        EXPECT_GT(frames, 10);
        EXPECT_EQ(b.scene(), kConsentScene);
        Consent e = b.last_consent();
        EXPECT_TRUE(e.needed);
        EXPECT_EQ(e.source, "timeout");
    }
}

TEST(BootDecision, AStoredAnswerSkipsQueryAndScreen) {
    AdService svc;
    Boot b;
    b.store.set_int("result_gdpr", 1);
    b.store.set_text(kAdServiceHostKey, svc.host());
    EXPECT_EQ(b.launch(), kMenuScene);
    Consent e = b.last_consent();
    EXPECT_FALSE(e.needed);
    EXPECT_EQ(e.source, "stored");
    EXPECT_EQ(svc.requests, 0);
    EXPECT_FALSE(loading::m_isGDPRApplicable.has_value());
}

TEST(ConsentScreen, EachButtonStoresItsAnswerAndTheNextLaunchFollowsIt) {
    struct Case {
        const char* button;
        int result_gdpr;  // -1: not stored
        int result_gdpr_sdk;
        const char* next_launch;
    } cases[] = {
        {"yesPanel", 1, 1, kMenuScene},
        {"noPanel", 1, 0, kMenuScene},
        {"Close", -1, -1, kConsentScene},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        {
            SettingsStore file(dir / "settings.json");
            Boot b;
            install_settings(&file);
            ASSERT_EQ(b.launch(), kConsentScene);
            b.tap(Boot::centre(b.button_image(c.button).screen_rect()));
            EXPECT_EQ(b.scene(), kMenuScene) << c.button;
            // Written to the file at once, not only when the game ends.
            SettingsStore reread(dir / "settings.json");
            EXPECT_EQ(reread.has("result_gdpr"), c.result_gdpr >= 0) << c.button;
            if (c.result_gdpr >= 0) {
                EXPECT_EQ(reread.get_int("result_gdpr"), c.result_gdpr);
                EXPECT_EQ(reread.get_int("result_gdpr_sdk"), c.result_gdpr_sdk) << c.button;
            }
        }
        SettingsStore file(dir / "settings.json");
        Boot b;  // a new process
        install_settings(&file);
        EXPECT_EQ(b.launch(), c.next_launch) << c.button;
    }
}

TEST(ConsentScreen, TextsFollowTheSystemLanguage) {
    const char* saved = std::getenv("LC_ALL");
    std::string keep = saved ? saved : "";
    struct Case {
        const char* locale;
        const char* title;
        const char* yes;
    } cases[] = {
        {"en_GB.UTF-8", "Personalize Your Ad Experience", "Yes, continue to see relevant ads"},
        {"es_ES.UTF-8", "Personalice su experiencia publicitaria", "Sí, continuar viendo anuncios relevantes"},
    };
    for (const auto& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        Boot b;
        ASSERT_EQ(b.launch(), kConsentScene);
        b.world.frame();
        auto* g = b.world.scene().find("GDPR")->get<GDPR>();
        EXPECT_EQ(g->titulo->text, c.title);
        EXPECT_EQ(g->tex_yex->text, c.yes);
        const std::string& main = g->mainText->text;
        // The name goes into the choice sentence and the link, which ends the text.
        EXPECT_EQ(std::count(main.begin(), main.end(), 'K'), 2) << main;
        EXPECT_TRUE(main.ends_with("</b> </color> ")) << main;
        EXPECT_EQ(main.find("\n\n<color=blue> <b> "), main.rfind("\n\n"));
        EXPECT_TRUE(g->mainText2->text.empty());
    }
    if (saved) setenv("LC_ALL", keep.c_str(), 1);
    else unsetenv("LC_ALL");
}

TEST(ConsentScreen, TheLinkLineOpensThePrivacyPageAndTheScreenStays) {
    test::TempDir dir;
    auto script = dir / "opener.sh";
    auto out = dir / "args.txt";
    {
        std::ofstream f(script);
        f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir / "tmp").string() << "\"\nmv \"" << (dir / "tmp").string()
          << "\" \"" << out.string() << "\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    system::set_url_opener(script.string());

    Boot b;
    ASSERT_EQ(b.launch(), kConsentScene);
    b.world.frame();
    auto* g = b.world.scene().find("GDPR")->get<GDPR>();
    Rect body = g->mainText->screen_rect();
    // The middle of the body is only text; its last line is the link.
    b.tap(Boot::centre(body));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(out)) << "only the link line opens the page";
    b.world.run(0.6);
    b.tap({body.x + 60, body.y + 8});
    EXPECT_EQ(b.scene(), kConsentScene);
    std::string got;
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream f(out);
    std::getline(f, got);
    EXPECT_EQ(got, g->URL);
    EXPECT_TRUE(g->URL.starts_with("https://"));
    system::set_url_opener("xdg-open");
}

TEST(LoadingScreens, OneSecondLaterTheTargetLoads) {
    struct Case {
        const char* scene;
        bool night;
        const char* target;
    } cases[] = {
        {kRaceLoadingScene, true, "c1noche9"},
        {kRaceLoadingScene, false, "c1dia1"},
        {kMenuLoadingScene, true, kMenuScene},
    };
    for (const auto& c : cases) {
        Boot b;
        home_static::denoche = c.night;
        b.world.engine.load_scene(c.scene);
        b.world.frame();
        ASSERT_EQ(b.scene(), c.scene);
        b.world.run(0.9);
        EXPECT_EQ(b.scene(), c.scene);
        b.world.run(0.2);
        EXPECT_EQ(b.scene(), c.target) << c.scene << " night " << c.night;
    }
}

TEST(LoadingScreens, AWideScreenDrawsItsPictureAtHalfSizeButKeepsItsPixels) {
    struct Case {
        int w, h;
        int setting;  // -1: absent
        bool was_half;
        int render_w, render_h;
    } cases[] = {
        {1920, 1080, -1, false, 960, 540},   {1920, 1080, 1, true, 960, 540},     {1500, 1000, -1, false, 750, 500},
        {1280, 720, -1, false, 1280, 720},   {1499, 1000, -1, false, 1499, 1000}, {1920, 1080, 0, false, 1920, 1080},
        {1920, 1080, 0, true, 1920, 1080},  // switched off: the next loading screen draws at full size again
    };
    for (const auto& c : cases) {
        SettingsStore store;
        if (c.setting >= 0) store.set_int(kHalfResolutionKey, c.setting);
        screen::report_size(c.w, c.h, false, c.was_half ? c.w / 2 : 0, c.was_half ? c.h / 2 : 0);
        apply_loading_resolution(store);
        EXPECT_EQ(screen::render_width(), c.render_w) << c.w << " setting " << c.setting;
        EXPECT_EQ(screen::render_height(), c.render_h);
        // Screen texts, images and touches keep the window's pixels.
        EXPECT_EQ(screen::width(), c.w);
        EXPECT_EQ(screen::height(), c.h);
    }
    screen::report_size(1280, 720, false);
}
