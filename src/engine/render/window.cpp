/*
 * Opens an SDL window with an OpenGL context and ties it to the engine's frame. The constructor
 * brings up video, window and context in that order, then registers the window as the screen and
 * screenshot backend; the destructor takes these down in reverse. In each frame begin_frame()
 * drains the events and end_frame() saves pending pictures, runs the before-swap hook and swaps.
 * The size of the 3D picture is stored as a ratio to the drawable, so it follows resizes.
 */
#include "engine/render/window.h"

#include <cstdlib>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/core/log.h"
#include "engine/render/screenshot.h"
#include "engine/render/texture.h"

namespace kel {

namespace {
// Set once the constructor has a working context and cleared by the destructor, so current() may
// return null.
Window* g_window = nullptr;

// Returns tightly packed RGBA rows, bottom row first as OpenGL delivers them, which is why the
// callers pass bottom_up to write_png(). It has to run before the swap, after which the back
// buffer's contents are undefined.
std::vector<uint8_t> read_back_buffer(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // The picture is opaque whatever alpha the passes left behind.
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
}

// Passes capture calls on to the window's request queue, so the file appears at the end of a frame
// rather than during the call.
struct WindowScreenshots : screenshot::Backend {
    Window* w;
    explicit WindowScreenshots(Window* win) : w(win) {}
    void capture(const std::string& path) override { w->request_screenshot(path); }
};
}  // namespace

Window::Window(const WindowOptions& o) {
    // Mesa's drivers then take the GL calls on a thread of their own, so a software
    // rasteriser shades and bins while the frame's calls are still being made.
    // A value the user set wins; other drivers ignore it.
    setenv("mesa_glthread", "true", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        throw std::runtime_error(std::string("cannot start SDL video: ") + SDL_GetError());
    // SDL reads these attributes when the window and context are created, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (o.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ = SDL_CreateWindow(o.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               std::max(1, o.width), std::max(1, o.height), flags);
    if (!window_) {
        // The message is copied before the cleanup calls, which could change SDL's error. A
        // throwing constructor does not run the destructor, so each failure path undoes by hand
        // what was set up before it.
        std::string err = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw std::runtime_error("cannot open a window: " + err);
    }
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
        std::string err = SDL_GetError();
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw std::runtime_error("cannot create an OpenGL 3.3 context: " + err);
    }
    SDL_GL_MakeCurrent(window_, context_);
    // The version query needs a current context. It returns major * 10 + minor, so 33 stands for
    // 3.3.
    if (epoxy_gl_version() < 33) {
        SDL_GL_DeleteContext(context_);
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw std::runtime_error("OpenGL 3.3 is needed");
    }
    if (o.vsync && SDL_GL_SetSwapInterval(1) != 0) log::info("window: no vsync available");
    fullscreen_ = o.fullscreen;
    g_window = this;
    refresh_size();
    screen::attach_backend(this);
    // Static because the screenshot module is given a plain pointer to it. Its window is set again
    // here for each Window constructed, since the initialiser runs just once.
    static WindowScreenshots shots(nullptr);
    shots.w = this;
    screenshot::attach_backend(&shots);
    log::info(std::string("window: OpenGL ") + reinterpret_cast<const char*>(glGetString(GL_VERSION)) + " on " +
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
}

// The closing screenshot is written from the copy kept in memory, so no drawing or read-back is
// needed at this point.
Window::~Window() {
    if (!close_screenshot_.empty()) {
        if (last_frame_.empty()) {
            log::warn("screenshot: no frame was drawn, nothing written to " + close_screenshot_);
        } else {
            std::string err;
            if (!write_png(close_screenshot_, last_frame_w_, last_frame_h_, last_frame_.data(), true, &err))
                log::error("screenshot: " + err);
            else
                log::info("screenshot written to " + close_screenshot_);
        }
    }
    // Both backends are detached before the context and window go, so that neither module is left
    // pointing at a destroyed object.
    screenshot::attach_backend(nullptr);
    screen::attach_backend(nullptr);
    // The check leaves the pointer alone if another window has become the current one.
    if (g_window == this) g_window = nullptr;
    SDL_GL_DeleteContext(context_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

Window* Window::current() { return g_window; }

int Window::add_event_listener(EventListener f) {
    // Ids count upwards and are not reused after a removal, so an old id cannot remove a newer
    // listener.
    int id = next_listener_++;
    listeners_.emplace_back(id, std::move(f));
    return id;
}

void Window::remove_event_listener(int id) {
    std::erase_if(listeners_, [id](const auto& p) { return p.first == id; });
}

int Window::render_width() const {
    // With a 1920-wide drawable and 1280 requested, the ratio is 2/3, so a resize to 1500 gives
    // 1000. The lower bound of one keeps a tiny window from rounding to nothing.
    return internal_ ? std::max(1, int(std::lround(float(drawable_w_) * internal_sx_))) : drawable_w_;
}
int Window::render_height() const {
    return internal_ ? std::max(1, int(std::lround(float(drawable_h_) * internal_sy_))) : drawable_h_;
}

void Window::refresh_size() {
    SDL_GL_GetDrawableSize(window_, &drawable_w_, &drawable_h_);
    screen::report_size(drawable_w_, drawable_h_, fullscreen_, render_width(), render_height());
}

// The window keeps its size: only the 3D picture's changes.
void Window::set_resolution(int w, int h, bool fs) {
    // The fullscreen switch goes first because it can change the drawable size that the ratios
    // below are measured against.
    if (fs != fullscreen_) set_fullscreen(fs);
    SDL_GL_GetDrawableSize(window_, &drawable_w_, &drawable_h_);
    // Asking for exactly the drawable size turns scaling off. An empty drawable does too, which
    // avoids dividing by zero.
    internal_ = drawable_w_ > 0 && drawable_h_ > 0 && (w != drawable_w_ || h != drawable_h_);
    if (internal_) {
        internal_sx_ = float(w) / float(drawable_w_);
        internal_sy_ = float(h) / float(drawable_h_);
    }
    refresh_size();
}

void Window::set_fullscreen(bool on) {
    // On failure the flag keeps its old value, so the next toggle asks for the same mode again.
    if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        log::warn(std::string("window: fullscreen switch failed: ") + SDL_GetError());
        return;
    }
    fullscreen_ = on;
    refresh_size();
}

Vec2 Window::window_to_screen(Vec2 p) const {
    int ww = 1, wh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    // On high-density displays a window unit covers several pixels. In an 800x600 window with a
    // 1600x1200 drawable, point (100, 50) becomes (200, 1100), counted from the bottom.
    float sx = float(drawable_w_) / float(std::max(1, ww));
    float sy = float(drawable_h_) / float(std::max(1, wh));
    return {p.x * sx, float(drawable_h_) - p.y * sy};
}

void Window::begin_frame(Engine& engine) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                engine.quit();
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_RESIZED)
                    refresh_size();
                break;
            case SDL_KEYDOWN:
                // Key repeats are skipped, otherwise holding F11 would keep flipping the mode.
                if (e.key.keysym.sym == SDLK_F11 && !e.key.repeat) toggle_fullscreen();
                break;
            default:
                break;
        }
        // Listeners may add or remove listeners; walk a copy.
        auto snapshot = listeners_;
        // Because of the copy, a listener removed during this walk still gets the current event,
        // and one added gets its first event on the next turn. Listeners run after the window's
        // own handling, so they see the new size.
        for (auto& [id, f] : snapshot) f(e);
    }
}

void Window::request_screenshot(std::string path) { screenshot_requests_.push_back(std::move(path)); }

void Window::screenshot_on_close(std::string path) { close_screenshot_ = std::move(path); }

void Window::write_pending_screenshots() {
    // Reading the back buffer makes the CPU wait for the GPU, so frames that nobody wants saved
    // skip it.
    if (screenshot_requests_.empty() && close_screenshot_.empty()) return;
    int w = drawable_w_, h = drawable_h_;
    // With an empty drawable the requests stay queued until a frame has pixels.
    if (w <= 0 || h <= 0) return;
    auto px = read_back_buffer(w, h);
    for (const auto& path : screenshot_requests_) {
        std::string err;
        if (!write_png(path, w, h, px.data(), true, &err)) log::error("screenshot: " + err);
        else log::info("screenshot written to " + path);
    }
    // Failed requests are cleared as well: they are logged once and not tried again.
    screenshot_requests_.clear();
    if (!close_screenshot_.empty()) {
        // The move comes after the loop, which still needs the pixels for the requested files.
        last_frame_ = std::move(px);
        last_frame_w_ = w;
        last_frame_h_ = h;
    }
}

void Window::end_frame(Engine&) {
    // Saving comes before the hook, so a frame cap waiting there can count the time spent on
    // writing as part of the frame.
    write_pending_screenshots();
    if (before_swap_) before_swap_();
    SDL_GL_SwapWindow(window_);
}

}  // namespace kel
