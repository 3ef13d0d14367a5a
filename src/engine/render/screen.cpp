/*
 * Keeps the screen's size, the 3D picture's size and the fullscreen flag in file-level state. With
 * a backend attached, requests are passed to it and the stored values wait for report_size().
 * Headless, a request is stored at once.
 */
#include "engine/render/screen.h"

#include <string>

#include "engine/core/log.h"

namespace kel::screen {
namespace {
int g_width = 1280, g_height = 720;
int g_render_w = 0, g_render_h = 0;  // 0: the screen's size
bool g_fullscreen = false;
Backend* g_backend = nullptr;
}  // namespace

int width() { return g_width; }
int height() { return g_height; }
bool fullscreen() { return g_fullscreen; }
int render_width() { return g_render_w > 0 ? g_render_w : g_width; }
int render_height() { return g_render_h > 0 ? g_render_h : g_height; }

void set_resolution(int w, int h, bool fs) {
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
        log::warn("screen: refused resolution " + std::to_string(w) + "x" + std::to_string(h));
        return;
    }
    if (g_backend) {
        g_backend->set_resolution(w, h, fs);
    } else {
        // The screen keeps its size: asking for 640x360 on a 1280x720 screen changes only the
        // picture.
        report_size(g_width, g_height, fs, w, h);
    }
}

void set_fullscreen(bool on) {
    if (g_backend) g_backend->set_fullscreen(on);
    else g_fullscreen = on;
}

void attach_backend(Backend* b) { g_backend = b; }

void report_size(int w, int h, bool fs, int render_w, int render_h) {
    if (w > 0 && h > 0) {
        g_width = w;
        g_height = h;
    }
    // Compared after the screen's size is updated. Storing 0 lets the picture follow later changes
    // of that size.
    bool same = render_w <= 0 || render_h <= 0 || (render_w == g_width && render_h == g_height);
    g_render_w = same ? 0 : render_w;
    g_render_h = same ? 0 : render_h;
    g_fullscreen = fs;
}

}  // namespace kel::screen
