#pragma once
// Fonts baked from the DejaVu TrueType files with stb_truetype, one atlas per
// pixel size, so text is sharp at the size it is drawn.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/render/texture.h"

namespace kel {

std::u32string utf8_decode(std::string_view s);  // malformed bytes become U+FFFD

struct Glyph {
    // Quad relative to the pen on the baseline, pixels, y up.
    float x0, y0, x1, y1;
    float u0, v0, u1, v1;  // atlas uvs, v up
    float advance;
};

class Font {
public:
    // Cached by size and weight; null (logged once) when no font file can be read.
    static Font* get(int pixel_size, bool bold = false);
    // Where the TTF files are looked for (a folder of DejaVu fonts; paths::font_dir() unless set).
    static void set_font_dir(std::string dir);
    static std::string font_dir();

    int pixel_size() const { return size_; }
    float ascent() const { return ascent_; }
    float descent() const { return descent_; }  // negative
    float line_height() const { return ascent_ - descent_ + gap_; }
    // The glyph of a code point, '?' for ones the font lacks.
    const Glyph& glyph(char32_t cp) const;
    float kerning(char32_t a, char32_t b) const;
    // Width in pixels of one line.
    float measure(std::u32string_view line) const;
    const std::shared_ptr<Texture>& atlas() const { return atlas_; }

    Font(int size, bool bold);
    bool ok() const { return atlas_ != nullptr; }

private:
    int size_;
    float ascent_ = 0, descent_ = 0, gap_ = 0, scale_ = 0;
    std::shared_ptr<const std::vector<unsigned char>> ttf_;  // shared by every size of one file
    std::unordered_map<char32_t, Glyph> glyphs_;
    Glyph fallback_{};
    std::shared_ptr<Texture> atlas_;
    struct Info;
    std::shared_ptr<Info> info_;
};

}  // namespace kel
