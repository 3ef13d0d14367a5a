// The standard program's cheaper variants must paint what the full work paints:
// an untextured material skips the texture fetch, and the sun's shadow
// coordinate is worked out per vertex. Needs a display: ctest runs these under
// Xvfb (tests/cmake/gl_draws.cmake); without one they skip.
#include <gtest/gtest.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/scene.h"
#include "engine/render/camera.h"
#include "engine/render/gl_renderer.h"
#include "engine/render/light.h"
#include "engine/render/render_world.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"
#include "engine/render/window.h"
#include "engine/render/gl/gl_window_test.h"

namespace kel {
namespace {

// A block on a ground under a low sun, with a lamp beside it.
struct BlockStage {
    Scene scene{"block"};

    BlockStage(bool white_texture, ShadowMode shadows) {
        Scene::BuildScope scope(scene);
        scene.service<RenderSettings>().sky = SkyKind::day;
        Object& cam = scene.create("cam");
        cam.tag = "MainCamera";
        cam.set_position(Vec3(0, 12, -18));
        cam.look_at(Vec3(0, 0, 2));
        cam.add<Camera>();
        Object& sun = scene.create("sun");
        sun.set_rotation(look_rotation(normalized(Vec3(0.5f, -0.6f, -0.6f))));
        auto& sl = sun.add<Light>();
        sl.type = LightType::directional;
        sl.shadows = shadows;
        Object& lamp = scene.create("lamp");
        lamp.set_position(Vec3(-4, 2, -2));
        auto& l = lamp.add<Light>();
        l.type = LightType::point;
        l.range = 8;
        l.intensity = 2;
        auto ground = Material::create("Standard", Color(0.8f, 0.7f, 0.5f, 1));
        auto block = Material::create("Standard", Color(0.5f, 0.6f, 0.9f, 1));
        for (auto* m : {&ground, &block})
            if (white_texture) (*m)->set_main_texture(Texture::white());
        add(Mesh::plane(Vec2(40), 8), ground, Vec3(0));
        add(Mesh::box(Vec3(3, 4, 3)), block, Vec3(0, 2, 2));
    }

    void add(std::shared_ptr<Mesh> mesh, const std::shared_ptr<Material>& mat, Vec3 at) {
        Object& o = scene.create("thing");
        o.set_position(at);
        o.add<MeshFilter>(std::move(mesh));
        o.add<MeshRenderer>().set_shared_material(mat);
    }
};

class StandardLook : public GlWindowTest {
protected:
    std::vector<unsigned char> draw(GlRenderer& r, BlockStage& s) { return draw_pixels(r, s.scene); }
};

TEST_F(StandardLook, UntexturedMaterialsPaintWhatTheWhiteTexturePaints) {
    GlRenderer renderer(*window_);
    for (ShadowMode m : {ShadowMode::none, ShadowMode::hard}) {
        BlockStage bare(false, m), white(true, m);
        EXPECT_EQ(draw(renderer, bare), draw(renderer, white)) << (m == ShadowMode::hard ? "with shadows" : "without");
    }
}

// The block's shadow darkens the ground behind it and brightens nothing.
TEST_F(StandardLook, TheSunsShadowFallsBehindTheBlock) {
    GlRenderer renderer(*window_);
    BlockStage plain(false, ShadowMode::none), shadowed(false, ShadowMode::hard);
    auto a = draw(renderer, plain), b = draw(renderer, shadowed);
    int darker = 0, brighter = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        int da = a[i] + a[i + 1] + a[i + 2], db = b[i] + b[i + 1] + b[i + 2];
        darker += db < da - 6;
        brighter += db > da + 1;
    }
    EXPECT_GT(darker, 100) << darker;
    EXPECT_EQ(brighter, 0);
}

}  // namespace
}  // namespace kel
