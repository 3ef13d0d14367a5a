// Checks a testbed screenshot against the probe points the testbed wrote:
//   screenshot_check SHOT.png PROBES.txt WIDTH HEIGHT
// Exit 0 when every check holds; each failed check is printed.
#include <stb_image.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Image {
    int w = 0, h = 0;
    // Three bytes per pixel, w * h * 3 in all, matching the channel count main asks stbi_load for.
    std::vector<unsigned char> px;
    // Screen points have their origin at the bottom left; rows are stored top first.
    const unsigned char* at(int x, int y) const {
        // Points outside the picture read the nearest edge pixel. With h = 90, y = 0 gives row 89
        // and y = 89 gives row 0. The picture must hold at least one pixel.
        x = std::max(0, std::min(w - 1, x));
        int row = std::max(0, std::min(h - 1, h - 1 - y));
        return &px[(size_t(row) * size_t(w) + size_t(x)) * 3];
    }
    // Mean luminance of a small square around a screen point.
    double luma(double sx, double sy, int r = 3) const {
        // The default r = 3 averages 7 × 7 = 49 pixels, so one odd pixel does not decide a check.
        double sum = 0;
        int n = 0;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const unsigned char* p = at(int(sx) + dx, int(sy) + dy);
                sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                ++n;
            }
        return sum / n;
    }
};

int failures = 0;
void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
    // Wrong usage exits with 2; an unreadable input or a failed check exits with 1.
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SHOT.png PROBES.txt WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    Image img;
    int n = 0;
    // The last argument forces RGB whatever the file holds; n only receives the file's own channel
    // count.
    unsigned char* data = stbi_load(argv[1], &img.w, &img.h, &n, 3);
    if (!data) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], stbi_failure_reason());
        return 1;
    }
    img.px.assign(data, data + size_t(img.w) * size_t(img.h) * 3);
    stbi_image_free(data);

    std::map<std::string, std::vector<double>> probes;
    std::ifstream pf(argv[2]);
    std::string line;
    // Each line is a key followed by numbers, and reading stops at the first word that is not one.
    // A key without numbers makes no entry, so the loop below reports it as lacking. The checks
    // index two values for a point, four for text_rect and three for text_color.
    while (std::getline(pf, line)) {
        std::istringstream ss(line);
        std::string key;
        ss >> key;
        double v;
        while (ss >> v) probes[key].push_back(v);
    }
    for (const char* k : {"box_sunny", "box_front", "shadow", "ground_lit", "text_rect", "text_color"})
        if (!probes.count(k)) {
            std::fprintf(stderr, "probe file %s lacks '%s'\n", argv[2], k);
            return 1;
        }

    int want_w = std::atoi(argv[3]), want_h = std::atoi(argv[4]);
    // A wrong size is counted as a failure, but the remaining checks still run.
    check(img.w == want_w && img.h == want_h,
          "size " + std::to_string(img.w) + "x" + std::to_string(img.h) + " is the window's " + argv[3] + "x" + argv[4]);

    // Not uniform: the luminance spread over the whole picture.
    double sum = 0, sq = 0;
    size_t count = size_t(img.w) * size_t(img.h);
    for (size_t i = 0; i < count; ++i) {
        double l = 0.299 * img.px[i * 3] + 0.587 * img.px[i * 3 + 1] + 0.114 * img.px[i * 3 + 2];
        sum += l;
        sq += l * l;
    }
    // Standard deviation from the mean of the squares less the square of the mean. On an even
    // picture rounding can push that just below zero, and max() keeps the square root from giving
    // NaN.
    double mean = sum / double(count), sd = std::sqrt(std::max(0.0, sq / double(count) - mean * mean));
    check(sd > 12, "picture is not uniform (luminance spread " + std::to_string(sd) + ")");

    auto& bs = probes["box_sunny"];
    auto& bf = probes["box_front"];
    double sunny = img.luma(bs[0], bs[1]), front = img.luma(bf[0], bf[1]);
    // With the grazing side at 40 the sunny side must exceed 55. The added 5 keeps two nearly
    // black sides from passing on ratio alone.
    check(sunny > front * 1.25 + 5, "the box's sunny side (" + std::to_string(sunny) + ") is brighter than its grazing side (" +
                                        std::to_string(front) + ")");

    auto& sh = probes["shadow"];
    auto& gl = probes["ground_lit"];
    double shadow = img.luma(sh[0], sh[1], 5), lit = img.luma(gl[0], gl[1], 5);
    // Averages 11 × 11 pixels; with lit ground at 150 the shadow must stay below 120.
    check(shadow < lit * 0.8, "the box's shadow (" + std::to_string(shadow) + ") is darker than lit ground (" +
                                  std::to_string(lit) + ")");

    auto& tr = probes["text_rect"];
    auto& tc = probes["text_color"];
    int hits = 0;
    for (int y = int(tr[1]); y < int(tr[1] + tr[3]); ++y)
        for (int x = int(tr[0]); x < int(tr[0] + tr[2]); ++x) {
            const unsigned char* p = img.at(x, y);
            double d = std::abs(p[0] / 255.0 - tc[0]) + std::abs(p[1] / 255.0 - tc[1]) + std::abs(p[2] / 255.0 - tc[2]);
            // The three channel differences together may reach about 38 steps of 255, so slightly
            // blended text pixels still count.
            if (d < 0.15) ++hits;
        }
    check(hits > 200, "the screen text's rectangle holds " + std::to_string(hits) + " pixels of its colour");

    // The 5 is the number of check() calls above and has to change with them.
    std::printf("%d passed, %d failed\n", 5 - failures, failures);
    return failures == 0 ? 0 : 1;
}
