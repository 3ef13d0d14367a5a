#pragma once
// Waves a mesh up and down each rendered frame and keeps a trigger collider
// on the waved shape. Frames that are not drawn, or do not show the mesh, are
// skipped: the waves cost about half a millisecond a frame on a harbour grid.
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"

namespace kel::game {

class SinusCurveModifier : public Behaviour {
    KEL_METHODS(SinusCurveModifier)
public:
    float scale = 10;
    float speed = 1;
    std::vector<Vec3> baseHeight;  // the vertices before any waving, taken on the first frame
    bool useOriginal = false;      // one wave instead of two

    void update() override;

    // The waved height offset of a vertex at game time t.
    float wave(Vec3 b, float t) const;

    static void describe_methods(MethodTable&) {}

private:
    std::vector<Vec3> waved_;  // kept for its room
    std::vector<uint32_t> triangles_;
    uint64_t triangles_of_ = 0;  // the mesh version the triangle list was read at
};

}  // namespace kel::game
