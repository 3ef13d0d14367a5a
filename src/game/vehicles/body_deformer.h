#pragma once
// Dents in a race car's body where it is hit, and lamps that break.
#include <memory>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/render/mesh.h"

namespace kel::game {

class deformacion_trelo : public Behaviour {
    KEL_METHODS(deformacion_trelo)
public:
    std::shared_ptr<Mesh> mesh;
    std::vector<Ref<Object>> luces_freno;
    Vec3 vecRandom{0};
    std::vector<Vec3> vertices, orig_vertices;
    bool comienza = false;

    void start() override;
    void NearestVertexTo(Vec3 point, float cuanto);
    void resetea();
    static void describe_methods(MethodTable& t);
};

}  // namespace kel::game
