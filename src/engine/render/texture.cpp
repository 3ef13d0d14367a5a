/*
 * Keeps images as byte arrays on the CPU, four bytes a pixel or one for coverage, and builds them
 * from files, raw bytes, a fill function or a formula. An empty array together with a remake
 * function stands for pixels that can be made again: reads go through ensure_pixels(), which runs
 * that function when needed. Edits discard the function, because the array is then the one true
 * copy. Squeezing packs the pixels into such a function. Edits leave the version alone, so callers
 * finish them with apply().
 */
#include "engine/render/texture.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/render/mesh.h"

namespace kel {

namespace {
uint8_t to_byte(float f) { return uint8_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); }

// Alternating runs: a count of zero bytes, a count of other bytes and those bytes (a lone zero
// among them stays in), counts as 7-bit groups.
void put_count(std::vector<uint8_t>& out, size_t n) {
    // Low bits go first, and a set high bit says another byte follows: 300 is written as 0xAC,
    // 0x02.
    for (; n >= 0x80; n >>= 7) out.push_back(uint8_t(n | 0x80));
    out.push_back(uint8_t(n));
}

// For example 0 0 0 5 0 7 0 0 packs to 3 3 5 0 7 2 0: three zeros, three literal bytes, then two
// zeros and no literals.
std::vector<uint8_t> squeeze(const std::vector<uint8_t>& px) {
    std::vector<uint8_t> out;
    const size_t n = px.size();
    for (size_t i = 0; i < n;) {
        size_t z = i;
        while (z < n && px[z] == 0) ++z;
        // A literal run ends at two zeros in a row or at a zero that is the last byte. Ending it
        // at a lone zero would cost two more counts to save one byte. When bytes remain, px[z] is
        // not zero, so each round moves i forward.
        size_t l = z;
        while (l < n && !(px[l] == 0 && (l + 1 == n || px[l + 1] == 0))) ++l;
        put_count(out, z - i);
        put_count(out, l - z);
        out.insert(out.end(), px.begin() + long(z), px.begin() + long(l));
        i = l;
    }
    out.shrink_to_fit();
    return out;
}

void unsqueeze(const std::vector<uint8_t>& in, size_t size, std::vector<uint8_t>& px) {
    // With the whole buffer zeroed up front, a zero run has nothing to write and just moves the
    // output position.
    px.assign(size, 0);
    size_t i = 0, o = 0;
    auto count = [&] {
        size_t n = 0;
        for (int shift = 0; i < in.size(); shift += 7) {
            uint8_t b = in[i++];
            n |= size_t(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        return n;
    };
    while (i < in.size()) {
        o += count();
        size_t l = std::min(count(), std::min(in.size() - i, size - std::min(size, o)));
        std::copy_n(in.begin() + long(i), l, px.begin() + long(o));
        i += l;
        o += l;
    }
}
}  // namespace

// A width or height below one becomes one, so there is at least one pixel. The size of px_ is
// worked out from w_ and h_, which relies on those being declared before it in the class.
Texture::Texture(int width, int height, Color fill)
    : w_(std::max(1, width)), h_(std::max(1, height)), px_(size_t(w_) * size_t(h_) * 4), id_(gpu::next_id()) {
    uint8_t c[4] = {to_byte(fill.r), to_byte(fill.g), to_byte(fill.b), to_byte(fill.a)};
    for (size_t i = 0; i < px_.size(); i += 4) std::copy(c, c + 4, px_.begin() + long(i));
}

Texture::~Texture() { gpu::released(id_); }

std::shared_ptr<Texture> Texture::load(const std::string& path, std::string* error) {
    int w = 0, h = 0, n = 0;
    // The 4 asks stb_image for RGBA whatever the file holds; n receives the file's own channel
    // count and is not used.
    stbi_uc* data = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!data) {
        if (error) *error = "cannot load image " + path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "?");
        return nullptr;
    }
    auto t = std::make_shared<Texture>(w, h);
    // Files store the top row first; textures keep the bottom row first.
    for (int y = 0; y < h; ++y)
        std::copy(data + size_t(h - 1 - y) * size_t(w) * 4, data + size_t(h - y) * size_t(w) * 4,
                  t->px_.begin() + long(size_t(y) * size_t(w) * 4));
    stbi_image_free(data);
    // The name is the file name without folder or extension: "art/stone.png" gives "stone".
    t->name = std::filesystem::path(path).stem().string();
    return t;
}

// The source must hold width * height * 4 bytes. With a null source or a size below one, the
// constructor's opaque white stays.
std::shared_ptr<Texture> Texture::from_rgba(int width, int height, const uint8_t* rgba) {
    auto t = std::make_shared<Texture>(width, height);
    if (rgba && width > 0 && height > 0) std::copy(rgba, rgba + t->px_.size(), t->px_.begin());
    return t;
}

std::shared_ptr<Texture> Texture::deferred(int width, int height, Fill fill) {
    // Starting at 1x1 and setting the size afterwards avoids allocating the full block that this
    // function is meant to put off.
    auto t = std::make_shared<Texture>(1, 1);
    t->w_ = std::max(1, width);
    t->h_ = std::max(1, height);
    // The array has to be empty, since that is how ensure_pixels() tells that the pixels still
    // need making.
    std::vector<uint8_t>().swap(t->px_);
    const size_t bytes = size_t(t->w_) * size_t(t->h_) * 4;
    // The function captures the byte count rather than the texture, so the texture does not hold a
    // reference to itself.
    if (fill)
        t->remake_ = [bytes, fill = std::move(fill)](std::vector<uint8_t>& px) {
            px.assign(bytes, 0);
            fill(px);
        };
    else t->px_.assign(bytes, 0);
    return t;
}

// Replaces the constructor's RGBA pixel with one zero byte a pixel; the flag then switches
// get_pixel() and set_pixel() to that layout.
std::shared_ptr<Texture> Texture::coverage(int width, int height) {
    auto t = std::make_shared<Texture>(1, 1);
    t->w_ = std::max(1, width);
    t->h_ = std::max(1, height);
    t->px_.assign(size_t(t->w_) * size_t(t->h_), 0);
    t->coverage_ = true;
    return t;
}

const std::shared_ptr<Texture>& Texture::white() {
    static std::shared_ptr<Texture> w = [] {
        auto t = std::make_shared<Texture>(1, 1);
        t->name = "white";
        return t;
    }();
    return w;
}

const std::shared_ptr<Texture>& Texture::soft_dot() {
    static std::shared_ptr<Texture> d = [] {
        constexpr int n = 64;
        auto t = std::make_shared<Texture>(n, n, Color(1, 1, 1, 0));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Pixel centres map to -1…1: column 0 lands at -0.984 and column 63 at 0.984,
                // which keeps the spot symmetric.
                float dx = (float(x) + 0.5f) / n * 2 - 1, dy = (float(y) + 0.5f) / n * 2 - 1;
                float r = std::sqrt(dx * dx + dy * dy);
                float a = std::clamp(1 - r, 0.0f, 1.0f);
                // The smoothstep curve flattens the fade at both the centre and the rim: a = 0.25
                // gives about 0.16, a = 0.5 gives 0.5. Colour stays white throughout, so just the
                // alpha changes.
                t->set_pixel(x, y, Color(1, 1, 1, a * a * (3 - 2 * a)));
            }
        t->name = "soft dot";
        t->wrap = WrapMode::clamp;
        t->apply();
        return t;
    }();
    return d;
}

// The pixels are made before the remake function goes; the other way round, dropped pixels would
// be lost.
std::vector<uint8_t>& Texture::rgba_mut() {
    ensure_pixels();
    remake_ = nullptr;
    return px_;
}

// Swapping with an empty vector releases the memory, which clear() would not. Without a remake
// function this does nothing, as the pixels could not be brought back.
void Texture::drop_pixels() {
    if (remake_) std::vector<uint8_t>().swap(px_);
}

void Texture::keep_squeezed() {
    ensure_pixels();
    // Held through a shared pointer, so copying the remake function does not copy the packed
    // bytes. The plain size is captured too, because unpacking needs it once px_ is empty.
    auto packed = std::make_shared<const std::vector<uint8_t>>(squeeze(px_));
    remake_ = [packed, size = px_.size()](std::vector<uint8_t>& px) { unsqueeze(*packed, size, px); };
    drop_pixels();
}

Color Texture::get_pixel(int x, int y) const {
    ensure_pixels();
    x = std::clamp(x, 0, w_ - 1);
    y = std::clamp(y, 0, h_ - 1);
    if (coverage_) return {1, 1, 1, px_[size_t(y) * size_t(w_) + size_t(x)] / 255.0f};
    const uint8_t* p = &px_[(size_t(y) * size_t(w_) + size_t(x)) * 4];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

Color Texture::get_pixel_bilinear(float u, float v) const {
    auto wrapc = [&](int i, int n) {
        if (wrap == WrapMode::clamp) return std::clamp(i, 0, n - 1);
        // The remainder of a negative number is negative in C++, so n is added back: -1 with n = 4
        // becomes 3.
        return ((i % n) + n) % n;
    };
    // Pixel centres sit at half steps, hence the 0.5. With width 4, u = 0.5 gives 1.5, an even mix
    // of columns 1 and 2; u = 0 gives -0.5, which mixes columns 3 and 0 when repeating.
    float fx = u * float(w_) - 0.5f, fy = v * float(h_) - 0.5f;
    int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    float tx = fx - float(x0), ty = fy - float(y0);
    Color c00 = get_pixel(wrapc(x0, w_), wrapc(y0, h_)), c10 = get_pixel(wrapc(x0 + 1, w_), wrapc(y0, h_));
    Color c01 = get_pixel(wrapc(x0, w_), wrapc(y0 + 1, h_)), c11 = get_pixel(wrapc(x0 + 1, w_), wrapc(y0 + 1, h_));
    Vec4 a = glm::mix(c00.vec4(), c10.vec4(), tx), b = glm::mix(c01.vec4(), c11.vec4(), tx);
    Vec4 r = glm::mix(a, b, ty);
    return {r.x, r.y, r.z, r.w};
}

void Texture::set_pixel(int x, int y, Color c) {
    // Writes outside the image are ignored, whereas get_pixel() clamps to the edge.
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    // Makes any dropped pixels first, so that the neighbours of the edited one keep their
    // contents.
    ensure_pixels();
    remake_ = nullptr;
    if (coverage_) {
        px_[size_t(y) * size_t(w_) + size_t(x)] = to_byte(c.a);
        return;
    }
    uint8_t* p = &px_[(size_t(y) * size_t(w_) + size_t(x)) * 4];
    p[0] = to_byte(c.r);
    p[1] = to_byte(c.g);
    p[2] = to_byte(c.b);
    p[3] = to_byte(c.a);
}

bool write_png(const std::string& path, int w, int h, const uint8_t* rgba, bool bottom_up, std::string* error) {
    if (w <= 0 || h <= 0 || !rgba) {
        if (error) *error = "no pixels to write to " + path;
        return false;
    }
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    // Passing ec keeps a failure here from throwing; a folder that is still missing then makes the
    // PNG write below fail and report.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::vector<uint8_t> flipped;
    const uint8_t* start = rgba;
    size_t stride = size_t(w) * 4;
    // PNG files start with the top row, so a bottom-up picture is flipped into a copy: with h = 3,
    // output row 0 takes input row 2.
    if (bottom_up) {
        flipped.resize(stride * size_t(h));
        for (int y = 0; y < h; ++y)
            std::copy(rgba + size_t(h - 1 - y) * stride, rgba + size_t(h - y) * stride, flipped.begin() + long(size_t(y) * stride));
        start = flipped.data();
    }
    if (!stbi_write_png(path.c_str(), w, h, 4, start, int(stride))) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace kel
