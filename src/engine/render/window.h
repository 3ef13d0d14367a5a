#pragma once
// The game window: SDL2 with an OpenGL 3.3 core context, the SDL event pump,
// fullscreen (desktop only, never a mode switch), vsync, and screenshots.
#include <SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/render/screen.h"

namespace kel {

struct WindowOptions {
    std::string title = "Kelvora";
    int width = 1280, height = 720;
    bool fullscreen = false;
    bool vsync = true;
};

class Window : public EngineService, private screen::Backend {
public:
    // Throws std::runtime_error with SDL's message when no window or GL context can be made.
    explicit Window(const WindowOptions& options);
    ~Window() override;

    // Every SDL event of the pump goes to every listener, in the order they were added.
    using EventListener = std::function<void(const SDL_Event&)>;
    int add_event_listener(EventListener f);
    void remove_event_listener(int id);

    SDL_Window* sdl_window() const { return window_; }
    SDL_GLContext gl_context() const { return context_; }

    // Window size in pixels of its drawable (the screen's pixels) and the size
    // the 3D picture is drawn at (equal unless a resolution was set; it follows
    // resizes at the same ratio).
    int drawable_width() const { return drawable_w_; }
    int drawable_height() const { return drawable_h_; }
    int render_width() const;
    int render_height() const;
    bool has_internal_resolution() const { return render_width() != drawable_w_ || render_height() != drawable_h_; }
    bool is_fullscreen() const { return fullscreen_; }
    void toggle_fullscreen() { set_fullscreen(!fullscreen_); }

    // Writes the next finished frame to a PNG file (read from the back buffer before the swap).
    void request_screenshot(std::string path);
    // Keeps a copy of each finished frame and writes the last one to `path` when the window closes.
    void screenshot_on_close(std::string path);

    // Window coordinates (top-left origin) to screen pixels (bottom-left origin).
    Vec2 window_to_screen(Vec2 window_point) const;

    // Called just before each swap: a frame cap waits there, so that finished
    // frames show at even steps whatever each one took to make.
    void set_before_swap(std::function<void()> f) { before_swap_ = std::move(f); }

    void begin_frame(Engine& engine) override;
    void end_frame(Engine& engine) override;

    static Window* current();

private:
    void set_resolution(int width, int height, bool fullscreen) override;
    void set_fullscreen(bool on) override;
    void refresh_size();
    void write_pending_screenshots();

    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    std::vector<std::pair<int, EventListener>> listeners_;
    int next_listener_ = 1;
    int drawable_w_ = 0, drawable_h_ = 0;
    bool internal_ = false;
    float internal_sx_ = 1, internal_sy_ = 1;  // 3D picture size / drawable size
    bool fullscreen_ = false;
    std::vector<std::string> screenshot_requests_;
    std::string close_screenshot_;
    std::vector<uint8_t> last_frame_;
    int last_frame_w_ = 0, last_frame_h_ = 0;
    std::function<void()> before_swap_;
};

}  // namespace kel
