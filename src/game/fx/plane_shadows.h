#pragma once
// A cheap shadow for one object: a copy of its mesh, drawn dark, that the
// shadow shader flattens onto a plane along one light with the matrix built
// here each frame. The matrix and the camera's view matrices go out as global
// shader values; the shadow's own material gets the plane normal.
#include <memory>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"
#include "engine/render/material.h"
#include "engine/render/renderer.h"

namespace kel::game {

class PlaneShadows : public Behaviour {
    KEL_METHODS(PlaneShadows)
public:
    Ref<Object> plane;                   // its up axis is the plane's normal, its position a point on it
    Ref<Renderer> objToProjectRenderer;  // the caster
    Ref<Object> _objShadow;
    std::shared_ptr<Material> shadowMaterial;
    std::shared_ptr<Material> _shadowMaterial;
    Ref<Light> theLight;
    Ref<Camera> cam;
    Mat4 mat{0.0f};
    Vec3 L{0};
    Vec3 n{0};
    Vec3 E{0};
    float c = 0;
    float d = 0;

    void start() override {
        if (!_objShadow) SetUp();
    }
    void update() override;
    // The shadow goes with its caster's behaviour: none is left lying on the road.
    void on_destroy() override;

    // Makes the shadow object "<caster's name> shadow". Plain and skinned mesh
    // renderers get a copy that draws; any other renderer an empty object.
    void SetUp();

    // The flattening matrices (GLM keeps them column by column), for a plane
    // through `point` whose normal negated is `nn`.
    // Along the direction `dir`.
    static Mat4 directional_matrix(Vec3 dir, Vec3 nn, Vec3 point);
    // From a light at `light`.
    static Mat4 point_matrix(Vec3 light, Vec3 nn, Vec3 point);

    static void describe_methods(MethodTable& t) { t.add("SetUp", &PlaneShadows::SetUp); }

private:
    bool had_caster_ = false;
};

}  // namespace kel::game
