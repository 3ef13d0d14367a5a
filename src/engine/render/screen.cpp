#include "engine/render/screen.h"

#include <string>

#include "engine/core/log.h"

namespace kel::screen {
namespace {
int g_width = 1280, g_height = 720;
bool g_fullscreen = false;
Backend* g_backend = nullptr;
}  // namespace

int width() { return g_width; }
int height() { return g_height; }
bool fullscreen() { return g_fullscreen; }

void set_resolution(int w, int h, bool fs) {
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
        log::warn("screen: refused resolution " + std::to_string(w) + "x" + std::to_string(h));
        return;
    }
    if (g_backend) {
        g_backend->set_resolution(w, h, fs);
    } else {
        report_size(w, h, fs);
    }
}

void set_fullscreen(bool on) {
    if (g_backend) g_backend->set_fullscreen(on);
    else g_fullscreen = on;
}

void attach_backend(Backend* b) { g_backend = b; }

void report_size(int w, int h, bool fs) {
    if (w > 0 && h > 0) {
        g_width = w;
        g_height = h;
    }
    g_fullscreen = fs;
}

}  // namespace kel::screen
