#pragma once
// Which point and spot lights shade an object. Every light an object takes
// costs each of its pixels a light's worth of shading, so lights that cannot
// reach the object, or would add too little to show, are left out, and
// distant objects take fewer.
#include <vector>

#include "engine/render/light.h"
#include "engine/render/mesh.h"

namespace kel {

// A local light as the choice needs it, gathered once per frame.
struct LightReach {
    Vec3 pos{0};
    Vec3 dir{0, 0, 1};   // spots: where the cone points
    float range = 0;
    float lum = 0;       // intensity times the colour's brightness
    bool spot = false;
    float cos_half = -1, sin_half = 0;  // spots: the cone's half angle

    static LightReach of(const Light& l, Vec3 pos, Vec3 dir);
};

// The weakest light worth a slot: its most at the object, over a white surface.
inline constexpr float kLeastLightAdded = 0.01f;

// True when some point of the box can be lit: in range and, for a spot, inside its cone.
bool light_reaches(const LightReach& l, const Bounds& box);

// The up to `max` lights that matter most to `box`, strongest first (indices
// into `lights`), ranked by brightness times (1 - d²/range²) at the box's
// nearest point; lights that cannot reach it or add less than
// kLeastLightAdded at their best are left out.
void choose_lights(const std::vector<LightReach>& lights, const Bounds& box, int max, std::vector<int>& out);

// How many lights an object whose nearest point is `distance` from the eye may take.
int light_budget(float distance, int max);

}  // namespace kel
