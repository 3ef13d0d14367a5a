/*
 * Bakes glyphs from TrueType files into one texture per pixel size and weight, and measures text
 * with them. Font::get looks in a static cache and on a miss runs the constructor, which loads the
 * file through read_file, has pack draw kRanges into a bitmap, flips that into the atlas and
 * records a Glyph per code point. After that a Font is only read. The cache also keeps failures,
 * so set_font_dir has to run before the first get of a size to affect it.
 */
#include "engine/render/font.h"

#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "engine/core/log.h"
#include "engine/platform/paths.h"

namespace kel {

std::u32string utf8_decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the length. E2 96 B2: E2 >> 4 is 14, so three bytes; the
        // payloads 2, 16 and 32 (hex) join to U+25B2.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A stray continuation byte or a sequence cut off by the end costs one byte, so decoding
        // resumes at the next one.
        if (len == 0 || i + size_t(len) > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool bad = false;
        for (int k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((cc >> 6) != 2) bad = true;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Skips the lead byte alone, so good characters behind it survive: E2 41 42 gives U+FFFD,
        // A, B.
        if (bad) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(len);
    }
    return out;
}

// stb keeps a pointer to the file's bytes in here, so ttf_ must live as long as info_.
struct Font::Info {
    stbtt_fontinfo info;
};

namespace {
// Looked up once, on first use: the game's own fonts or the system's.
std::string& font_dir_ref() {
    static std::string dir = paths::font_dir().string();
    return dir;
}

// Both ends are included: {32, 126} is 95 code points.
struct Range {
    char32_t first, last;
};
// Latin text, punctuation and the few symbols a racing HUD and its menus show
// (arrows, triangles and dots, check marks).
constexpr Range kRanges[] = {{32, 126},        {160, 383},        {0x2010, 0x2027}, {0x2030, 0x203A},
                             {0x20AC, 0x20AC}, {0x2190, 0x2193}, {0x2122, 0x2122}, {0x25A0, 0x25CF},
                             {0x2713, 0x2714}, {0xFFFD, 0xFFFD}};

// Each TTF file is read once; null when it cannot be read.
std::shared_ptr<const std::vector<unsigned char>> read_file(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const std::vector<unsigned char>>> files;
    // Held during the read as well, so two threads cannot load the same path twice. A failed read
    // is not stored and is tried again on the next call.
    std::lock_guard lock(mutex);
    if (auto it = files.find(path); it != files.end()) return it->second;
    std::ifstream f(path, std::ios::binary);
    if (!f) return nullptr;
    auto bytes = std::make_shared<std::vector<unsigned char>>(std::istreambuf_iterator<char>(f),
                                                              std::istreambuf_iterator<char>());
    if (bytes->empty()) return nullptr;
    files.emplace(path, bytes);
    return bytes;
}
// Packs every glyph of kRanges at `size` into a w x h coverage bitmap, top row first: 1 when all
// fit, 0 when some did not, -1 when nothing can be packed.
int pack(const std::vector<unsigned char>& ttf, int size, int w, int h, std::vector<stbtt_packedchar>& packed,
         std::vector<unsigned char>& bitmap) {
    int count = 0;
    for (const auto& r : kRanges) count += int(r.last - r.first + 1);
    // Sized before the loop because each range keeps a pointer into it; growing it later would
    // leave those dangling.
    packed.assign(static_cast<size_t>(count), stbtt_packedchar{});
    std::vector<stbtt_pack_range> ranges;
    int offset = 0;
    for (const auto& r : kRanges) {
        stbtt_pack_range pr{};
        pr.font_size = float(size);
        pr.first_unicode_codepoint_in_range = int(r.first);
        pr.num_chars = int(r.last - r.first + 1);
        pr.chardata_for_range = packed.data() + offset;
        offset += pr.num_chars;
        ranges.push_back(pr);
    }
    bitmap.assign(size_t(w) * size_t(h), 0);
    stbtt_pack_context pc;
    // One pixel of padding keeps bilinear sampling from picking up a neighbouring glyph.
    if (!stbtt_PackBegin(&pc, bitmap.data(), w, h, 0, 1, nullptr)) return -1;
    stbtt_PackSetOversampling(&pc, 1, 1);
    int ok = stbtt_PackFontRanges(&pc, ttf.data(), 0, ranges.data(), int(ranges.size()));
    stbtt_PackEnd(&pc);
    return ok ? 1 : 0;
}

// Texture rows go bottom first.
void flip_into(const std::vector<unsigned char>& bitmap, int w, int h, std::vector<uint8_t>& px) {
    px.resize(size_t(w) * size_t(h));
    // After the constructor's crop the bitmap has more rows than h; only its first h are copied,
    // row 0 landing in row h - 1.
    for (int y = 0; y < h; ++y)
        std::copy_n(bitmap.begin() + long(size_t(y) * size_t(w)), w, px.begin() + long(size_t(h - 1 - y) * size_t(w)));
}
}  // namespace

void Font::set_font_dir(std::string dir) { font_dir_ref() = std::move(dir); }
std::string Font::font_dir() { return font_dir_ref(); }

Font* Font::get(int pixel_size, bool bold) {
    static std::mutex mutex;
    static std::map<std::pair<int, bool>, std::unique_ptr<Font>> cache;
    static bool failed_logged = false;
    std::lock_guard lock(mutex);
    // Clamped before the key is made, so sizes 256 and 300 share one entry.
    pixel_size = std::clamp(pixel_size, 4, 256);
    auto key = std::make_pair(pixel_size, bold);
    auto it = cache.find(key);
    // A font that fails stays cached too, so its size and weight are not tried again.
    if (it == cache.end()) it = cache.emplace(key, std::make_unique<Font>(pixel_size, bold)).first;
    if (!it->second->ok()) {
        if (!failed_logged) log::error("font: cannot read DejaVu fonts from " + font_dir_ref() + "; texts are not drawn");
        failed_logged = true;
        return nullptr;
    }
    return it->second.get();
}

Font::Font(int size, bool bold) : size_(size) {
    std::string path = font_dir_ref() + (bold ? "/DejaVuSans-Bold.ttf" : "/DejaVuSans.ttf");
    ttf_ = read_file(path);
    // Each early return leaves atlas_ null, which is what ok() tests.
    if (!ttf_) return;
    info_ = std::make_shared<Info>();
    if (!stbtt_InitFont(&info_->info, ttf_->data(), stbtt_GetFontOffsetForIndex(ttf_->data(), 0))) {
        info_.reset();
        return;
    }
    // At this scale ascent minus descent equals `size`, so line_height() is `size` plus the gap.
    scale_ = stbtt_ScaleForPixelHeight(&info_->info, float(size));
    int asc, desc, gap;
    stbtt_GetFontVMetrics(&info_->info, &asc, &desc, &gap);
    ascent_ = float(asc) * scale_;
    descent_ = float(desc) * scale_;
    gap_ = float(gap) * scale_;

    // Grow the atlas until everything fits.
    std::vector<stbtt_packedchar> packed;
    std::vector<unsigned char> bitmap;
    int w = 256, h = 256;
    // Doubles the width, then the height: 256x256, 512x256, 512x512, up to 4096x4096. Each try
    // packs from scratch.
    for (;;) {
        int got = pack(*ttf_, size, w, h, packed, bitmap);
        if (got < 0) return;
        if (got > 0) break;
        if (w >= 4096 && h >= 4096) break;  // keeps what fitted
        if (w <= h) w *= 2;
        else h *= 2;
    }
    // The texture stops below the lowest glyph and its blank padding row: the power-of-two
    // height is mostly empty, and what is sampled stays the same.
    int used = 0;
    for (const auto& p : packed) used = std::max(used, int(p.y1) + 1);
    // Must come before the flip and the uvs below, which take h as the texture's final height.
    h = std::clamp(used, 1, h);
    auto tex = Texture::coverage(w, h);
    flip_into(bitmap, w, h, tex->rgba_mut());
    bitmap = {};
    tex->keep_squeezed();  // mostly empty; the renderer unpacks it to upload
    tex->filter = FilterMode::bilinear;
    tex->wrap = WrapMode::clamp;
    tex->name = "font " + std::to_string(size) + (bold ? " bold" : "");
    tex->apply();
    atlas_ = tex;

    // Walks kRanges in the order pack filled the records: U+0020 is record 0, U+00A0 record 95.
    int offset = 0;
    for (const auto& r : kRanges) {
        for (char32_t cp = r.first; cp <= r.last; ++cp) {
            const stbtt_packedchar& p = packed[size_t(offset++)];
            Glyph g;
            g.x0 = p.xoff;
            g.x1 = p.xoff2;
            g.y0 = -p.yoff2;  // stb's y grows downwards
            g.y1 = -p.yoff;
            g.u0 = float(p.x0) / float(w);
            g.u1 = float(p.x1) / float(w);
            // With h = 400, a glyph on rows 100 to 120 from the top gets v0 = 0.7 and v1 = 0.75.
            g.v0 = 1 - float(p.y1) / float(h);
            g.v1 = 1 - float(p.y0) / float(h);
            g.advance = p.xadvance;
            glyphs_.emplace(cp, g);
        }
    }
    fallback_ = glyphs_.count(U'?') ? glyphs_[U'?'] : Glyph{};
}

const Glyph& Font::glyph(char32_t cp) const {
    auto it = glyphs_.find(cp);
    return it == glyphs_.end() ? fallback_ : it->second;
}

float Font::kerning(char32_t a, char32_t b) const {
    if (!info_) return 0;
    // stb answers in font units, hence the scale.
    return float(stbtt_GetCodepointKernAdvance(&info_->info, int(a), int(b))) * scale_;
}

// Takes a single line: a newline is not in kRanges and would count as the fallback glyph.
float Font::measure(std::u32string_view line) const {
    float w = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        w += glyph(line[i]).advance;
        // Kerning belongs to pairs, so the last character adds none.
        if (i + 1 < line.size()) w += kerning(line[i], line[i + 1]);
    }
    return w;
}

}  // namespace kel
