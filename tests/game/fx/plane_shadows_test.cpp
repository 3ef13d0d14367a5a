// Planar shadows: where the matrices put a caster's vertices, what shadow
// object each kind of renderer gets, and how several shadows share the globals.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/render/effects.h"
#include "engine/render/shader.h"
#include "game/fx/plane_shadows.h"
#include "support/world.h"

using namespace kel;
using game::PlaneShadows;

namespace {

// Applies a projection matrix to a point. The division by w is essential for point lights, whose
// matrices give a different w for each point.
Vec3 project(const Mat4& m, Vec3 p) {
    Vec4 q = m * Vec4(p, 1);
    return Vec3(q) / q.w;
}

Object& light(Scene& s, LightType type, Vec3 pos, Vec3 forward = {0, -1, 0}) {
    Object& o = s.create("light");
    o.set_position(pos);
    // look_rotation needs an up vector that is not parallel to the direction, so a light pointing
    // down takes axis::forward instead. The check sees forward before it is normalized, so (0.5,
    // -1, 0.3) takes that branch as well.
    o.set_rotation(look_rotation(normalized(forward), std::abs(forward.y) > 0.99f ? axis::forward : axis::up));
    o.add<Light>().type = type;
    return o;
}

Object& caster(Scene& s, const std::string& name, Vec3 pos) {
    Object& o = s.create(name);
    o.set_position(pos);
    o.add<MeshFilter>(Mesh::box(Vec3(2, 1, 4)));
    o.add<MeshRenderer>();
    return o;
}

// Pointers into the scene, which owns the objects; they are valid only while the test's World
// lives.
struct Stage {
    PlaneShadows* ps = nullptr;
    Object* cast = nullptr;
};

// One caster, one plane, one light, one camera; a frame runs SetUp and one update.
Stage stage(Scene& s, LightType type, Vec3 light_pos, Vec3 light_fwd, Vec3 plane_pos, Quat plane_rot, Vec3 at) {
    Stage st;
    Object& plane = s.create("plane");
    plane.set_position_and_rotation(plane_pos, plane_rot);
    Object& l = light(s, type, light_pos, light_fwd);
    Object& cam = s.create("cam");
    cam.tag = "MainCamera";
    cam.set_position({0, 8, -20});
    auto& camera = cam.add<Camera>();
    st.cast = &caster(s, "coche", at);
    // All references are wired by hand before the first frame, because that is when the component
    // sets itself up from them.
    st.ps = &s.create("shadows").add<PlaneShadows>();
    st.ps->plane = &plane;
    st.ps->objToProjectRenderer = st.cast->get<MeshRenderer>();
    st.ps->theLight = l.get<Light>();
    st.ps->cam = &camera;
    return st;
}

}  // namespace

TEST(PlaneShadows, SunlikeLightsFlattenTheCasterOntoThePlaneThroughItsOwnPosition) {
    struct Case {
        const char* what;
        LightType type;
        Vec3 forward;
        Quat plane;
    };
    // The plane object sits at y = -3 and the caster at y = 2 in every case, so a shadow cast on
    // the plane's own height would fail.
    const Case cases[] = {
        {"straight down, level plane", LightType::directional, {0, -1, 0}, quat_identity()},
        {"slanting, level plane", LightType::directional, {0.5f, -1, 0.3f}, quat_identity()},
        {"spot slanting, tilted plane", LightType::spot, {-0.3f, -1, 0.2f}, euler({12, 0, -8})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stage st;
        test::World w([&](Scene& s) { st = stage(s, c.type, {0, 30, 0}, c.forward, {5, -3, 2}, c.plane, {3, 2, -1}); });
        w.frame();
        const Mat4& m = st.ps->mat;
        EXPECT_EQ(Shader::global_matrix("_projectionMatrix"), m);
        // Only the plane's rotation enters the expectation, through its normal. Its position plays
        // no part for these lights.
        Vec3 up = c.plane * axis::up, dir = normalized(c.forward);
        for (Vec3 v : st.cast->get<MeshFilter>()->shared_mesh()->vertices()) {
            Vec3 p = st.cast->transform_point(v), q = project(m, p);
            // On the plane with the plane's normal through the caster's position...
            EXPECT_NEAR(glm::dot(q - st.cast->position(), up), 0, 1e-4f);
            // ...reached along the light.
            EXPECT_NEAR(glm::length(glm::cross(q - p, dir)), 0, 1e-4f);
        }
        if (c.forward == Vec3(0, -1, 0)) {
            // Straight down keeps x and z and sets y to the caster's 2: (1, 7, 2) becomes (1, 2,
            // 2). The second point starts below the plane, at y = 0, and is lifted to it.
            for (Vec3 p : {Vec3(1, 7, 2), Vec3(-4, 0, 9)}) EXPECT_NEAR(glm::distance(project(m, p), Vec3(p.x, 2, p.z)), 0, 1e-5f);
        }
    }
}

TEST(PlaneShadows, APointLightCastsFromItsPosition) {
    Stage st;
    test::World w([&](Scene& s) {
        // The caster stands at y = 3 but the plane used is the object's own at y = 1, unlike with
        // the sunlike lights above.
        st = stage(s, LightType::point, {0, 10, 0}, {0, -1, 0}, {4, 1, -3}, quat_identity(), {2, 3, 0});
    });
    w.frame();
    // Light (0, 10, 0), plane y = 1: n = (0, −1, 0), d = −10, c = −1 + 10 = 9.
    const float rows[4][4] = {{9, 0, 0, 0}, {0, -1, 0, 10}, {0, 0, 9, 0}, {0, -1, 0, 10}};
    // GLM stores matrices by column, so element (row i, column j) is mat[j][i].
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(st.ps->mat[j][i], rows[i][j]) << "row " << i << " column " << j;
    EXPECT_FLOAT_EQ(st.ps->d, -10);
    EXPECT_FLOAT_EQ(st.ps->c, 9);
    // The ray from the lamp through (2, 5, 0) meets y = 1 at x = 3.6.
    EXPECT_NEAR(glm::distance(project(st.ps->mat, {2, 5, 0}), Vec3(3.6f, 1, 0)), 0, 1e-5f);
}

// Three shadows share one plane, light, camera and material, and differ in the renderer they
// follow: a plain mesh, a skinned mesh and a particle system.
TEST(PlaneShadows, EachRendererKindGetsItsShadowCopy) {
    PlaneShadows *plain = nullptr, *skinned = nullptr, *other = nullptr;
    Object *body = nullptr, *rig = nullptr, *smoke = nullptr, *bone = nullptr, *pl = nullptr;
    auto dark = Material::create("Shadows/Planar", "dark");
    test::World w([&](Scene& s) {
        pl = &s.create("plane");
        Object& l = light(s, LightType::directional, {0, 20, 0});
        Object& cam = s.create("cam");
        auto& camera = cam.add<Camera>();
        body = &caster(s, "body", {1, 1, 1});
        rig = &s.create("rig");
        bone = &s.create("bone", rig);
        auto& sk = rig->add<SkinnedMeshRenderer>();
        sk.shared_mesh = Mesh::box();
        // With an identity bind pose and every vertex fully weighted to bone 0, the skinned mesh
        // moves exactly as that bone does, which makes the later bounds check simple.
        sk.shared_mesh->bind_poses = {Mat4(1.0f)};
        size_t nv = sk.shared_mesh->vertices().size();
        sk.shared_mesh->bone_indices.assign(nv, glm::ivec4(0));
        sk.shared_mesh->bone_weights.assign(nv, Vec4(1, 0, 0, 0));
        sk.bones = {bone};
        smoke = &s.create("smoke");
        smoke->set_position({0, 4, 7});
        smoke->add<ParticleSystem>();
        auto put = [&](Renderer* r) {
            auto& ps = s.create("ps").add<PlaneShadows>();
            ps.plane = pl;
            ps.objToProjectRenderer = r;
            ps.shadowMaterial = dark;
            ps.theLight = l.get<Light>();
            ps.cam = &camera;
            return &ps;
        };
        // The order of creation matters: the particle system's shadow comes last, and the global
        // matrix is later expected to be its own.
        plain = put(body->get<MeshRenderer>());
        skinned = put(&sk);
        other = put(smoke->get<ParticleSystem>());
    });
    // The caster is moved and scaled before the first frame, so the shadow must take over its
    // current transform, not the one it was created with.
    body->set_position({6, 2, -3});
    body->set_local_scale({1, 2, 1});
    w.frame();

    Object* s1 = w.scene().find("body shadow");
    ASSERT_TRUE(s1);
    EXPECT_EQ(plain->_objShadow.get(), s1);
    EXPECT_EQ(s1->get<MeshFilter>()->shared_mesh(), body->get<MeshFilter>()->shared_mesh());
    auto* r1 = s1->get<MeshRenderer>();
    ASSERT_TRUE(r1);
    // The material given is used as it is, not as a copy, so values the component sets can be read
    // back from dark.
    EXPECT_EQ(r1->shared_material(), dark);
    EXPECT_EQ(plain->_shadowMaterial, dark);
    EXPECT_FALSE(r1->cast_shadows);
    EXPECT_FALSE(r1->receive_shadows);
    EXPECT_EQ(s1->position(), body->position());
    EXPECT_EQ(s1->local_scale(), body->local_scale());
    // The normal goes out with w = 0, as a direction.
    EXPECT_EQ(dark->get_vector("_planeNormal"), Vec4(0, 1, 0, 0));

    Object* s2 = w.scene().find("rig shadow");
    ASSERT_TRUE(s2);
    auto* r2 = s2->get<SkinnedMeshRenderer>();
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->shared_mesh, rig->get<SkinnedMeshRenderer>()->shared_mesh);
    ASSERT_EQ(r2->bones.size(), 1u);
    // Same bone object as the caster's, so moving it animates the shadow with no copying of poses.
    EXPECT_EQ(r2->bones[0].get(), bone);
    // It follows the same bones.
    bone->set_position({0, 5, 0});
    w.frame();
    r2->skin();  // a drawn frame's preparation does this
    ASSERT_TRUE(r2->render_mesh());
    EXPECT_NEAR(r2->render_mesh()->bounds().center.y, 5, 1e-4f);

    // Another kind: an empty object, nothing drawn, the matrices still go out.
    Object* s3 = w.scene().find("smoke shadow");
    ASSERT_TRUE(s3);
    EXPECT_EQ(other->_objShadow.get(), s3);
    EXPECT_EQ(s3->get<Renderer>(), nullptr);
    EXPECT_EQ(other->_shadowMaterial, nullptr);
    EXPECT_NE(other->mat, Mat4(0.0f));
    // The three matrices differ because each plane passes through its own caster, at y = 2, 0 and
    // 4. The global one therefore shows that the last shadow wrote it.
    EXPECT_EQ(Shader::global_matrix("_projectionMatrix"), other->mat);
    const Camera* cam = other->cam.get();
    EXPECT_EQ(Shader::global_matrix("_view"), cam->world_to_camera());
    EXPECT_EQ(Shader::global_matrix("_viewInv"), cam->camera_to_world());

    // The caster gone, its shadow goes too.
    body->destroy();
    w.frames(2);
    EXPECT_EQ(w.scene().find("body shadow"), nullptr);
}

// Covers what happens when two shadows write the same global names in one frame.
TEST(PlaneShadows, SeveralShadowsShareTheGlobalsTheLastOneWinsEachMaterialKeepsItsOwn) {
    PlaneShadows *first = nullptr, *second = nullptr;
    test::World w([&](Scene& s) {
        Object& pl = s.create("plane");
        Object& a = light(s, LightType::point, {0, 8, 0});
        Object& b = light(s, LightType::point, {20, 6, 5});
        auto put = [&](const char* name, Object& l, Vec3 at) {
            Object& c = caster(s, name, at);
            auto& ps = s.create("ps").add<PlaneShadows>();
            ps.plane = &pl;
            ps.objToProjectRenderer = c.get<MeshRenderer>();
            // Each shadow has a material of its own, since a material holds a single value per
            // property name and a shared one could not keep both matrices.
            ps.shadowMaterial = Material::create("Shadows/Planar");
            ps.theLight = l.get<Light>();
            return &ps;
        };
        // For a point light the matrix comes from the lamp and the plane. The plane is shared, so
        // it is the two lamp positions that make the matrices differ.
        first = put("one", a, {1, 1, 0});
        second = put("two", b, {18, 1, 4});
    });
    w.frame();
    ASSERT_NE(first->mat, second->mat);
    // The second component updates after the first and overwrites the global. The per-material
    // values below keep the first shadow's matrix available.
    EXPECT_EQ(Shader::global_matrix("_projectionMatrix"), second->mat);
    EXPECT_EQ(first->_shadowMaterial->get_matrix("_projectionMatrix"), first->mat);
    EXPECT_EQ(second->_shadowMaterial->get_matrix("_projectionMatrix"), second->mat);
}
