// The GL renderer's shared buffers for static meshes: neighbours of one material
// go out in one draw call and the picture stays exactly what separate draws give,
// also after a "static" mesh changes or some of them are gone. Needs a display:
// ctest runs these under Xvfb (tests/cmake/gl_draws.cmake); without one they skip.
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
#include "engine/render/window.h"
#include "engine/render/gl/gl_window_test.h"

namespace kel {
namespace {

// Tiles side by side in front of a camera, lit by a shadow-casting sun and
// one lamp at the middle, so that some tiles take the lamp and some do not.
struct TileStage {
    Scene scene{"tiles"};
    std::vector<Object*> tiles;
    std::vector<std::shared_ptr<Mesh>> meshes;

    explicit TileStage(bool static_meshes) {
        Scene::BuildScope scope(scene);
        auto& rs = scene.service<RenderSettings>();
        rs.sky = SkyKind::day;
        Object& cam = scene.create("cam");
        cam.tag = "MainCamera";
        cam.set_position(Vec3(0, 14, -16));
        cam.look_at(Vec3(0, 0, 4));
        cam.add<Camera>();
        Object& sun = scene.create("sun");
        sun.set_rotation(look_rotation(normalized(Vec3(0.3f, -0.9f, 0.2f))));
        auto& sl = sun.add<Light>();
        sl.type = LightType::directional;
        sl.shadows = ShadowMode::hard;  // the tiles are casters too: the shadow pass merges them as well
        Object& lamp = scene.create("lamp");
        lamp.set_position(Vec3(0, 2, 4));
        auto& l = lamp.add<Light>();
        l.type = LightType::point;
        l.range = 7;
        l.intensity = 2;
        auto lit = Material::create("Standard", Color(0.8f, 0.7f, 0.5f, 1));
        auto unlit = Material::create("Unlit/Color", Color(0.2f, 0.5f, 0.9f, 1));
        for (int z = 0; z < 4; ++z)
            for (int x = 0; x < 6; ++x) {
                // Positions in world space and an identity transform, as the city's tiles have;
                // blocks of differing heights, so that they shadow each other.
                float h = 0.5f + float((x + 2 * z) % 3);
                auto m = Mesh::box(Vec3(4, h, 4));
                for (Vec3& v : m->vertices_mut()) v += Vec3(float(x) * 4 - 10, h * 0.5f, float(z) * 4);
                m->recalculate_bounds();
                Object& o = scene.create("tile");
                o.add<MeshFilter>(m);
                auto& r = o.add<MeshRenderer>();
                r.set_shared_material(z == 3 ? unlit : lit);
                r.static_mesh = static_meshes;
                tiles.push_back(&o);
                meshes.push_back(m);
            }
    }
};

// A wide ground of many triangles under five lamps, each reaching only a part of it.
struct GroundStage {
    Scene scene{"ground"};

    explicit GroundStage(bool static_mesh) {
        Scene::BuildScope scope(scene);
        scene.service<RenderSettings>().sky = SkyKind::night;
        Object& cam = scene.create("cam");
        cam.tag = "MainCamera";
        cam.set_position(Vec3(0, 30, -42));
        cam.look_at(Vec3(0, 0, 0));
        cam.add<Camera>();
        Object& moon = scene.create("moon");
        moon.set_rotation(look_rotation(normalized(Vec3(0.4f, -0.8f, 0.3f))));
        auto& ml = moon.add<Light>();
        ml.type = LightType::directional;
        ml.intensity = 0.3f;
        ml.shadows = ShadowMode::hard;
        const Vec3 lamps[] = {{-20, 2, -10}, {15, 2, 5}, {0, 2, 20}, {24, 2, -24}, {-26, 2, 26}};
        for (Vec3 p : lamps) {
            Object& lamp = scene.create("lamp");
            lamp.set_position(p);
            auto& l = lamp.add<Light>();
            l.type = LightType::point;
            l.range = 9;
            l.intensity = 2;
        }
        Object& o = scene.create("ground");
        o.add<MeshFilter>(Mesh::plane(Vec2(64), 16));
        auto& r = o.add<MeshRenderer>();
        r.set_shared_material(Material::create("Standard", Color(0.8f, 0.7f, 0.5f, 1)));
        r.static_mesh = static_mesh;
    }
};

struct Frame {
    std::vector<unsigned char> px;
    int draw_calls = 0;
};

// Pixels that differ between two frames.
int differing(const Frame& a, const Frame& b) {
    int n = 0;
    for (size_t i = 0; i + 3 < a.px.size() && i + 3 < b.px.size(); i += 4)
        n += a.px[i] != b.px[i] || a.px[i + 1] != b.px[i + 1] || a.px[i + 2] != b.px[i + 2];
    return n;
}

class StaticDraws : public GlWindowTest {
protected:
    template <class Stage>
    Frame draw(GlRenderer& r, Stage& s) {
        Frame f;
        f.px = draw_pixels(r, s.scene);
        f.draw_calls = r.stats().draw_calls;
        return f;
    }
};

TEST_F(StaticDraws, MergedDrawsPaintWhatSeparateDrawsPaint) {
    GlRenderer renderer(*window_);
    TileStage separate(false), merged(true);
    Frame a = draw(renderer, separate), b = draw(renderer, merged);
    EXPECT_EQ(differing(a, b), 0);
    // 24 tiles and the sky apart; merged, far fewer calls (the lamp splits some runs).
    EXPECT_GE(a.draw_calls, 25);
    EXPECT_LT(b.draw_calls, a.draw_calls / 2);
    // The next frame draws from the buffers already there.
    EXPECT_EQ(differing(draw(renderer, merged), b), 0);
}

TEST_F(StaticDraws, ChangedOrRemovedStaticMeshesStillDrawRight) {
    GlRenderer renderer(*window_);
    TileStage separate(false), merged(true);
    draw(renderer, separate);
    draw(renderer, merged);
    // A "static" mesh that changes after all: lifted and tinted, in both stages.
    for (TileStage* st : {&separate, &merged}) {
        Mesh& m = *st->meshes[8];
        for (Vec3& v : m.vertices_mut()) v.y += 1.5f;
        m.set_colors(std::vector<Color>(m.vertices().size(), Color(1, 0.1f, 0.1f, 1)));
        m.recalculate_bounds();
    }
    Frame a = draw(renderer, separate), b = draw(renderer, merged);
    EXPECT_EQ(differing(a, b), 0);
    // Half the tiles gone: their shared buffers are given back, the rest still draw.
    for (TileStage* st : {&separate, &merged}) {
        for (size_t i = 0; i < st->tiles.size(); i += 2) {
            st->scene.destroy(st->tiles[i]);
            st->meshes[i].reset();
        }
        st->scene.end_frame();
    }
    a = draw(renderer, separate);
    b = draw(renderer, merged);
    EXPECT_EQ(differing(a, b), 0);
    // And a fresh stage after the old one's buffers went.
    TileStage again(true), again_separate(false);
    EXPECT_EQ(differing(draw(renderer, again), draw(renderer, again_separate)), 0);
}

// A static mesh is drawn in parts, each lit only by the lights that reach it:
// the picture must not lose or gain any light.
TEST_F(StaticDraws, GroundDrawnInPartsPaintsWhatOneDrawPaints) {
    GlRenderer renderer(*window_);
    GroundStage whole(false), parts(true);
    Frame a = draw(renderer, whole), b = draw(renderer, parts);
    EXPECT_EQ(differing(a, b), 0);
    EXPECT_EQ(differing(draw(renderer, parts), b), 0);
}

}  // namespace
}  // namespace kel
