/*
 * Gives the engine a renderer and then a GuiPass, whichever path is taken: null ones for a
 * headless run or a failed window, GL ones otherwise. The windowed path adds the Window first,
 * since the renderer is built on it, and its listener then feeds sizes and SDL events to input().
 */
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "app/backends.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/render/gl_renderer.h"
#include "engine/render/null_renderer.h"
#include "engine/render/screen.h"
#include "engine/render/window.h"
#include "engine/ui/gui_pass.h"

namespace kel::app {

void install_render(Engine& engine, const Options& o) {
    if (o.headless) {
        screen::attach_backend(nullptr);
        // No window will report a size here, so screen and input both take it from the options.
        screen::report_size(o.width, o.height, false);
        input().set_screen_size(o.width, o.height);
        engine.add_service(std::make_unique<NullRenderer>());
        engine.add_service(std::make_unique<GuiPass>(nullptr));
        if (!o.screenshot.empty()) log::warn("--screenshot needs a window; a headless run draws no picture");
        return;
    }
    WindowOptions wo;
    wo.width = o.width;
    wo.height = o.height;
    // With both flags set, windowed wins.
    wo.fullscreen = o.fullscreen && !o.windowed;
    wo.vsync = !o.no_frame_cap;  // a measurement wants every frame the machine can draw
    std::unique_ptr<Window> window;
    try {
        window = std::make_unique<Window>(wo);
    } catch (const std::exception& e) {
        // No display: say so and end the run at once instead of crashing.
        std::fprintf(stderr, "kelvora: %s (try --headless)\n", e.what());
        log::error(e.what());
        engine.add_service(std::make_unique<NullRenderer>());
        engine.add_service(std::make_unique<GuiPass>(nullptr));
        // run() tests quit_requested() right after the installers and returns 1 before any scene
        // loads.
        engine.quit();
        return;
    }
    Window& w = engine.add_service(std::move(window));
    auto sync_sizes = [&w] {
        int ww = 0, wh = 0;
        // Window units and drawable pixels can differ on a scaled display, so input gets both.
        SDL_GetWindowSize(w.sdl_window(), &ww, &wh);
        input().set_window_size(ww, wh);
        input().set_screen_size(w.drawable_width(), w.drawable_height());
    };
    sync_sizes();
    w.add_event_listener([sync_sizes](const SDL_Event& e) {
        // Sizes come first, so input handles a resize with the new ones already set.
        if (e.type == SDL_WINDOWEVENT) sync_sizes();
        input().handle_sdl_event(e);
    });
    if (!o.screenshot.empty()) w.screenshot_on_close(o.screenshot);
    auto& renderer = engine.add_service(std::make_unique<GlRenderer>(w));
    install_screen_ui(renderer);
    engine.add_service(std::make_unique<GuiPass>(&w));
}

}  // namespace kel::app
