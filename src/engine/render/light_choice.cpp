#include "engine/render/light_choice.h"

#include <algorithm>
#include <cmath>

namespace kel {

LightReach LightReach::of(const Light& l, Vec3 pos, Vec3 dir) {
    LightReach r;
    r.pos = pos;
    r.dir = dir;
    r.range = l.range;
    r.lum = l.intensity * (l.color.r * 0.3f + l.color.g * 0.59f + l.color.b * 0.11f);
    r.spot = l.type == LightType::spot;
    if (r.spot) {
        // The shader's cone edge, widened a little for the box test's rounding.
        float half = std::clamp(l.spot_angle, 1.0f, 179.0f) * 0.5f * kDeg2Rad + 0.02f;
        half = std::min(half, kPi);
        r.cos_half = std::cos(half);
        r.sin_half = std::sin(half);
    }
    return r;
}

namespace {

// Squared distance from the light to the box's nearest point.
float nearest_d2(const LightReach& l, const Bounds& box) {
    Vec3 q = glm::clamp(l.pos, box.min(), box.max());
    return sqr_magnitude(q - l.pos);
}

// The sphere round the box against the cone: outside when the sphere lies
// wholly beyond the cone's side (or behind its apex for narrow cones).
bool sphere_in_cone(const LightReach& l, Vec3 c, float radius) {
    Vec3 v = c - l.pos;
    float along = glm::dot(v, l.dir);
    float off2 = std::max(0.0f, sqr_magnitude(v) - along * along);
    float off = std::sqrt(off2);
    // Signed distance from the centre to the cone's surface.
    float beyond = off * l.cos_half - along * l.sin_half;
    return beyond < radius;
}

}  // namespace

bool light_reaches(const LightReach& l, const Bounds& box) {
    if (l.range <= 0 || l.lum <= 0) return false;
    if (nearest_d2(l, box) >= l.range * l.range) return false;
    if (!l.spot || box.contains(l.pos)) return true;
    return sphere_in_cone(l, box.center, glm::length(box.extents));
}

void choose_lights(const std::vector<LightReach>& lights, const Bounds& box, int max, std::vector<int>& out) {
    out.clear();
    max = std::min(max, 8);
    if (max <= 0) return;
    struct Cand {
        float score;
        int index;
    };
    Cand best[8];
    int n = 0;
    for (size_t i = 0; i < lights.size(); ++i) {
        const LightReach& l = lights[i];
        if (!light_reaches(l, box)) continue;
        float d2 = nearest_d2(l, box);
        float att = 1 - std::sqrt(d2) / l.range;
        if (l.lum * att * att < kLeastLightAdded) continue;  // the most it adds, as the shader attenuates
        // Ranked by a softer falloff, so that a big box's lights are not all crowded out by the nearest.
        float score = l.lum * (1 - d2 / (l.range * l.range));
        if (n < max) {
            best[n++] = {score, int(i)};
            continue;
        }
        int worst = 0;
        for (int k = 1; k < n; ++k)
            if (best[k].score < best[worst].score) worst = k;
        if (score > best[worst].score) best[worst] = {score, int(i)};
    }
    for (int i = 1; i < n; ++i)
        for (int k = i; k > 0 && best[k].score > best[k - 1].score; --k) std::swap(best[k], best[k - 1]);
    for (int k = 0; k < n; ++k) out.push_back(best[k].index);
}

int light_budget(float distance, int max) {
    // Far away a lamp's pool is a few pixels across and fog has dimmed it.
    if (distance > 120) return std::min(max, 1);
    if (distance > 60) return std::min(max, 2);
    return max;
}

}  // namespace kel
