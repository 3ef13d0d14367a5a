#pragma once
// The race car's body dents where it is hit and lamps close to the impact
// break. Each dent starts again from the undented shape, so hits never pile
// up; a broken lamp is lifted far out of sight and put back by `resetea`.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/render/mesh.h"

namespace kel::game {

class deformacion_trelo : public Behaviour {
    KEL_METHODS(deformacion_trelo)
public:
    std::shared_ptr<Mesh> mesh;                 // the body's own mesh instance, taken at start
    std::vector<Ref<Object>> luces_freno;       // at least 9 breakable lights (content)
    Vec3 vecRandom{0};
    std::vector<Vec3> vertices, orig_vertices;  // mesh-local
    bool comienza = false;
    void start() override;                      // starts the 1 s start sequence
    void NearestVertexTo(Vec3 point, float cuanto);  // world point
    void resetea();
    static void describe_methods(MethodTable& t);   // "resetea" callable by name

    // How far a broken lamp is lifted, and the height above which it counts as broken.
    static constexpr float kLift = 3000, kBroken = 2000;

private:
    Sequence arranque();
    void break_light(size_t i);
    // The flat-shaded body repeats a corner once per face; every copy takes the
    // offset of the first, so a dent bends the panels without opening cracks.
    std::vector<uint32_t> first_copy_;
    // Scratch of one impact, kept for the next: the vertices it reaches and the
    // offsets drawn for them, by vertex.
    struct Draw {
        uint32_t index;
        Vec3 offset;
    };
    std::vector<uint32_t> reached_;
    std::vector<Draw> drawn_;
    // The undented body's bounds by blocks of vertices, and how far dents have
    // moved vertices below and above them: an impact skips the blocks it is clear of.
    static constexpr size_t kBlock = 64;
    static size_t blocks_for(size_t n) { return (n + kBlock - 1) / kBlock; }
    bool block_may_reach(size_t block, Vec3 q, float cuanto) const;
    std::vector<Vec3> block_lo_, block_hi_;
    float pad_lo_ = 0, pad_hi_ = 0;
};

}  // namespace kel::game
