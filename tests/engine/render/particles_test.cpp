// Particle look: fading over each life, bursts and linked emitters, the draw
// order of blended puffs, streaks, and the puff texture's edges.
#include <gtest/gtest.h>

#include "engine/render/effects.h"
#include "engine/render/texture.h"
#include "support/world.h"

namespace kel {
namespace {

// Two emitters in one world. The references are initialized from the world's scene, so world must
// stay declared before them, and they are good only while their objects exist.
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
    // -1 lies outside the range of alpha, so a missing mesh cannot pass for an invisible particle.
    return p.render_mesh() ? p.render_mesh()->colors()[0].a : -1;
}

TEST(Particles, AlphaRisesFromZeroAndSinksToZeroWhateverTheColours) {
    Fx fx;
    ParticleSystem& p = fx.a;
    // With emission off, emit_now is the only source of particles. A life of 1 s makes seconds
    // simulated equal to the fraction of life spent.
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
    // 0.98 + 0.05 passes the end of the 1 s life, so the particle is removed.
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
    // No steady emission, so every particle counted in this part comes from a burst.
    lead.min_emission = lead.max_emission = 0;
    lead.min_energy = lead.max_energy = 0.5f;
    lead.burst = 12;
    lead.simulate(0.02f);
    EXPECT_EQ(lead.particle_count(), 0) << "off: no burst";
    lead.play();
    lead.simulate(0.02f);
    EXPECT_EQ(lead.particle_count(), 12);
    // Only 0.22 s have passed since the switch-on when this loop ends, less than the 0.5 s life,
    // so no death can hide a second burst.
    for (int i = 0; i < 10; ++i) lead.simulate(0.02f);
    EXPECT_EQ(lead.particle_count(), 12) << "one burst per switch-on, not per step";
    lead.stop();
    // 30 steps make 0.6 s, longer than any particle lives, so the next burst is counted from zero.
    for (int i = 0; i < 30; ++i) lead.simulate(0.02f);
    EXPECT_EQ(lead.particle_count(), 0);
    lead.play();
    lead.simulate(0.02f);
    EXPECT_EQ(lead.particle_count(), 12) << "switched on again, bursts again";

    // A follower emits at its share of the lead's rate while the lead is on.
    lead.burst = 0;
    // 40 per second × linked_rate 0.5 × 1 s gives the 20 expected below. The follower's particles
    // live 10 s, so none dies during the test and the count shows emission alone.
    lead.min_emission = lead.max_emission = 40;
    follower.emit = false;
    follower.min_energy = follower.max_energy = 10;
    follower.linked_to = &lead;
    follower.linked_rate = 0.5f;
    for (int i = 0; i < 50; ++i) follower.simulate(0.02f);  // 1 s
    EXPECT_NEAR(follower.particle_count(), 20, 1);
    lead.stop();
    // Another second with the lead off: an unchanged count means that nothing new was emitted.
    for (int i = 0; i < 50; ++i) follower.simulate(0.02f);
    EXPECT_NEAR(follower.particle_count(), 20, 1) << "stops with its lead";
    EXPECT_FALSE(follower.emit);
    fx.world.scene().find("a")->set_active(false);
    // The lead is played again after its object went inactive, so the earlier stop() is not what
    // keeps the follower off.
    lead.play();
    follower.simulate(0.02f);
    EXPECT_FALSE(follower.emit) << "a lead on an inactive object emits nothing, nor does its follower";
}

TEST(Particles, BlendedPuffsAreDrawnFarthestFirst) {
    Fx fx;
    ParticleSystem& p = fx.a;
    p.set_shared_material(soft_particle_material(ParticleLook::smoke, "smoke"));
    p.emit = false;
    // Long in depth as seen from the eye on the Z axis, so that the puffs lie at clearly different
    // distances.
    p.ellipsoid = {1, 1, 20};
    p.min_energy = p.max_energy = 5;
    p.emit_now(40);
    RenderContext ctx;
    ctx.eye = Vec3(0, 0, -30);
    p.prepare(ctx);
    const auto& v = p.render_mesh()->vertices();
    // 40 particles with four vertices each.
    ASSERT_EQ(v.size(), 160u);
    float before = 1e9f;
    for (size_t q = 0; q < v.size(); q += 4) {
        // Vertices 0 and 2 of a quad are opposite corners, so their midpoint is its centre however
        // the quad is turned.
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
    // No random part, so the speed is exactly 10 and the length below comes to 0.1 + 10 × 0.05 =
    // 0.6.
    p.random_velocity = Vec3(0);
    p.stretch = 0.05f;
    p.emit_now(1);
    p.prepare({});  // looking along +Z: the motion is across the view
    const auto& v = p.render_mesh()->vertices();
    // The quad's first edge runs along the motion and the edge from vertex 0 to vertex 3 across
    // it. The check takes the absolute value because either direction along X will do.
    Vec3 along = v[1] - v[0], across = v[3] - v[0];
    EXPECT_NEAR(std::abs(along.x), 0.1f + 10 * 0.05f, 1e-4f) << "size plus speed × stretch";
    EXPECT_NEAR(magnitude(across), 0.1f, 1e-4f) << "as thin as the particle";
}

// When nothing is drawn the billboards are not built, but culling and the
// visibility events must see the very box the built billboards would have.
TEST(Particles, WithNothingDrawnTheBoundsAreTheBuiltBillboardsBounds) {
    struct Case {
        const char* name;
        void (*set)(ParticleSystem&);
    };
    const Case cases[] = {
        {"turned billboards", [](ParticleSystem&) {}},
        {"streaks", [](ParticleSystem& p) { p.stretch = 0.05f; p.local_velocity = {8, 2, 0}; }},
        {"growing, unturned", [](ParticleSystem& p) { p.random_rotation = false; p.size_grow = 1.5f; }},
        {"local space on a turned object", [](ParticleSystem& p) {
             // Here the particles are placed by the object's transform, so bounds that left out
             // its turn or offset would differ.
             p.use_world_space = false;
             p.object().set_rotation(glm::angleAxis(0.7f, normalized(Vec3(1, 2, 0))));
             p.object().set_position({3, 1, -4});
         }},
    };
    RenderContext seen;
    seen.eye = {-5, 4, -12};
    // The view is turned about the Y axis, so the billboards do not line up with the world's X and
    // Z axes. The vector crossed with eye_right is perpendicular to it (0.3 - 0.3 = 0), and eye_up
    // comes out as +Y.
    seen.eye_right = normalized(Vec3(1, 0, -0.3f));
    seen.eye_up = normalized(glm::cross(Vec3(0.3f, 0, 1), seen.eye_right));
    // Differs from seen in the drawn flag alone, so a difference in bounds can only come from
    // skipping the billboards.
    RenderContext headless = seen;
    headless.drawn = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fx fx;  // two systems alike, with the same random sequence
        for (ParticleSystem* p : {&fx.a, &fx.b}) {
            // Runs before the common settings, which would overwrite a case's own ellipsoid,
            // emission or spin.
            c.set(*p);
            p->ellipsoid = {2, 1, 3};
            p->min_emission = p->max_emission = 60;
            p->spin = 2;
            for (int i = 0; i < 30; ++i) p->simulate(0.02f);
        }
        // 0.6 s at 60 per second gives up to about 36 particles; without enough of them the bounds
        // would prove little.
        ASSERT_GT(fx.a.particle_count(), 10);
        fx.a.prepare(seen);
        fx.b.prepare(headless);
        ASSERT_NE(fx.b.render_mesh(), nullptr) << "still there to be culled";
        EXPECT_TRUE(fx.b.render_mesh()->triangles().empty()) << "no billboards built";
        Bounds drawn = fx.a.world_bounds(), bare = fx.b.world_bounds();
        // Compared without tolerance: both ways of finding the box must give the very same floats.
        EXPECT_EQ(bare.center, drawn.center);
        EXPECT_EQ(bare.extents, drawn.extents);
        EXPECT_EQ(fx.b.particle_count(), fx.a.particle_count());
        // Drawn again, the same system builds its billboards in full.
        fx.b.prepare(seen);
        EXPECT_EQ(fx.b.render_mesh()->vertices(), fx.a.render_mesh()->vertices());
        EXPECT_EQ(fx.b.render_mesh()->triangles(), fx.a.render_mesh()->triangles());
    }
    Fx fx;
    fx.a.emit_now(3);
    fx.a.prepare(headless);
    // The mesh left by the previous prepare must not outlive the particles.
    fx.a.clear();
    fx.a.prepare(headless);
    EXPECT_EQ(fx.a.render_mesh(), nullptr) << "no particles, nothing to see";
}

TEST(Particles, PuffTilesFadeToNothingAtTheirEdges) {
    const Texture& t = *puff_texture();
    ASSERT_EQ(t.width(), t.height());
    // The texture is a grid of 2 × 2 tiles; k = 3, for example, starts at (tile, tile).
    int tile = t.width() / 2;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("tile " + std::to_string(k));
        int ox = (k % 2) * tile, oy = (k / 2) * tile;
        float edge = 0;
        // The four pairs walk all four borders of the tile at once. Keeping the largest alpha
        // means that a single visible border pixel fails the check.
        for (int i = 0; i < tile; ++i)
            for (auto [x, y] : {std::pair{i, 0}, std::pair{i, tile - 1}, std::pair{0, i}, std::pair{tile - 1, i}})
                edge = std::max(edge, t.get_pixel(ox + x, oy + y).a);
        EXPECT_EQ(edge, 0) << "an opaque edge draws a square";
        EXPECT_GT(t.get_pixel(ox + tile / 2, oy + tile / 2).a, 0.4f) << "a body to see";
    }
}

}  // namespace
}  // namespace kel
