#pragma once
// A race on a test scene with the real templates: the shared state set for one
// mode and level, an in-memory settings store, and frames run until a condition.
#include <functional>
#include <memory>
#include <string>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/platform/settings_store.h"
#include "game/race/autopilot.h"
#include "game/race/principal.h"
#include "game/state/shared_state.h"
#include "support/world.h"

namespace kel::test {

struct RaceRun {
    RaceRun(int mode, std::function<void(Scene&)> build, std::string name, bool autopilot = false, int level = 0) {
        game::home_static::reset_to_process_start();
        game::home_static::tipo_juego = mode;
        game::home_static::current_level = level;
        game::home_static::sound_fx = false;
        game::home_static::musica = false;
        install_settings(&store);
        input().set_screen_size(1280, 720);
        world = std::make_unique<World>(std::move(build), std::move(name));
        if (autopilot) world->engine.add_service(std::make_unique<game::Autopilot>());
    }
    ~RaceRun() {
        world.reset();
        install_settings(nullptr);
        set_time_scale(1);
        audio().set_paused(false);
    }
    Scene& scene() { return world->scene(); }
    game::principal& race() { return *scene().find("zzMain")->get<game::principal>(); }
    template <class F>
    bool run_until(F done, double seconds) {
        return world->run_until(done, seconds);
    }

    SettingsStore store;
    std::unique_ptr<World> world;
};

}  // namespace kel::test
