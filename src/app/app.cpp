#include "app/app.h"

#include "app/backends.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "content/content.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/platform/paths.h"
#include "engine/platform/settings_store.h"

namespace kel::app {
namespace fs = std::filesystem;

namespace {

constexpr double kHeadlessFrame = 1.0 / 60.0;

void open_log() {
    std::error_code ec;
    fs::path dir = paths::state_dir();
    fs::create_directories(dir, ec);
    if (!ec) log::open_file((dir / "kelvora.log").string());
}

int run_headless(Engine& engine, const Options& o) {
    // Virtual real time: every run with the same seed and input repeats exactly.
    while (!engine.quit_requested()) {
        if (o.seconds >= 0 && clock().real_time + 1e-9 >= o.seconds) break;
        engine.frame(kHeadlessFrame);
        if (settings().dirty()) settings().flush();
    }
    return 0;
}

int run_windowed(Engine& engine, const Options& o) {
    using steady = std::chrono::steady_clock;
    auto last = steady::now();
    const auto began = last;
    while (!engine.quit_requested()) {
        auto now = steady::now();
        double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        if (o.seconds >= 0 && std::chrono::duration<double>(now - began).count() >= o.seconds) break;
        engine.frame(dt);
        if (settings().dirty()) settings().flush();
        if (engine.target_frame_rate > 0) {
            auto next = now + std::chrono::duration_cast<steady::duration>(
                                  std::chrono::duration<double>(1.0 / engine.target_frame_rate));
            std::this_thread::sleep_until(next);
        }
    }
    return 0;
}

}  // namespace

int run(const Options& o) {
    if (o.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (!o.data_dir.empty()) paths::set_data_dir(o.data_dir);
    open_log();
    std::error_code ec;
    fs::create_directories(paths::data_dir(), ec);
    if (ec) log::warn("cannot create data directory " + paths::data_dir().string() + ": " + ec.message());
    SettingsStore store(ec ? fs::path() : paths::data_dir() / "settings.json");
    install_settings(&store);

    random::seed(o.seed ? *o.seed : std::random_device{}());
    content::register_all();

    std::string first = o.scene.empty() ? kBootScene : o.scene;
    if (!SceneRegistry::has(first)) {
        std::string names;
        for (const auto& n : SceneRegistry::names()) names += " " + n;
        std::fprintf(stderr, "kelvora: no scene named '%s'; scenes:%s\n", first.c_str(), names.c_str());
        install_settings(nullptr);
        return 2;
    }

    int code = 0;
    {
        Engine engine;
        install_backends(engine, o);
        engine.load_scene(first);
        code = o.headless ? run_headless(engine, o) : run_windowed(engine, o);
    }
    store.flush();
    install_settings(nullptr);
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
