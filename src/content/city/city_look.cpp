/*
 * Paints the city's textures pixel by pixel from hashed noise and builds the table of materials
 * that the scene dressing picks from. Noise helpers feed small painter functions, and paint()
 * wraps each of these in a deferred texture, so the pixels are computed at upload rather than at
 * creation. textures() keeps one shared set for the process, with a day and a night version of
 * every facade. make_city_look() then creates fresh materials on top of that set and chooses
 * shaders, colours and facade versions by the night flag. Facade indices must agree between
 * kStyles, kFacadeStyles and the m_facade_first slots.
 */
#include "content/city/city_look.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

namespace kel::content::city {

namespace {

// Deterministic per-pixel noise, so every run paints the same city.
float hash01(uint32_t x, uint32_t y, uint32_t seed) {
    // Unsigned arithmetic wraps on overflow, which the mixing relies on; with signed integers
    // these products would be undefined behaviour.
    uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // The low 24 bits fit a float exactly, so the result covers 0 up to but not including 1, and a
    // share of 0 in a test like r < share selects nothing.
    return float(h & 0xffffffu) / float(0x1000000);
}

// Smooth value noise with wrap-around at `period` cells.
float value_noise(float x, float y, int period, uint32_t seed) {
    // floor, not a plain cast, so that -0.25 falls in cell -1 with fraction 0.75 instead of in
    // cell 0 with a negative fraction.
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    float fx = x - float(x0), fy = y - float(y0);
    auto at = [&](int i, int j) {
        // The second modulo brings negative cells into range: with period 16, cell -1 gives -1,
        // then 15. Cell 16 becomes 0, so the last cell blends into the first. A period of 0 would
        // divide by zero.
        return hash01(uint32_t(((i % period) + period) % period), uint32_t(((j % period) + period) % period), seed);
    };
    // The weights flatten out at both ends of a cell, which hides the grid lines that straight
    // blending would show. A fraction of 0.25 becomes 0.156, while 0.5 stays 0.5.
    float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    float a = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * sx;
    float b = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * sx;
    return a + (b - a) * sy;
}

// Alpha is kept. Channels may go above 1 here, because paint() clamps them before storing.
Color scale(Color c, float k) { return Color(c.r * k, c.g * k, c.b * k, c.a); }
Color mix(Color a, Color b, float t) { return lerp(a, b, t); }

using Painter = std::function<Color(int x, int y)>;

// The pixels are painted when a renderer first uploads the texture; a run that
// draws nothing never paints them.
std::shared_ptr<Texture> paint(int w, int h, const char* name, Painter f) {
    // The painter is moved into the callback, which may run long after paint() has returned. A
    // painter must therefore own what it captures or refer only to data that outlives the texture.
    auto t = Texture::deferred(w, h, [w, h, f = std::move(f)](std::vector<uint8_t>& px) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Color c = f(x, y);
                // Rows are stored one after another from y = 0, four bytes to a pixel in red,
                // green, blue, alpha order.
                uint8_t* p = &px[size_t(y * w + x) * 4];
                // Clamping comes first because converting an out-of-range float to a byte is
                // undefined. Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1
                // gives 255.5, cut to 255.
                p[0] = uint8_t(std::clamp(c.r, 0.0f, 1.0f) * 255 + 0.5f);
                p[1] = uint8_t(std::clamp(c.g, 0.0f, 1.0f) * 255 + 0.5f);
                p[2] = uint8_t(std::clamp(c.b, 0.0f, 1.0f) * 255 + 0.5f);
                p[3] = uint8_t(std::clamp(c.a, 0.0f, 1.0f) * 255 + 0.5f);
            }
    });
    t->name = name;
    return t;
}

// Fine grain plus blotches: asphalt, concrete, gravel.
float grain(int x, int y, int size, uint32_t seed) {
    // The weights add up to 1, so the result stays between 0 and 1. Blotches are 8 pixels wide and
    // wrap after size / 8 cells, 16 for a 128-pixel texture, so size has to be the texture's
    // width, a multiple of 8 and at least 8.
    return 0.55f * hash01(uint32_t(x), uint32_t(y), seed) + 0.45f * value_noise(float(x) / 8, float(y) / 8, size / 8, seed + 1);
}

struct FacadeStyle {
    Color wall, window_day, frame;
    float win_w, win_h, win_y;  // window size and sill height as fractions of a cell
    float lit;                  // share of windows lit at night
    int pattern;                // 0 plain, 1 bricks, 2 ribbed, 3 curtain wall
};

// The order must follow kFacadeStyles, since facade_style() returns an index used for both. In the
// first row the window spans 0.25 to 0.25 + 0.55 = 0.8 of the cell's height.
const FacadeStyle kStyles[6] = {
    {Color(0.86f, 0.78f, 0.62f), Color(0.16f, 0.22f, 0.28f), Color(0.35f, 0.45f, 0.3f), 0.42f, 0.55f, 0.25f, 0.45f, 0},
    {Color(0.58f, 0.29f, 0.21f), Color(0.14f, 0.19f, 0.25f), Color(0.92f, 0.9f, 0.86f), 0.46f, 0.56f, 0.24f, 0.42f, 1},
    {Color(0.5f, 0.55f, 0.57f), Color(0.2f, 0.26f, 0.3f), Color(0.3f, 0.32f, 0.34f), 0.86f, 0.18f, 0.68f, 0.18f, 2},
    {Color(0.66f, 0.66f, 0.63f), Color(0.15f, 0.2f, 0.26f), Color(0.45f, 0.45f, 0.44f), 0.7f, 0.5f, 0.3f, 0.4f, 0},
    {Color(0.36f, 0.38f, 0.42f), Color(0.22f, 0.33f, 0.45f), Color(0.25f, 0.26f, 0.3f), 0.8f, 0.66f, 0.18f, 0.5f, 0},
    {Color(0.3f, 0.44f, 0.52f), Color(0.3f, 0.48f, 0.6f), Color(0.62f, 0.66f, 0.7f), 0.94f, 0.86f, 0.07f, 0.55f, 3},
};

std::shared_ptr<Texture> facade_texture(int style, bool night) {
    const FacadeStyle& st = kStyles[style];
    // 32 pixels a cell times 8 cells makes a 256-pixel square. The pixel sizes of bricks, ribs and
    // frames below are tied to this cell size.
    constexpr int kCell = 32, kSize = kCell * kFacadeCells;
    // Which windows burn at night, and in what light.
    std::array<Color, kFacadeCells * kFacadeCells> glow{};
    for (int j = 0; j < kFacadeCells; ++j)
        for (int i = 0; i < kFacadeCells; ++i) {
            // Two seeds keep the choices independent: r decides whether a window is lit, k the
            // tint of its light. About 60% of lit windows come out warm, 25% pale and 15% bluish.
            float r = hash01(uint32_t(i), uint32_t(j), 91u + uint32_t(style));
            float k = hash01(uint32_t(i), uint32_t(j), 191u + uint32_t(style));
            Color c = Color(0.03f, 0.035f, 0.05f);
            if (r < st.lit) c = k < 0.6f ? Color(1, 0.8f, 0.48f) : k < 0.85f ? Color(1, 0.93f, 0.78f) : Color(0.62f, 0.8f, 1);
            glow[size_t(j * kFacadeCells + i)] = c;
        }
    // glow is copied because this function's local array is gone by the time the pixels are
    // painted. st can stay a reference because kStyles lives as long as the program.
    return paint(kSize, kSize, night ? "facade night" : "facade day", [glow, &st, night, style](int x, int y) {
        int ci = x / kCell, cj = y / kCell;
        // The half pixel samples pixel centres, so u runs from 0.016 to 0.984 and the window comes
        // out symmetric about 0.5.
        float u = float(x % kCell + 0.5f) / kCell, v = float(y % kCell + 0.5f) / kCell;
        float n = hash01(uint32_t(x), uint32_t(y), 7u + uint32_t(style));
        Color wall = scale(st.wall, 0.92f + 0.12f * n);
        if (st.pattern == 1) {  // brick courses with light mortar
            // Bricks are 8 by 4 pixels, and odd courses shift by half a brick. Dividing (x + off)
            // by 8 gives all pixels of one brick the same hash, hence one shade per brick.
            int row = y / 4, off = (row % 2) * 4;
            bool mortar = y % 4 == 0 || (x + off) % 8 == 0;
            wall = mortar ? Color(0.7f, 0.66f, 0.6f) : scale(st.wall, 0.85f + 0.3f * hash01(uint32_t((x + off) / 8), uint32_t(row), 3));
        } else if (st.pattern == 2) {  // ribbed cladding
            wall = scale(wall, (x % 4 < 2) ? 1.0f : 0.86f);
        }
        // Floor band between storeys.
        if (y % kCell < 2) wall = scale(wall, 0.8f);
        float x0 = 0.5f - st.win_w * 0.5f, x1 = 0.5f + st.win_w * 0.5f;
        float y0 = st.win_y, y1 = st.win_y + st.win_h;
        bool in_win = u > x0 && u < x1 && v > y0 && v < y1;
        float fw = 1.5f / kCell;  // frame width
        // A ring 1.5 pixels wide around the window; excluding in_win keeps it from covering the
        // glass.
        bool frame = !in_win && u > x0 - fw && u < x1 + fw && v > y0 - fw && v < y1 + fw;
        // A curtain wall has no masonry, so whatever is not glass becomes frame.
        if (st.pattern == 3 && !in_win) frame = true;
        Color c = wall;
        if (frame) c = st.frame;
        if (in_win) {
            if (night) {
                Color g = glow[size_t(cj * kFacadeCells + ci)];
                // Curtains and mullions break the lit panes up a little.
                bool mullion = std::abs(u - 0.5f) < 0.6f / kCell && st.win_w > 0.6f;
                c = mullion ? scale(g, 0.35f) : scale(g, 0.85f + 0.15f * v);
            } else {
                // Sky reflected towards the top of the pane.
                float refl = (v - y0) / std::max(0.01f, y1 - y0);
                // Squaring keeps the reflection low in the pane's lower half: the sky's share is
                // 0.15 at the sill, about 0.26 halfway up and 0.6 at the top.
                c = mix(st.window_day, Color(0.55f, 0.68f, 0.8f), 0.15f + 0.45f * refl * refl);
                if (std::abs(u - 0.5f) < 0.6f / kCell && st.win_w > 0.6f) c = st.frame;
            }
        } else if (night) {
            // Frames are darkened along with the walls, since this branch takes everything outside
            // the glass. The added blue keeps the dark parts from going flat black.
            c = scale(c, 0.13f);
            c.b += 0.02f;
        }
        return c;
    });
}

struct Textures {
    std::shared_ptr<Texture> asphalt, pavement, plaza, grass, courtyard, quay, stone, planks, wood, roof, tiles,
        concrete, seabed, water, land, bark, leaves;
    std::shared_ptr<Texture> facade_day[6], facade_night[6];
};

// The static is filled on the first call and reused afterwards. This stays cheap because the
// textures are deferred; only the facades' window lights are worked out here.
const Textures& textures() {
    static const Textures t = [] {
        Textures x;
        x.asphalt = paint(128, 128, "asphalt", [](int i, int j) {
            float g = grain(i, j, 128, 11);
            float v = 0.2f + 0.1f * g;
            return Color(v, v, v * 1.04f);
        });
        x.pavement = paint(64, 64, "pavement", [](int i, int j) {
            bool joint = i % 16 == 0 || j % 16 == 0;
            // The first hash takes the slab's index and shades whole slabs; the second takes the
            // pixel and adds fine grain.
            float g = 0.9f + 0.1f * hash01(uint32_t(i / 16), uint32_t(j / 16), 5) + 0.05f * hash01(uint32_t(i), uint32_t(j), 6);
            Color c = scale(Color(0.66f, 0.64f, 0.6f), g);
            return joint ? scale(c, 0.7f) : c;
        });
        x.plaza = paint(64, 64, "plaza", [](int i, int j) {
            bool joint = i % 32 == 0 || j % 32 == 0;
            // Two 32-pixel tiles fit each way, an even number, so the checkerboard carries on
            // correctly when the texture repeats.
            bool dark = ((i / 32) + (j / 32)) % 2 == 0;
            Color c = dark ? Color(0.62f, 0.56f, 0.5f) : Color(0.78f, 0.74f, 0.68f);
            c = scale(c, 0.94f + 0.08f * hash01(uint32_t(i), uint32_t(j), 8));
            return joint ? scale(c, 0.75f) : c;
        });
        x.grass = paint(64, 64, "grass", [](int i, int j) {
            float g = grain(i, j, 64, 21);
            return Color(0.22f + 0.1f * g, 0.4f + 0.16f * g, 0.16f + 0.06f * g);
        });
        x.courtyard = paint(64, 64, "courtyard", [](int i, int j) {
            float g = grain(i, j, 64, 31);
            return Color(0.5f + 0.12f * g, 0.49f + 0.12f * g, 0.46f + 0.1f * g);
        });
        x.quay = paint(64, 64, "quay", [](int i, int j) {
            bool joint = i % 32 == 0 || j % 16 == 0;
            float g = grain(i, j, 64, 41);
            Color c(0.58f + 0.1f * g, 0.55f + 0.1f * g, 0.5f + 0.08f * g);
            return joint ? scale(c, 0.72f) : c;
        });
        x.stone = paint(64, 64, "stone blocks", [](int i, int j) {
            int row = j / 16, off = (row % 2) * 16;
            bool joint = j % 16 == 0 || (i + off) % 32 == 0;
            float g = 0.85f + 0.2f * hash01(uint32_t((i + off) / 32), uint32_t(row), 9) + 0.06f * hash01(uint32_t(i), uint32_t(j), 10);
            Color c = scale(Color(0.6f, 0.57f, 0.5f), g);
            return joint ? scale(c, 0.6f) : c;
        });
        x.planks = paint(64, 64, "planks", [](int i, int j) {
            int plank = i / 8;
            // End joints are staggered by 13 pixels a plank: plank 1 has its joint at j = 51,
            // plank 2 at j = 38.
            bool gap = i % 8 == 0 || (j + plank * 13) % 64 == 0;
            // Noise cells are 2 pixels across and 16 along, which stretches the grain down the
            // length of the plank.
            float g = 0.8f + 0.25f * hash01(uint32_t(plank), 0, 12) + 0.1f * value_noise(float(i) / 2, float(j) / 16, 32, 13);
            Color c = scale(Color(0.5f, 0.38f, 0.26f), g);
            return gap ? Color(0.12f, 0.1f, 0.08f) : c;
        });
        x.wood = paint(32, 32, "wood", [](int i, int j) {
            float g = 0.8f + 0.3f * value_noise(float(i) / 2, float(j) / 8, 16, 14);
            return scale(Color(0.32f, 0.24f, 0.17f), g);
        });
        x.roof = paint(64, 64, "roof", [](int i, int j) {
            float g = grain(i, j, 64, 51);
            return Color(0.3f + 0.12f * g, 0.3f + 0.12f * g, 0.32f + 0.12f * g);
        });
        x.tiles = paint(64, 64, "tunnel tiles", [](int i, int j) {
            bool joint = i % 8 == 0 || j % 8 == 0;
            float band = (j >= 40 && j < 48) ? 1.0f : 0.0f;  // a coloured stripe along the wall
            Color c = mix(Color(0.82f, 0.82f, 0.78f), Color(0.2f, 0.45f, 0.7f), band);
            c = scale(c, 0.94f + 0.06f * hash01(uint32_t(i / 8), uint32_t(j / 8), 15));
            return joint ? scale(c, 0.6f) : c;
        });
        x.concrete = paint(64, 64, "concrete", [](int i, int j) {
            float g = grain(i, j, 64, 61);
            // The texture is 64 pixels wide, so this draws a single joint per repeat.
            bool joint = i % 64 == 0;
            Color c(0.6f + 0.1f * g, 0.6f + 0.1f * g, 0.58f + 0.1f * g);
            return joint ? scale(c, 0.8f) : c;
        });
        x.seabed = paint(64, 64, "seabed", [](int i, int j) {
            float g = grain(i, j, 64, 71);
            return Color(0.16f + 0.08f * g, 0.2f + 0.08f * g, 0.18f + 0.06f * g);
        });
        x.water = paint(128, 128, "water", [](int i, int j) {
            float w = value_noise(float(i) / 8, float(j) / 4, 16, 81) * 0.6f + value_noise(float(i) / 3, float(j) / 6, 43, 82) * 0.4f;
            // Only the noise peaks turn into crests: w up to 0.55 gives 0, 0.75 gives 0.5 squared,
            // or 0.25, and 0.95 or more gives 1.
            float crest = std::pow(std::clamp((w - 0.55f) * 2.5f, 0.0f, 1.0f), 2.0f);
            // Kept close to white, as the blue-green comes from the colour of the water material.
            return mix(Color(0.75f, 0.85f, 0.9f), Color(1, 1, 1), crest * 0.6f);
        });
        x.land = paint(64, 64, "land", [](int i, int j) {
            float g = grain(i, j, 64, 91);
            return Color(0.36f + 0.1f * g, 0.4f + 0.12f * g, 0.26f + 0.06f * g);
        });
        x.bark = paint(16, 16, "bark", [](int i, int j) {
            float g = 0.7f + 0.3f * hash01(uint32_t(i / 2), uint32_t(j), 17);
            return scale(Color(0.33f, 0.24f, 0.16f), g);
        });
        x.leaves = paint(32, 32, "leaves", [](int i, int j) {
            float g = grain(i, j, 32, 18);
            return Color(0.16f + 0.14f * g, 0.34f + 0.2f * g, 0.12f + 0.06f * g);
        });
        // Both versions are created whatever the time of day, but a version that is never uploaded
        // is never painted.
        for (int s = 0; s < 6; ++s) {
            x.facade_day[s] = facade_texture(s, false);
            x.facade_night[s] = facade_texture(s, true);
        }
        return x;
    }();
    return t;
}

std::shared_ptr<Material> lit(const char* name, Color c, const std::shared_ptr<Texture>& tex = nullptr) {
    auto m = Material::create("Standard", c, name);
    if (tex) m->set_main_texture(tex);
    return m;
}

std::shared_ptr<Material> additive(const char* name, Color tint) {
    auto m = Material::create("Particles/Additive", name);
    m->set_color("_TintColor", tint);
    m->set_main_texture(Texture::soft_dot());
    return m;
}

}  // namespace

int facade_style(const std::string& style) {
    for (int i = 0; i < 6; ++i)
        if (style == kFacadeStyles[i]) return i;
    // 3 is the position of "concrete" in kFacadeStyles and has to change if that list is
    // reordered. The comparison is exact, so "Brick" with a capital also ends up here.
    return 3;
}

CityLook make_city_look(bool night) {
    const Textures& t = textures();
    CityLook k;
    k.night = night;
    auto& m = k.city;
    // resize() leaves empty pointers, so every CityMat value needs an assignment below; a new
    // entry without one would hand a null material to its users.
    m.resize(m_count);
    m[m_asphalt] = lit("asphalt", Color(1, 1, 1), t.asphalt);
    m[m_marking] = lit("road marking", Color(0.92f, 0.92f, 0.88f));
    m[m_marking_yellow] = lit("road marking yellow", Color(0.95f, 0.75f, 0.15f));
    m[m_pavement] = lit("pavement", Color(1, 1, 1), t.pavement);
    m[m_kerb] = lit("kerb", Color(0.72f, 0.71f, 0.68f), t.concrete);
    m[m_plaza] = lit("plaza", Color(1, 1, 1), t.plaza);
    m[m_grass] = lit("grass", Color(1, 1, 1), t.grass);
    m[m_courtyard] = lit("courtyard", Color(1, 1, 1), t.courtyard);
    m[m_quay] = lit("quay", Color(1, 1, 1), t.quay);
    m[m_quay_wall] = lit("quay wall", Color(0.85f, 0.85f, 0.85f), t.stone);
    m[m_pier_deck] = lit("pier deck", Color(1, 1, 1), t.planks);
    m[m_pile] = lit("pile", Color(1, 1, 1), t.wood);
    m[m_city_wall] = lit("city wall", Color(0.95f, 0.9f, 0.85f), t.stone);
    m[m_roof] = lit("roof", Color(1, 1, 1), t.roof);
    m[m_tunnel_wall] = lit("tunnel wall", Color(1, 1, 1), t.tiles);
    m[m_tunnel_ceiling] = lit("tunnel ceiling", Color(0.45f, 0.45f, 0.45f), t.concrete);
    m[m_concrete] = lit("concrete", Color(1, 1, 1), t.concrete);
    // Alpha is below 1 so the seabed shows through, a little less by night (0.86) than by day
    // (0.8).
    m[m_water] = Material::create("Transparent/Diffuse",
                                  night ? Color(0.2f, 0.32f, 0.46f, 0.86f) : Color(0.12f, 0.34f, 0.44f, 0.8f), "water");
    m[m_water]->set_main_texture(t.water);
    m[m_seabed] = lit("seabed", Color(1, 1, 1), t.seabed);
    m[m_land] = lit("land", Color(1, 1, 1), t.land);
    m[m_trunk] = lit("trunk", Color(1, 1, 1), t.bark);
    m[m_crown] = lit("crown", Color(1, 1, 1), t.leaves);
    // Unlit by day as well, so the lamps look bright inside the tunnel whatever the scene's
    // lighting.
    m[m_tunnel_lamp] = Material::create("Unlit/Color", Color(1, 0.82f, 0.5f), "tunnel lamp");
    for (int s = 0; s < 6; ++s) {
        std::string name = std::string("facade ") + kFacadeStyles[s];
        // By night the facade paints its own light: dim walls, burning windows.
        m[size_t(m_facade_first + s)] = night ? Material::create("Unlit/Texture", Color(1, 1, 1), name)
                                              : Material::create("Standard", Color(1, 1, 1), name);
        // Texture and shader must switch together: the night texture already holds its final
        // brightness, while the day texture expects scene light.
        m[size_t(m_facade_first + s)]->set_main_texture(night ? t.facade_night[s] : t.facade_day[s]);
    }

    // The posts are all given this one material, so a change to it shows on every post; a knocked
    // one needs the separate material below.
    k.post = lit("poste", Color(0.2f, 0.24f, 0.22f));
    k.post_knocked = lit("poste roto", Color(0.34f, 0.22f, 0.16f));
    k.lamp_head = night ? Material::create("Unlit/Color", Color(1, 0.9f, 0.7f), "lamp head")
                        : lit("lamp head", Color(0.75f, 0.75f, 0.7f));
    // Made by day too, because the furniture code attaches a halo to the lamp points in both modes
    // and switches those points off by day.
    k.lamp_glow = additive("lamp glow", Color(0.55f, 0.42f, 0.22f, 0.6f));
    k.light_pool = additive("light pool", Color(0.45f, 0.34f, 0.18f, 0.5f));
    k.bench = lit("bench", Color(0.55f, 0.36f, 0.2f));
    k.bin = lit("bin", Color(0.15f, 0.4f, 0.25f));
    k.cone = lit("cone", Color(1, 0.42f, 0.05f));
    k.kennel = lit("kennel", Color(0.62f, 0.42f, 0.24f));
    k.hydrant = lit("hydrant", Color(0.82f, 0.1f, 0.08f));
    k.fountain = Material::create("Particles/Alpha Blended", "fountain");
    // The colour goes in through the tint property, as this material is created without one; its
    // alpha of 0.5 leaves the spray half transparent.
    k.fountain->set_color("_TintColor", Color(0.6f, 0.75f, 0.9f, 0.5f));
    k.fountain->set_main_texture(Texture::soft_dot());
    k.hull = lit("hull", Color(0.9f, 0.9f, 0.88f));
    k.cabin = lit("cabin", Color(0.2f, 0.32f, 0.55f));
    k.buoy = lit("buoy", Color(0.9f, 0.25f, 0.1f));
    k.beacon = night ? Material::create("Unlit/Color", Color(1, 0.3f, 0.2f), "beacon") : lit("beacon", Color(0.9f, 0.3f, 0.2f));
    return k;
}

}  // namespace kel::content::city
