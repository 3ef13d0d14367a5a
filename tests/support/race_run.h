#pragma once
// A race on a test scene with the real templates: the shared state set for one
// mode and level, an in-memory settings store, frames run until a condition, and
// taps and key presses as a player makes them.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/platform/settings_store.h"
#include "engine/ui/screen_ui.h"
#include "game/frontend/buttons.h"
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
    // A finger on the centre of an on-screen button, lifted a frame later.
    void tap(Object& element) {
        ScreenImage* img = element.get<game::botones>()->fireButton.get();
        ASSERT_TRUE(img->object().active()) << element.name << " is not showing";
        Rect r = img->screen_rect();
        int finger = input().inject_touch_down({r.x + r.width / 2, r.y + r.height / 2});
        world->frame();
        input().inject_touch_up(finger);
        world->frame();
    }
    // A key pressed and let go a frame later.
    void press(const char* key) {
        input().inject_key_down(key);
        world->frame();
        input().inject_key_up(key);
        world->frame();
    }

    SettingsStore store;
    std::unique_ptr<World> world;
};

}  // namespace kel::test
