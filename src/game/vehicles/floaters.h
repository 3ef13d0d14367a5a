#pragma once
// Floaters: each physics step they push their object's rigid body up at one or
// more points that are below `floatHeight` above the water, with a damping term
// against the body's vertical speed, so it bobs and settles. The lift at a
// point is −g × (f − v × bounceDamp), f = 1 − (height − waterLevel) / floatHeight,
// so a point at the surface gets f = 1 and one `floatHeight` above gets none.
//
//  jsfloater_166      one point (position + offset in the object's axes), fixed water level
//  floater_multipoint point objects, fixed water level, lift × mass × 0.05 / N
//  floater_raycast    point objects, water level found by a ray down onto layer 4, lift / N
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/math.h"

namespace kel::game {

// The layer the water surface is on, for floater_raycast's rays.
inline constexpr int kFloaterWaterLayer = 4;

class jsfloater_166 : public Behaviour {
public:
    float waterLevel = 0;
    float floatHeight = 0;  // the content sets it; at 0 or below nothing is lifted
    Vec3 buoyancyCentreOffset{0};
    float bounceDamp = 0;

    void fixed_update() override;

private:
    bool warned_ = false;
};

class floater_multipoint : public Behaviour {
public:
    float waterLevel = 0;
    float floatHeight = 1;
    float bounceDamp = 0.05f;
    std::vector<Ref<Object>> bPoints;

    void start() override;
    void fixed_update() override;

private:
    bool warned_ = false;
};

class floater_raycast : public Behaviour {
public:
    float waterLevel = 0;  // the last water height a ray found
    float floatHeight = 1;
    float bounceDamp = 0.05f;
    float raycastHeightOffset = 10;
    std::vector<Ref<Object>> bPoints;

    void start() override;
    void fixed_update() override;

private:
    bool warned_ = false;
};

}  // namespace kel::game
