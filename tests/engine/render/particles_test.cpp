// Particle look: fading over each life, bursts and linked emitters, the draw
// order of blended puffs, streaks, and the puff texture's edges.
#include <gtest/gtest.h>

#include "engine/render/effects.h"
#include "engine/render/texture.h"
#include "support/world.h"

namespace kel {
namespace {

struct Fx {
    test::World world{[](Scene& s) {
        s.create("a").add<ParticleSystem>();
        s.create("b").add<ParticleSystem>();
    }};
    ParticleSystem& a = *world.scene().find("a")->get<ParticleSystem>();
    ParticleSystem& b = *world.scene().find("b")->get<ParticleSystem>();
};

// The alpha of the first particle's vertices after building this frame's geometry.
float first_alpha(ParticleSystem& p) {
    p.prepare({});
    return p.render_mesh() ? p.render_mesh()->colors()[0].a : -1;
}

TEST(Particles, AlphaRisesFromZeroAndSinksToZeroWhateverTheColours) {
    Fx fx;
    ParticleSystem& p = fx.a;
    p.emit = false;
    p.min_energy = p.max_energy = 1;
    p.colors = {Color(1, 1, 1, 1), Color(0.5f, 0.5f, 0.5f, 1)};  // opaque to the very end
    p.emit_now(1);
    EXPECT_NEAR(first_alpha(p), 0, 1e-6) << "born invisible";
    p.simulate(0.5f);
    EXPECT_NEAR(first_alpha(p), 1, 1e-6) << "full in mid life";
    float last = 1;
    for (int i = 0; i < 24; ++i) {  // to 0.98 of the life
        p.simulate(0.02f);
        float a = first_alpha(p);
        EXPECT_LE(a, last + 1e-6) << "only fades out towards the end";
        last = a;
    }
    EXPECT_LT(last, 0.08f) << "all but gone just before it dies";
    p.simulate(0.05f);
    EXPECT_EQ(p.particle_count(), 0);
    p.prepare({});
    EXPECT_EQ(p.render_mesh(), nullptr) << "nothing left to draw";
}

TEST(Particles, BurstsOnEverySwitchOnAndLinkedEmittersFollowTheirLead) {
    Fx fx;
    ParticleSystem& lead = fx.a;
    ParticleSystem& follower = fx.b;
    lead.emit = false;
    lead.min_emission = lead.max_emission = 0;
    lead.min_energy = lead.max_energy = 0.5f;
    lead.burst = 12;
    lead.simulate(0.02f);
    EXPECT_EQ(lead.particle_count(), 0) << "off: no burst";
    lead.play();
    lead.simulate(0.02f);
    EXPECT_EQ(lead.particle_count(), 12);
    for (int i = 0; i < 10; ++i) lead.simulate(0.02f);
    EXPECT_EQ(lead.particle_count(), 12) << "one burst per switch-on, not per step";
    lead.stop();
    for (int i = 0; i < 30; ++i) lead.simulate(0.02f);
    EXPECT_EQ(lead.particle_count(), 0);
    lead.play();
    lead.simulate(0.02f);
    EXPECT_EQ(lead.particle_count(), 12) << "switched on again, bursts again";

    // A follower emits at its share of the lead's rate while the lead is on.
    lead.burst = 0;
    lead.min_emission = lead.max_emission = 40;
    follower.emit = false;
    follower.min_energy = follower.max_energy = 10;
    follower.linked_to = &lead;
    follower.linked_rate = 0.5f;
    for (int i = 0; i < 50; ++i) follower.simulate(0.02f);  // 1 s
    EXPECT_NEAR(follower.particle_count(), 20, 1);
    lead.stop();
    for (int i = 0; i < 50; ++i) follower.simulate(0.02f);
    EXPECT_NEAR(follower.particle_count(), 20, 1) << "stops with its lead";
    EXPECT_FALSE(follower.emit);
    fx.world.scene().find("a")->set_active(false);
    lead.play();
    follower.simulate(0.02f);
    EXPECT_FALSE(follower.emit) << "a lead on an inactive object emits nothing, nor does its follower";
}

TEST(Particles, BlendedPuffsAreDrawnFarthestFirst) {
    Fx fx;
    ParticleSystem& p = fx.a;
    p.set_shared_material(soft_particle_material(ParticleLook::smoke, "smoke"));
    p.emit = false;
    p.ellipsoid = {1, 1, 20};
    p.min_energy = p.max_energy = 5;
    p.emit_now(40);
    RenderContext ctx;
    ctx.eye = Vec3(0, 0, -30);
    p.prepare(ctx);
    const auto& v = p.render_mesh()->vertices();
    ASSERT_EQ(v.size(), 160u);
    float before = 1e9f;
    for (size_t q = 0; q < v.size(); q += 4) {
        Vec3 centre = (v[q] + v[q + 2]) * 0.5f;
        float d = distance(centre, ctx.eye);
        EXPECT_LE(d, before + 1e-4f) << "quad " << q / 4;
        before = d;
    }
}

TEST(Particles, StreaksStretchAlongTheirMotionAcrossTheView) {
    Fx fx;
    ParticleSystem& p = fx.a;
    p.emit = false;
    p.min_size = p.max_size = 0.1f;
    p.local_velocity = {10, 0, 0};
    p.random_velocity = Vec3(0);
    p.stretch = 0.05f;
    p.emit_now(1);
    p.prepare({});  // looking along +Z: the motion is across the view
    const auto& v = p.render_mesh()->vertices();
    Vec3 along = v[1] - v[0], across = v[3] - v[0];
    EXPECT_NEAR(std::abs(along.x), 0.1f + 10 * 0.05f, 1e-4f) << "size plus speed × stretch";
    EXPECT_NEAR(magnitude(across), 0.1f, 1e-4f) << "as thin as the particle";
}

TEST(Particles, PuffTilesFadeToNothingAtTheirEdges) {
    const Texture& t = *puff_texture();
    ASSERT_EQ(t.width(), t.height());
    int tile = t.width() / 2;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("tile " + std::to_string(k));
        int ox = (k % 2) * tile, oy = (k / 2) * tile;
        float edge = 0;
        for (int i = 0; i < tile; ++i)
            for (auto [x, y] : {std::pair{i, 0}, std::pair{i, tile - 1}, std::pair{0, i}, std::pair{tile - 1, i}})
                edge = std::max(edge, t.get_pixel(ox + x, oy + y).a);
        EXPECT_EQ(edge, 0) << "an opaque edge draws a square";
        EXPECT_GT(t.get_pixel(ox + tile / 2, oy + tile / 2).a, 0.4f) << "a body to see";
    }
}

}  // namespace
}  // namespace kel
