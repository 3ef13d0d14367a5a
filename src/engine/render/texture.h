#pragma once
// Textures keep their RGBA8 pixels on the CPU (pixel reads, edits) and are
// uploaded by the renderer when their version changes. Row 0 is the bottom.
// Coverage textures (font atlases) keep one alpha byte a pixel and read as
// white with that alpha, on the CPU and on the GPU alike.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/math.h"

namespace kel {

enum class FilterMode { point, bilinear, trilinear };
enum class WrapMode { repeat, clamp };

class Texture {
public:
    Texture(int width, int height, Color fill = Color(1, 1, 1, 1));
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // PNG, JPEG, BMP or TGA. On failure: null and a message in `error`.
    static std::shared_ptr<Texture> load(const std::string& path, std::string* error = nullptr);
    static std::shared_ptr<Texture> from_rgba(int width, int height, const uint8_t* rgba);
    // Fully transparent white.
    static std::shared_ptr<Texture> coverage(int width, int height);
    // Pixels made by `fill` (width * height * 4 bytes, zeroed) only when first read
    // or uploaded: a run that draws nothing never pays for them. Like any pixels that
    // can be made again, they may be dropped once uploaded.
    using Fill = std::function<void(std::vector<uint8_t>& rgba)>;
    static std::shared_ptr<Texture> deferred(int width, int height, Fill fill);
    // One shared white pixel.
    static const std::shared_ptr<Texture>& white();
    // A round white spot fading out to its edge (particles, glows).
    static const std::shared_ptr<Texture>& soft_dot();

    std::string name;
    FilterMode filter = FilterMode::trilinear;
    WrapMode wrap = WrapMode::repeat;

    int width() const { return w_; }
    int height() const { return h_; }
    bool is_coverage() const { return coverage_; }
    // Clamped to the edges.
    Color get_pixel(int x, int y) const;
    // Bilinear, uv in 0…1 with wrapping as set.
    Color get_pixel_bilinear(float u, float v) const;
    void set_pixel(int x, int y, Color c);  // call apply() after edits; coverage keeps only alpha
    // Four bytes a pixel; one (alpha) for coverage textures.
    const std::vector<uint8_t>& rgba() const {
        ensure_pixels();
        return px_;
    }
    std::vector<uint8_t>& rgba_mut();
    void apply() { ++version_; }

    // Pixels that can be made again (a font atlas) need not stay in memory once the GPU has
    // them: drop_pixels() lets them go and whatever reads them next has them made again.
    // An edit makes the pixels the only copy, so they are kept from then on.
    void set_remake(std::function<void(std::vector<uint8_t>&)> remake) { remake_ = std::move(remake); }
    bool can_drop_pixels() const { return bool(remake_); }
    void drop_pixels();
    bool has_pixels() const { return !px_.empty(); }
    // Keeps the pixels run-length packed (a mostly empty image, like a font atlas, shrinks many
    // times) and drops the plain ones, which are unpacked again when next read.
    void keep_squeezed();

    uint64_t id() const { return id_; }
    uint64_t version() const { return version_; }

private:
    void ensure_pixels() const {
        if (px_.empty() && remake_) remake_(px_);
    }

    int w_, h_;
    mutable std::vector<uint8_t> px_;
    std::function<void(std::vector<uint8_t>&)> remake_;
    uint64_t id_;
    uint64_t version_ = 1;
    bool coverage_ = false;
};

// Writes RGBA8 rows to a PNG file; `bottom_up` when row 0 is the bottom row.
bool write_png(const std::string& path, int width, int height, const uint8_t* rgba, bool bottom_up,
               std::string* error = nullptr);

}  // namespace kel
