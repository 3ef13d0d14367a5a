#include "app/app.h"

#include "app/backends.h"
#include "app/frame_pacer.h"
#include "app/lobby_driver.h"
#include "app/long_frames.h"
#include "app/race_recording.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "content/city/layout.h"
#include "content/city/logical.h"
#include "content/content.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/profile.h"
#include "engine/core/random.h"
#include "engine/core/scene.h"
#include "engine/input/input_recording.h"
#include "engine/input/input_service.h"
#include "engine/network/master_client.h"
#include "engine/network/net_service.h"
#include "engine/network/net_sync.h"
#include "engine/physics/collider.h"
#include "engine/platform/advertising_http.h"
#include "engine/platform/event_stream.h"
#include "engine/platform/paths.h"
#include "engine/platform/settings_store.h"
#include "engine/render/gl_renderer.h"
#include "engine/render/window.h"
#include "game/fx/fps2.h"
#include "game/race/autopilot.h"
#include "game/race/drive_script.h"
#include "game/net/lobby.h"
#include "game/frontend/boot.h"
#include "game/frontend/scene_names.h"
#include "game/race/police.h"
#include "game/race/principal.h"
#include "game/state/shared_state.h"
#include "game/state/stored_settings.h"
#include "game/vehicles/car_controller.h"

namespace kel::app {
namespace fs = std::filesystem;

namespace {

constexpr double kHeadlessFrame = 1.0 / 60.0;
constexpr int kGameFrameRate = 60;
// Simulated seconds a headless run without --seconds may last: well over the
// longest race (the last level, about 4 minutes at the autopilot's pace), so
// only a run that would never end (a stuck car, a menu waiting) reaches it.
constexpr double kHeadlessLimit = 600;

const auto kProcessStart = std::chrono::steady_clock::now();
double process_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - kProcessStart).count();
}

void open_log() {
    std::error_code ec;
    fs::path dir = paths::state_dir();
    fs::create_directories(dir, ec);
    if (!ec) log::open_file((dir / "kelvora.log").string());
}

// Tells the event stream about every scene load, and ends a headless race 3 s
// after its results are out.
class SceneEvents : public EngineService {
public:
    explicit SceneEvents(bool quit_after_results) {
        if (quit_after_results)
            events::set_observer([this](std::string_view e) {
                if (e == "results" && quit_at_ < 0) quit_at_ = clock().real_time + 3.0;
            });
    }
    ~SceneEvents() override { events::set_observer(nullptr); }
    void scene_loaded(Engine&, Scene& s) override {
        events::emit("scene", {{"name", s.name()}});
        first_frame_of_ = s.name();
    }
    void end_frame(Engine& e) override {
        // Wall seconds since the process began: what a player waits for a scene to show.
        if (!first_frame_of_.empty()) {
            events::emit("scene_frame", {{"name", first_frame_of_}, {"wall", process_seconds()}});
            first_frame_of_.clear();
        }
        if (quit_at_ >= 0 && clock().real_time >= quit_at_) {
            // A network race stays on until the other players' cars are in: leaving
            // would end the race of the others (the host) or miss their finish.
            auto* race = e.scene() ? game::principal::of(*e.scene()) : nullptr;
            if (race && race->others_still_racing()) return;
            e.quit();
        }
    }

private:
    double quit_at_ = -1;
    std::string first_frame_of_;
};

double rounded(double ms) { return std::round(ms * 1e4) / 1e4; }

// [name, ms per frame] pairs, largest first; parts under a tenth of a microsecond are left out.
nlohmann::json parts(const std::vector<profile::Entry>& entries) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : entries)
        if (e.ms_per_frame >= 1e-4) out.push_back({e.name, rounded(e.ms_per_frame)});
    return out;
}

void emit_perf(double wall_seconds, const RenderTotals& drawn) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const Clock& c = clock();
    // What the GL renderer sent, per drawn frame; absent when nothing was drawn.
    nlohmann::json per_frame = nlohmann::json::object();
    if (drawn.frames > 0) {
        double n = double(drawn.frames);
        per_frame = {{"draw_calls_per_frame", rounded(double(drawn.draw_calls) / n)},
                     {"triangles_per_frame", rounded(double(drawn.triangles) / n)},
                     {"state_changes_per_frame", rounded(double(drawn.state_changes) / n)}};
    }
    events::emit("perf", {{"simulated_seconds", c.game_time},
                          {"wall_seconds", wall_seconds},
                          {"ratio", wall_seconds > 0 ? c.game_time / wall_seconds : 0.0},
                          {"frames", c.frame},
                          {"physics_steps", c.physics_steps},
                          {"peak_rss_kb", ru.ru_maxrss},
                          {"frame_ms", rounded(profile::frame_ms())},
                          {"split_ms", parts(profile::split())},
                          {"top_behaviours_ms", parts(profile::top_types(8))},
                          {"drawn", per_frame}});
}

// The race on the scene, if one is running and not over. Looked up by name only
// when the last one is gone (a scene load), not in every frame.
game::principal* running_race(Engine& engine, Ref<game::principal>& known) {
    if (!known && engine.scene()) known = game::principal::of(*engine.scene());
    game::principal* race = known.get();
    return race && race->comienza && !race->llegue ? race : nullptr;
}

// Nothing more can happen once nobody drives the player's car (headless, no
// autopilot) and every opponent has finished: the race would never end.
bool left_to_nobody(game::principal* race) {
    if (!race || game::home_static::tipo_juego != game::mode::be_the_first) return false;
    int opponents = 0;
    for (size_t i = 0; i < 3; ++i) {
        Object* car = race->robotcar[i].get();
        auto* ctl = car ? car->get<game::PlayerCar_Script>() : nullptr;
        if (!ctl) continue;
        if (!ctl->llegue) return false;
        ++opponents;
    }
    return opponents > 0;
}

void emit_timeout(game::principal* race, const char* reason, double seconds) {
    nlohmann::json f = {{"reason", reason}, {"seconds", seconds}, {"limit", kHeadlessLimit}};
    if (race) {
        f["mode"] = game::home_static::tipo_juego;
        f["level"] = game::home_static::current_level;
        f["checkpoint"] = race->currentCheq;
        f["checkpoints"] = game::principal::total_checks;
    }
    events::emit("timeout", f);
}

int run_headless(Engine& engine, const Options& o, InputPlayback* playback) {
    // Virtual real time: every run with the same seed and input repeats exactly.
    const double began = clock().real_time;
    Ref<game::principal> race;
    // The other players of a LAN game run in real time: so does this one.
    FramePacer pacer;
    while (!engine.quit_requested()) {
        if (o.lobby()) pacer.wait(kGameFrameRate);
        const double ran = clock().real_time - began;
        if (o.seconds >= 0) {
            if (ran + 1e-9 >= o.seconds) break;
        } else if (ran + 1e-9 >= kHeadlessLimit) {
            emit_timeout(running_race(engine, race), "limit", ran);
            break;
        } else if (!o.autopilot && !playback && left_to_nobody(running_race(engine, race))) {
            emit_timeout(running_race(engine, race), "idle", ran);
            break;
        }
        // A replay runs its frames at their recorded lengths, and ends with them.
        if (playback && playback->finished()) break;
        engine.frame(playback ? playback->next_dt() : kHeadlessFrame);
        if (settings().dirty()) settings().flush();
    }
    return 0;
}

int run_windowed(Engine& engine, const Options& o, InputPlayback* playback) {
    using steady = std::chrono::steady_clock;
    LongFrames long_frames(engine.service<GlRenderer>());
    auto last = steady::now();
    const auto began = last;
    const double sim_began = clock().real_time;
    // The menu asks for 60 frames a second; a race started from the command line
    // is paced the same way.
    if (engine.target_frame_rate == 0) engine.target_frame_rate = kGameFrameRate;
    FramePacer pacer;
    // Fixed-frame runs are for pictures and measurements: as fast as they draw.
    const bool capped = !o.fixed_frames && !o.no_frame_cap;
    // The cap holds each finished frame until its time and then shows it: the
    // pictures come at even steps however long each took to make.
    Window* window = engine.service<Window>();
    if (capped && window) window->set_before_swap([&pacer, &engine] { pacer.wait(engine.target_frame_rate); });
    while (!engine.quit_requested()) {
        auto now = steady::now();
        double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        if (o.fixed_frames) {
            // Every frame the headless length, however long it took to draw: the
            // window shows exactly the run a headless one with the same seed makes.
            dt = kHeadlessFrame;
            if (o.seconds >= 0 && clock().real_time - sim_began + 1e-9 >= o.seconds) break;
        } else if (o.seconds >= 0 && std::chrono::duration<double>(now - began).count() >= o.seconds) {
            break;
        }
        if (playback) {
            if (playback->finished()) break;
            dt = playback->next_dt();
        }
        engine.frame(dt);
        long_frames.frame_done();
        if (settings().dirty()) settings().flush();
        if (capped && !window) pacer.wait(engine.target_frame_rate);
    }
    if (window) window->set_before_swap(nullptr);
    return 0;
}

// What the results panel shows of a saved replay: the path, the home folder as "~".
std::string shown_path(const fs::path& p) {
    std::string s = p.string();
    const char* home = std::getenv("HOME");
    if (home && *home && s.rfind(std::string(home) + "/", 0) == 0) s = "~" + s.substr(std::strlen(home));
    auto slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(0, slash + 1) + "\n" + s.substr(slash + 1);
}

}  // namespace

int run(const Options& given) {
    Options o = given;
    profile::reset();  // the figures of this run only
    if (o.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    std::vector<game::DriveStep> drive;
    if (!o.drive_script.empty()) {
        std::ifstream f(o.drive_script);
        std::stringstream text;
        text << f.rdbuf();
        std::string why = f ? std::string() : "cannot be read";
        if (why.empty()) drive = game::parse_drive_script(text.str(), why);
        if (!why.empty()) {
            std::fprintf(stderr, "kelvora: drive script %s: %s\n", o.drive_script.c_str(), why.c_str());
            return 2;
        }
    }
    // A replay is read whole and its setup checked before anything else happens.
    std::optional<replay::Replay> replayed;
    std::string replay_scene;
    if (!o.replay.empty()) {
        replay::ReadResult r = replay::read(o.replay);
        std::string why = r.error;
        if (r.replay && apply_setup_options(r.replay->setup, o, why))
            replay_scene = restore_setup(r.replay->setup, o, why);
        if (replay_scene.empty()) {
            std::fprintf(stderr, "kelvora: replay %s: %s\n", o.replay.c_str(), why.c_str());
            return 2;
        }
        replayed = std::move(r.replay);
    }
    if (!o.data_dir.empty()) paths::set_data_dir(o.data_dir);
    open_log();
    // Every scene of the game stands in the city: without it there is no game to run.
    content::city::set_assets_dir(o.assets);
    if (paths::assets_dir().empty()) {
        log::error("cannot find the game's data: neither a " + std::string(paths::kAssetsMarker) +
                   " file nor ../share/kelvora beside " + paths::exe_dir().string() + "; pass --assets DIR");
        log::close_file();
        return 1;
    }
    try {
        (void)content::city::city_layout();
    } catch (const content::city::LayoutError& e) {
        log::error(std::string("the city layout cannot be read: ") + e.what());
        log::close_file();
        return 1;
    }
    std::error_code ec;
    fs::create_directories(paths::data_dir(), ec);
    if (ec) log::warn("cannot create data directory " + paths::data_dir().string() + ": " + ec.message());
    MeshCollider::set_shape_cache_dir(paths::cache_dir());
    std::FILE* event_file = nullptr;
    if (!o.events.empty()) {
        event_file = std::fopen(o.events.c_str(), "w");
        if (!event_file) {
            std::fprintf(stderr, "kelvora: cannot write the event stream to %s\n", o.events.c_str());
            return 2;
        }
        events::enable(event_file);
    } else if (o.headless) {
        events::enable(stdout);
    }
    // A headless run's stdout is for events (a script may read it); log lines go to stderr.
    if (o.headless) log::set_console_to_stderr(true);
    // A replay's race is not the player's: its win must not open a level, so its store stays in memory.
    SettingsStore store(replayed ? fs::path() : paths::data_dir() / "settings.json");  // an uncreatable dir is retried and told on screen
    install_settings(&store);
    if (events::enabled())
        store.on_write = [](const std::string& key, const nlohmann::json& v) {
            events::emit("store", {{"key", key}, {"value", v}});
        };

    random::seed(o.seed ? *o.seed : std::random_device{}());
    content::register_all();

    std::string first = o.scene.empty() ? kBootScene : o.scene;
    if (o.lobby()) {
        // A LAN game goes through the menu's lobby; the driver presses its buttons.
        if (o.port) game::lobby_net::game_port = *o.port;
        if (!o.lan_broadcast.empty()) {
            auto colon = o.lan_broadcast.find(':');
            game::lobby_net::lan_broadcast = o.lan_broadcast.substr(0, colon);
            if (colon != std::string::npos)
                game::lobby_net::lan_port = uint16_t(std::stoi(o.lan_broadcast.substr(colon + 1)));
        }
        if (o.night) game::home_static::denoche = *o.night;
        if (o.events_net) {
            NetSync::position_events = 0.25;
            NetService::stats_events = 1;
        }
        first = game::kMenuScene;
    } else if (replayed) {
        first = replay_scene;  // the shared game state came from the file
    } else if (o.race_mode) {
        game::read_stored_choices(store);
        game::home_static::tipo_juego = *o.race_mode;
        game::home_static::current_level = *o.race_level;
        if (o.night) game::home_static::denoche = *o.night;
        first = game::city_scene(game::home_static::denoche);
    }
    if (!SceneRegistry::has(first)) {
        std::string names;
        for (const auto& n : SceneRegistry::names()) names += " " + n;
        std::fprintf(stderr, "kelvora: no scene named '%s'; scenes:%s\n", first.c_str(), names.c_str());
        install_settings(nullptr);
        return 2;
    }

    int code = 0;
    RenderTotals drawn;
    auto began = std::chrono::steady_clock::now();
    {
        // Both outlive the engine's input service, which drives them.
        InputRecorder recorder;
        std::optional<InputPlayback> playback;
        if (replayed) playback.emplace(std::move(*replayed));
        Engine engine;
        install_backends(engine, o);
        if (engine.quit_requested()) return 1;  // no window could be opened (said on stderr)
        // Straight into a race, past the loading screen that sizes the 3D picture
        // by the player's setting: sized here the same way, now the window is known.
        if (o.race_mode) game::apply_loading_resolution(store);
        // A windowed run keeps its race's replay for "Save Replay"; a headless one when asked.
        const bool keep_replay = !o.headless || !o.record.empty();
        if (auto* in = engine.service<InputService>()) {
            if (playback) in->set_playback(&*playback);
            if (keep_replay) in->set_recorder(&recorder);
        }
        engine.add_service(std::make_unique<NetService>());  // idle until a scene hosts or joins a game
        engine.add_service(std::make_unique<MasterService>());  // idle unless the settings name a master server
        // Idle unless the settings name an advert service; headless, a shown advert closes after a second.
        ads::HttpSetup adverts;
        adverts.auto_close_seconds = o.headless ? 1.0 : 0.0;
        engine.add_service(std::make_unique<ads::HttpAdvertising>(adverts));
        // A replay ends with its frames, which may go on past the results (a restart).
        if (events::enabled()) engine.add_service(std::make_unique<SceneEvents>(o.headless && !playback));
        if (!o.headless) engine.add_service(std::make_unique<game::FpsReadout>(o.show_fps));
        if (o.autopilot) engine.add_service(std::make_unique<game::Autopilot>());
        if (!drive.empty()) engine.add_service(std::make_unique<game::DriveScript>(std::move(drive)));
        if (o.police) engine.add_service(std::make_unique<game::PoliceTimer>(*o.police));
        if (o.lobby())
            engine.add_service(std::make_unique<LobbyDriver>(o.host, o.players, o.join.value_or(""),
                                                             o.race_level.value_or(0)));
        if (playback) restore_generator_and_clock(playback->replay().setup);
        RaceRecorder* race_recorder =
            keep_replay ? &engine.add_service(std::make_unique<RaceRecorder>(recorder, o)) : nullptr;
        if (playback) {
            // The recorded press of the button comes round again: nothing to save.
            game::principal::save_replay = [name = fs::path(o.replay).filename().string()] {
                return game::principal::ReplaySave{false, "This is the replay " + name};
            };
        } else if (race_recorder) {
            game::principal::save_replay = [race_recorder] {
                std::error_code ec;
                fs::path p = fs::absolute(replay_path_for_now(), ec);
                std::string err;
                if (!race_recorder->save(p, err)) {
                    log::error("replay not saved: " + err);
                    return game::principal::ReplaySave{false, "The replay was not saved: " + err};
                }
                log::info("replay saved to " + p.string());
                events::emit("replay_saved", {{"path", p.string()}});
                return game::principal::ReplaySave{true, "Replay saved to " + shown_path(p)};
            };
        }
        engine.load_scene(first);
        InputPlayback* played = playback ? &*playback : nullptr;
        code = o.headless ? run_headless(engine, o, played) : run_windowed(engine, o, played);
        if (auto* r = engine.service<GlRenderer>()) drawn = r->totals();
        game::principal::save_replay = nullptr;
        if (!o.record.empty() && race_recorder) {
            std::string err;
            if (race_recorder->save(o.record, err)) {
                log::info("replay written to " + o.record);
            } else {
                std::fprintf(stderr, "kelvora: --record %s: %s\n", o.record.c_str(), err.c_str());
                if (code == 0) code = 1;
            }
        }
    }
    if (o.headless || event_file)
        emit_perf(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), drawn);
    store.flush_now();  // whatever the retry back-off
    store.on_write = nullptr;
    install_settings(nullptr);
    events::enable(nullptr);
    if (event_file) std::fclose(event_file);
    log::set_console_to_stderr(false);
    log::close_file();
    return code;
}

int main_with_args(const std::vector<std::string>& args) {
    ParseResult r = parse_options(args);
    if (!r.error.empty()) {
        std::fprintf(stderr, "kelvora: %s\n", r.error.c_str());
        return 2;
    }
    return run(r.options);
}

}  // namespace kel::app
