// The cars' smoke, fire and explosion and the impact sparks draw as soft round
// particles: a texture with an opaque edge shows every particle as a square.
#include <gtest/gtest.h>

#include <string>

#include "content/templates/templates.h"
#include "engine/core/scene.h"
#include "engine/render/effects.h"

using namespace kel;

namespace {

// The highest alpha on the border of any of the texture's tiles.
float tile_edge_alpha(const Texture& t, int tiles) {
    int w = t.width() / tiles, h = t.height() / tiles;
    float edge = 0;
    for (int k = 0; k < tiles * tiles; ++k) {
        int ox = (k % tiles) * w, oy = (k / tiles) * h;
        for (int x = 0; x < w; ++x) edge = std::max({edge, t.get_pixel(ox + x, oy).a, t.get_pixel(ox + x, oy + h - 1).a});
        for (int y = 0; y < h; ++y) edge = std::max({edge, t.get_pixel(ox, oy + y).a, t.get_pixel(ox + w - 1, oy + y).a});
    }
    return edge;
}

}  // namespace

TEST(CarEffects, EveryParticleEffectIsARoundSoftPuff) {
    Scene s("car-effects");
    std::vector<std::string> names = content::race_car_templates();
    names.push_back("spark");
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        Object* o = s.instantiate(name, Vec3(0), quat_identity());
        ASSERT_NE(o, nullptr);
        auto effects = o->get_all_in_children<ParticleSystem>(true);
        EXPECT_GE(effects.size(), name == "spark" ? 1u : 4u);
        for (ParticleSystem* p : effects) {
            SCOPED_TRACE(p->object().name);
            const Material* m = p->draw_material(0);
            ASSERT_NE(m, nullptr);
            auto tex = m->main_texture();
            ASSERT_NE(tex, nullptr) << "no texture: a plain square";
            ASSERT_GE(p->atlas_tiles, 1);
            EXPECT_EQ(tile_edge_alpha(*tex, p->atlas_tiles), 0) << tex->name;
            EXPECT_NE(m->shader().desc().blend, BlendMode::opaque);
        }
    }
}
