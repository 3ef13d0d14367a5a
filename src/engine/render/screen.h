#pragma once
// The screen the game draws to: its size in pixels and the internal render
// resolution. Works the same with a window and headless.
#include "engine/math/math.h"

namespace kel {

// A rectangle; for screen rectangles in pixels the origin is the bottom left.
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    constexpr Rect() = default;
    constexpr Rect(float x_, float y_, float w_, float h_) : x(x_), y(y_), width(w_), height(h_) {}
    bool contains(Vec2 p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    float x_max() const { return x + width; }
    float y_max() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

namespace screen {

// Size of the screen in pixels: the window's drawable. Screen texts and
// images, the immediate GUI, touches and the mouse all use these pixels.
int width();
int height();
inline float aspect() { return height() > 0 ? float(width()) / float(height()) : 1.0f; }
bool fullscreen();

// Size the 3D picture is drawn at before it is scaled up to the screen; the
// screen's size unless a resolution was set.
int render_width();
int render_height();

// Sets the 3D picture's size (and the window's fullscreen state); never the
// monitor's mode or the window's size. A resize of the window keeps the ratio of
// picture to screen. The screen's own size is set back by asking for it. A
// non-positive size is refused with a log line.
void set_resolution(int width, int height, bool fullscreen);
void set_fullscreen(bool on);

// Backends report what they have; the window keeps these current.
struct Backend {
    virtual ~Backend() = default;
    virtual void set_resolution(int width, int height, bool fullscreen) = 0;
    virtual void set_fullscreen(bool on) = 0;
};
void attach_backend(Backend* b);  // null: headless
// The screen's size; the 3D picture's, when it differs (0: the same).
void report_size(int width, int height, bool fullscreen, int render_width = 0, int render_height = 0);

}  // namespace screen
}  // namespace kel
