/*
 * Moves the state a race starts from into a JSON setup and back. When recording, RaceRecorder
 * takes a snapshot before each scene is built and, if the scene proves to be a race, joins it with
 * the run's options and starts the input recorder. When replaying, apply_setup_options comes
 * before the window is made, restore_setup checks the rest and fills the shared game state, and
 * restore_generator_and_clock follows right before the load. The key names must agree between
 * take_setup, shaped and the restoring functions.
 */
#include "app/race_recording.h"

#include <chrono>
#include <ctime>
#include <sstream>
#include <system_error>

#include "engine/core/clock.h"
#include "engine/core/random.h"
#include "engine/core/scene.h"
#include "engine/platform/paths.h"
#include "game/race/principal.h"
#include "game/state/shared_state.h"

namespace kel::app {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using h = game::home_static;

json color_json(Color c) { return json::array({c.r, c.g, c.b, c.a}); }

// The fields a replay's setup must hold, and of which kind.
bool shaped(const json& s) {
    // The key is looked for before it is read, because operator[] on a const json must not be
    // given a missing key. The long test below keeps the same order.
    auto num = [&](const json& o, const char* k) { return o.contains(k) && o[k].is_number(); };
    auto boolean = [&](const json& o, const char* k) { return o.contains(k) && o[k].is_boolean(); };
    if (!s.is_object() || !s.contains("scene") || !s["scene"].is_string() || !s.contains("rng") ||
        !s["rng"].is_string() || !s.contains("clock") || !s["clock"].is_object() || !s.contains("home") ||
        !s["home"].is_object())
        return false;
    const json& c = s["clock"];
    for (const char* k : {"game_time", "real_time", "delta", "real_delta", "time_scale", "fixed_step", "fixed_time",
                          "frame", "physics_steps"})
        if (!num(c, k)) return false;
    const json& g = s["home"];
    for (const char* k : {"unidades", "auto_rotate", "sombras", "force_sombras", "musica", "sound_fx", "denoche"})
        if (!boolean(g, k)) return false;
    for (const char* k : {"tipo_juego", "current_level", "current_carro", "numjugadores", "total_checks"})
        if (!g.contains(k) || !g[k].is_number_integer()) return false;
    if (!g.contains("name") || !g["name"].is_string()) return false;
    if (!g.contains("color") || !g["color"].is_array() || g["color"].size() != 4) return false;
    for (const json& v : g["color"])
        if (!v.is_number()) return false;
    return true;
}

}  // namespace

json take_setup() {
    std::ostringstream rng;
    // The stream operator writes the generator's whole state as text, so a replay carries on at
    // the same point of the sequence, which the seed alone would not tell.
    rng << random::generator();
    const Clock& c = clock();
    return {{"rng", rng.str()},
            {"clock",
             {{"game_time", c.game_time},
              {"real_time", c.real_time},
              {"delta", c.delta},
              {"real_delta", c.real_delta},
              {"time_scale", c.time_scale},
              {"fixed_step", c.fixed_step},
              {"fixed_time", c.fixed_time},
              {"frame", c.frame},
              {"physics_steps", c.physics_steps}}},
            {"home",
             {{"unidades", h::unidades},
              {"auto_rotate", h::auto_rotate},
              {"sombras", h::sombras},
              {"force_sombras", h::force_sombras},
              {"musica", h::musica},
              {"sound_fx", h::sound_fx},
              {"denoche", h::denoche},
              {"tipo_juego", h::tipo_juego},
              {"name", h::stringToEdit},
              {"current_level", h::current_level},
              {"current_carro", h::current_carro},
              {"color", color_json(h::current_color)},
              {"numjugadores", h::numjugadores},
              {"total_checks", game::principal_static::total_checks}}}};
}

bool apply_setup_options(const json& s, Options& o, std::string& error) {
    // Another release may drive differently: its replay would not come out the same.
    const std::string recorded_by = s.contains("game") && s["game"].is_string() ? s["game"].get<std::string>() : "";
    // A missing or non-text release leaves recorded_by empty, so it fails here too and is reported
    // as unknown.
    if (recorded_by != KEL_GAME_VERSION) {
        error = "recorded by Kelvora " + (recorded_by.empty() ? std::string("of an unknown release") : recorded_by) +
                "; this is Kelvora " KEL_GAME_VERSION ", whose races may come out differently";
        return false;
    }
    auto int_in = [&](const char* k, int lo, int hi, int& out) {
        if (!s.contains(k) || !s[k].is_number_integer()) return false;
        // Read as 64 bits so that the range is tested before narrowing: 4294967360 would become 64
        // as a 32-bit int and pass, but here it is over the limit.
        int64_t v = s[k].get<int64_t>();
        if (v < lo || v > hi) return false;
        out = int(v);
        return true;
    };
    if (!int_in("width", 64, 16384, o.width) || !int_in("height", 64, 16384, o.height) || !s.contains("tilt_keys") ||
        !s["tilt_keys"].is_boolean()) {
        error = "damaged header (no window size or tilt setting)";
        return false;
    }
    o.tilt_keys = s["tilt_keys"].get<bool>();
    // Police and seed are written only when the recorded run had them, so a missing one is no
    // error and leaves the option alone.
    if (s.contains("police") && s["police"].is_number() && s["police"].get<double>() >= 0)
        o.police = s["police"].get<double>();
    if (s.contains("seed") && s["seed"].is_number_unsigned()) o.seed = s["seed"].get<uint64_t>();
    return true;
}

// All the checks come before the first write to the shared state, so a refused file leaves the
// game state and the options as they were.
std::string restore_setup(const json& s, Options& o, std::string& error) {
    if (!shaped(s)) {
        error = "damaged header (no race setup)";
        return {};
    }
    // Whether this build has the scene is told once the scenes are registered.
    const std::string scene = s["scene"].get<std::string>();
    if (scene.empty()) {
        error = "damaged header (no scene)";
        return {};
    }
    const json& g = s["home"];
    const int mode = g["tipo_juego"].get<int>(), level = g["current_level"].get<int>();
    // The modes end at 2 because a LAN race, mode 3 of --race, is not recorded.
    if (mode < 0 || mode > 2 || level < 0 || level >= game::kLevelCount) {
        error = "damaged header (mode " + std::to_string(mode) + ", level " + std::to_string(level) + ")";
        return {};
    }
    std::istringstream rng(s["rng"].get<std::string>());
    // The state is read into a spare generator first, so damaged text is found without touching
    // the game's own.
    std::mt19937_64 gen;
    rng >> gen;
    if (!rng) {
        error = "damaged header (the random generator's state)";
        return {};
    }

    h::unidades = g["unidades"];
    h::auto_rotate = g["auto_rotate"];
    h::sombras = g["sombras"];
    h::force_sombras = g["force_sombras"];
    h::musica = g["musica"];
    h::sound_fx = g["sound_fx"];
    h::denoche = g["denoche"];
    h::tipo_juego = mode;
    h::stringToEdit = g["name"].get<std::string>();
    h::current_level = level;
    h::current_carro = g["current_carro"];
    const json& col = g["color"];
    h::current_color = Color(col[0].get<float>(), col[1].get<float>(), col[2].get<float>(), col[3].get<float>());
    h::numjugadores = g["numjugadores"];
    game::principal_static::total_checks = g["total_checks"];
    o.race_mode = mode;
    o.race_level = level;
    o.night = h::denoche;
    return scene;
}

// Checks nothing itself, so it needs a setup that restore_setup has accepted. Numbers drawn
// between this call and the load would move the generator on and change the race.
void restore_generator_and_clock(const json& s) {
    std::istringstream rng(s["rng"].get<std::string>());
    rng >> random::generator();
    const json& c = s["clock"];
    Clock& k = clock();
    k.game_time = c["game_time"];
    k.real_time = c["real_time"];
    k.delta = c["delta"];
    k.real_delta = c["real_delta"];
    k.time_scale = c["time_scale"];
    k.fixed_step = c["fixed_step"];
    k.fixed_time = c["fixed_time"];
    k.frame = c["frame"];
    k.physics_steps = c["physics_steps"];
}

// The snapshot taken here serves the first scene, which has no scene_unloading before it; later
// scenes get theirs from there.
RaceRecorder::RaceRecorder(InputRecorder& recorder, const Options& o) : recorder_(recorder), pending_(take_setup()) {
    options_ = {{"game", KEL_GAME_VERSION}, {"width", o.width}, {"height", o.height}, {"tilt_keys", o.tilt_keys},
                {"headless", o.headless}};
    if (o.police) options_["police"] = *o.police;
    if (o.seed) options_["seed"] = *o.seed;
}

void RaceRecorder::scene_loaded(Engine&, Scene& scene) {
    // A race is recorded from its scene's first frame; a network race is not (the
    // others' cars come from the network), nor anything after the race scene.
    if (game::principal::of(scene) && game::home_static::tipo_juego != game::mode::network) {
        // By now building the scene may have used random numbers, so the earlier snapshot is used
        // and not a new one.
        setup_ = pending_;
        // Puts the run's options beside rng, clock and home at the top level, where
        // apply_setup_options looks for them.
        setup_.update(options_);
        setup_["scene"] = scene.name();
        const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        char when[32] = {};
        std::tm tm{};
        gmtime_r(&now, &tm);
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
        setup_["recorded"] = when;
        recorder_.start();
    } else {
        // setup_ is left alone, so the last race's setup stays in place for has_race and file.
        recorder_.stop();
    }
}

std::vector<uint8_t> RaceRecorder::file() const { return replay::encode(setup_, recorder_.body()); }

// A bare file name has no parent to create. The error code keeps create_directories from throwing;
// success or failure is what replay::write returns.
bool RaceRecorder::save(const fs::path& path, std::string& error) const {
    if (!has_race()) {
        error = "no race was driven";
        return false;
    }
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    return replay::write(path, file(), error);
}

fs::path replay_path_for_now() {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char name[64] = {};
    std::strftime(name, sizeof name, "race-%Y-%m-%d-%H%M%S", &tm);
    fs::path dir = paths::data_dir() / "replays";
    fs::path p = dir / (std::string(name) + replay::kExtension);
    // Two saves within a second keep both.
    std::error_code ec;
    // The first name has no number, the next ones end in -2, -3 and so on. If exists fails it
    // returns false, which ends the loop. The name is only chosen here, not reserved, and its
    // folder is made by save.
    for (int n = 2; fs::exists(p, ec); ++n) p = dir / (std::string(name) + "-" + std::to_string(n) + replay::kExtension);
    return p;
}

}  // namespace kel::app
