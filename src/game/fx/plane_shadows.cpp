/*
 * Copies a caster's mesh into a second scene object and works out the matrix that flattens the
 * copy onto a plane along a light. SetUp has to run first: without a shadow object, update returns
 * at once. Update then moves the copy with its caster, rebuilds mat when it has a light, a plane
 * and a caster, and passes it on twice, as a global and in the shadow's own material.
 */
#include "game/fx/plane_shadows.h"

#include <typeinfo>

#include "engine/core/scene.h"
#include "engine/render/shader.h"

namespace kel::game {

namespace {
// Row i, column j, as the matrices are written down.
void put(Mat4& m, int i, int j, float v) { m[j][i] = v; }
}  // namespace

// A vertex p ends at p + dir * (c - dot(p, nn)) / d, where the division comes from d in the w row.
// With dir (1,-1,0), nn (0,-1,0) and the origin as point, d is 1 and c is 0, so (0,2,0) lands on
// (2,0,0). A dir parallel to the plane makes w zero.
Mat4 PlaneShadows::directional_matrix(Vec3 dir, Vec3 nn, Vec3 point) {
    const float d = glm::dot(dir, nn), c = glm::dot(point, nn);
    Mat4 m(0.0f);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) put(m, i, j, (i == j ? d : 0.0f) - dir[i] * nn[j]);
        put(m, i, 3, c * dir[i]);
    }
    put(m, 3, 3, d);
    return m;
}

// Here w is dot(p, nn) - d, so it differs per vertex and the shadow spreads away from the light.
// With the light at (0,4,0), nn (0,-1,0) and the origin as point, (1,2,0) gets w = 2 and lands on
// (2,0,0). A vertex level with the light gets w = 0.
Mat4 PlaneShadows::point_matrix(Vec3 light, Vec3 nn, Vec3 point) {
    const float d = glm::dot(light, nn), c = glm::dot(point, nn) - d;
    Mat4 m(0.0f);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) put(m, i, j, (i == j ? c : 0.0f) + light[i] * nn[j]);
        put(m, i, 3, -light[i] * (c + d));
        put(m, 3, i, nn[i]);
    }
    put(m, 3, 3, -d);
    return m;
}

void PlaneShadows::SetUp() {
    Renderer* src = objToProjectRenderer.get();
    Object& caster = src ? src->object() : object();
    // Lets update tell a caster that has gone from one that was never set; only the first removes
    // the shadow.
    had_caster_ = src != nullptr;
    Object& shadow = scene().create(caster.name + " shadow");
    shadow.layer = caster.layer;
    _objShadow = &shadow;
    Renderer* made = nullptr;
    // typeid compares exact types, so a renderer derived from either class ends in the last
    // branch.
    if (src && typeid(*src) == typeid(MeshRenderer)) {
        auto* filter = caster.get<MeshFilter>();
        shadow.add<MeshFilter>(filter ? filter->shared_mesh() : nullptr);
        made = &shadow.add<MeshRenderer>();
    } else if (src && typeid(*src) == typeid(SkinnedMeshRenderer)) {
        auto& from = static_cast<SkinnedMeshRenderer&>(*src);
        auto& sk = shadow.add<SkinnedMeshRenderer>();
        sk.shared_mesh = from.shared_mesh;
        sk.bones = from.bones;
        made = &sk;
    } else {
        return;  // nothing this can copy: an empty shadow object
    }
    // Without a shadow material the copy would draw as a white car over the car.
    if (!shadowMaterial) shadowMaterial = Material::create("Shadows/Planar", "plane shadow");
    made->set_shared_material(shadowMaterial);
    made->cast_shadows = false;
    made->receive_shadows = false;
    _shadowMaterial = made->shared_material();
}

void PlaneShadows::update() {
    Object* shadow = _objShadow.get();
    if (!shadow) return;
    Renderer* src = objToProjectRenderer.get();
    if (!src && had_caster_) {
        // The caster is gone: its shadow must not stay behind on the road.
        shadow->destroy();
        _objShadow.reset();
        return;
    }
    if (src) {
        const Object& caster = src->object();
        shadow->set_position_and_rotation(caster.position(), caster.rotation());
        shadow->set_local_scale(caster.local_scale());
    }
    const Light* light = theLight.get();
    const Object* p = plane.get();
    // When one of them is missing, mat keeps its last value, zero at first, and is still sent
    // below.
    if (light && p && src) {
        if (light->type == LightType::spot || light->type == LightType::directional) {
            L = light->object().forward();
            n = -p->up();
            E = src->object().position();
            d = glm::dot(L, n);
            c = glm::dot(E, n);
            mat = directional_matrix(L, n, E);
        } else if (light->type == LightType::point) {
            L = light->object().position();
            n = -p->up();
            E = p->position();
            d = glm::dot(L, n);
            c = glm::dot(E, n) - d;
            mat = point_matrix(L, n, E);
        }
    }
    Shader::set_global_matrix("_projectionMatrix", mat);
    if (const Camera* camera = cam.get()) {
        Shader::set_global_matrix("_viewInv", camera->camera_to_world());
        Shader::set_global_matrix("_view", camera->world_to_camera());
    }
    if (_shadowMaterial) {
        _shadowMaterial->set_vector("_planeNormal", Vec4(p ? p->up() : Vec3(0, 1, 0), 0));
        // The globals hold the last shadow's matrix; each material keeps its own, so
        // shadows of several casters drawn with their own materials all land right.
        _shadowMaterial->set_matrix("_projectionMatrix", mat);
    }
}

void PlaneShadows::on_destroy() {
    if (Object* s = _objShadow.get()) s->destroy();
}

}  // namespace kel::game
