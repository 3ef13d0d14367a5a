// Floaters on real Bullet bodies over a layer-4 water sheet: the lift at the
// surface and above it for each kind, the damping against vertical speed, a
// dropped body bobbing down to its float height, and the ray's water level.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/world.h"
#include "game/vehicles/floaters.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

constexpr float kLevel = 1.0f;  // not 0, so a floater that never found the water shows

enum class Kind { single, multipoint, raycast };
const char* name(Kind k) { return k == Kind::single ? "jsfloater_166" : k == Kind::multipoint ? "floater_multipoint" : "floater_raycast"; }

// A layer-4 trigger sheet whose top is at `level`, as the harbour has.
void water_sheet(Scene& s, Vec3 centre_xz, float level, float size = 40) {
    Object& o = s.create("superficie_agua");
    o.layer = kFloaterWaterLayer;
    o.set_position({centre_xz.x, level - 0.1f, centre_xz.z});
    auto& c = o.add<BoxCollider>();
    c.size = {size, 0.2f, size};
    c.is_trigger = true;
}

struct Rig {
    Kind kind;
    float mass = 2;
    float float_height = 0.5f;
    float damp = 0;
    // Lift points, relative to the body's origin (the single kind takes the first as its offset).
    std::vector<Vec3> points = {{-1, -0.2f, 0}, {1, -0.2f, 0}};
    bool gravity = false;
};

// One floating box over the water, built by `rig`.
struct Pool {
    explicit Pool(Rig rig, std::function<void(Scene&)> extra = {})
        : rig(rig), world([this, rig, extra](Scene& s) {
              water_sheet(s, Vec3(0), kLevel);
              Object& o = s.create("barca");
              o.set_position({0, 5, 0});
              auto& c = o.add<BoxCollider>();
              c.size = {2.4f, 0.6f, 1};
              rb = &o.add<RigidBody>();
              rb->set_mass(rig.mass);
              rb->set_use_gravity(rig.gravity);
              rb->drag = 0;
              rb->angular_drag = 0;
              std::vector<Ref<Object>> pts;
              for (size_t i = 0; i < rig.points.size(); ++i) {
                  Object& p = s.create("flotador_" + std::to_string(i), &o);
                  p.set_local_position(rig.points[i]);
                  pts.push_back(&p);
              }
              switch (rig.kind) {
                  case Kind::single: {
                      auto& f = o.add<jsfloater_166>();
                      f.waterLevel = kLevel;
                      f.floatHeight = rig.float_height;
                      f.bounceDamp = rig.damp;
                      f.buoyancyCentreOffset = rig.points.front();
                      floater = &f;
                      break;
                  }
                  case Kind::multipoint: {
                      auto& f = o.add<floater_multipoint>();
                      f.waterLevel = kLevel;
                      f.floatHeight = rig.float_height;
                      f.bounceDamp = rig.damp;
                      f.bPoints = pts;
                      floater = &f;
                      break;
                  }
                  case Kind::raycast: {
                      auto& f = o.add<floater_raycast>();
                      f.floatHeight = rig.float_height;
                      f.bounceDamp = rig.damp;
                      f.bPoints = pts;
                      raycast = &f;
                      floater = &f;
                      break;
                  }
              }
              if (extra) extra(s);
          }) {
        world.frame();
    }
    Object& body() { return rb->object(); }
    PhysicsWorld& physics() { return world.scene().service<PhysicsWorld>(); }

    // Force and torque-driven spin the floater gives the body in one physics
    // step at `origin` moving at `velocity`, the frame loop kept out of it.
    struct Push {
        Vec3 force;
        Vec3 spin;
    };
    Push one_step(Vec3 origin, Vec3 velocity = Vec3(0), Quat rotation = Quat(1, 0, 0, 0)) {
        floater->set_enabled(false);
        physics().step();  // whatever the loop left pending
        body().set_position_and_rotation(origin, rotation);
        rb->set_velocity(velocity);
        rb->set_angular_velocity(Vec3(0));
        floater->fixed_update();
        physics().step();
        floater->set_enabled(true);
        return {(rb->velocity() - velocity) * rb->mass() / fixed_delta_time(), rb->angular_velocity()};
    }
    // Origin that puts the lift points `h` above the water.
    Vec3 points_at(float h) const { return {0, kLevel + h - rig.points.front().y, 0}; }

    Rig rig;
    RigidBody* rb = nullptr;
    Behaviour* floater = nullptr;
    floater_raycast* raycast = nullptr;
    test::World world;
};

constexpr Kind kKinds[] = {Kind::single, Kind::multipoint, Kind::raycast};
// Total lift at the surface: g for the single point and the ray floater (shared
// over N), g × m × 0.05 for the multipoint one.
float scale(Kind k, float mass) { return k == Kind::multipoint ? mass * 0.05f : 1.0f; }
// Lift points balanced about the centre of mass.
std::vector<Vec3> centred(Kind k) {
    if (k == Kind::single) return {{0, -0.2f, 0}};
    return {{-1, -0.2f, 0}, {1, -0.2f, 0}};
}

}  // namespace

TEST(Floaters, LiftIsZeroAtFloatHeightAndOneAtTheSurfaceForEveryKind) {
    struct Row {
        float above;   // points above the water, in float heights
        float factor;  // expected f, summed over the points
        Vec3 gravity;
    };
    const Row rows[] = {
        {1.0f, 0, {0, -9.81f, 0}},    {2.0f, 0, {0, -9.81f, 0}},  {0.0f, 1, {0, -9.81f, 0}},
        {0.5f, 0.5f, {0, -9.81f, 0}}, {-1.0f, 2, {0, -9.81f, 0}}, {0.0f, 1, {0, -4, 0}},
    };
    for (Kind k : kKinds) {
        Pool pool({.kind = k, .mass = 200, .points = centred(k)});
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(name(k)) + " at " + std::to_string(r.above) + " float heights, g " +
                         std::to_string(r.gravity.y));
            pool.physics().set_gravity(r.gravity);
            auto push = pool.one_step(pool.points_at(r.above * pool.rig.float_height));
            float expected = -r.gravity.y * r.factor * scale(k, 200);
            EXPECT_NEAR(push.force.y, expected, 0.01f * expected + 0.01f);
            EXPECT_NEAR(push.force.x, 0, 0.01f);
            EXPECT_LT(glm::length(push.spin), 1e-5f) << "symmetric points must not turn the body";
        }
    }
}

TEST(Floaters, LiftActsAtEachPointAndOnlyWherePointsAreLowEnough) {
    // Right point at the surface, left one above the zero-lift height: only the
    // right lifts, with half the share, and the body turns left side down.
    for (Kind k : {Kind::multipoint, Kind::raycast}) {
        SCOPED_TRACE(name(k));
        Pool pool({.kind = k, .mass = 200, .points = {{-1, 0.5f, 0}, {1, -0.5f, 0}}});
        auto push = pool.one_step({0, kLevel + 0.5f, 0});
        EXPECT_NEAR(push.force.y, 9.81f * 0.5f * scale(k, 200), 0.05f);
        EXPECT_GT(push.spin.z, 1e-4f);
    }
    // The single point's offset is in the body's axes: turned half round, it lifts the other side.
    Pool pool({.kind = Kind::single, .points = {{1, -0.2f, 0}}});
    EXPECT_GT(pool.one_step(pool.points_at(0)).spin.z, 0.001f);
    auto turned = pool.one_step(pool.points_at(0), Vec3(0), angle_axis(180, axis::up));
    EXPECT_LT(turned.spin.z, -0.001f);
    EXPECT_NEAR(turned.force.y, 9.81f, 0.05f);
}

TEST(Floaters, RisingBodiesGetLessLiftAndSinkingOnesMore) {
    // The damping acts on the body's vertical speed at every lifted point, with
    // no mass factor and no share over the points.
    const float damp = 0.3f;
    for (Kind k : kKinds) {
        SCOPED_TRACE(name(k));
        Pool pool({.kind = k, .mass = 200, .damp = damp, .points = centred(k)});
        Vec3 at = pool.points_at(-0.25f);
        float rest = pool.one_step(at).force.y;
        float rising = pool.one_step(at, {0, 1, 0}).force.y;
        float sinking = pool.one_step(at, {0, -1, 0}).force.y;
        float n = k == Kind::single ? 1.0f : 2.0f;
        EXPECT_NEAR(rest - rising, 9.81f * damp * n, 0.02f);
        EXPECT_NEAR(sinking - rest, 9.81f * damp * n, 0.02f);
        // Sideways motion is not damped.
        EXPECT_NEAR(pool.one_step(at, {3, 0, 0}).force.y, rest, 0.02f);
    }
}

TEST(Floaters, ADroppedBodyBobsLessEachTimeAndSettlesAtItsFloatHeight) {
    // Each floats with its points half a metre under: m = 1 + 0.5 / floatHeight
    // for the single and ray kinds, floatHeight = 0.5 / 19 for the multipoint one.
    const Rig rigs[] = {
        {.kind = Kind::single, .mass = 2, .float_height = 0.5f, .damp = 0.25f, .points = {{0, 0.1f, 0}}, .gravity = true},
        {.kind = Kind::multipoint, .mass = 200, .float_height = 0.5f / 19, .damp = 15, .gravity = true},
        {.kind = Kind::raycast, .mass = 2, .float_height = 0.5f, .damp = 0.12f, .gravity = true},
    };
    for (const Rig& rig : rigs) {
        SCOPED_TRACE(name(rig.kind));
        Pool pool(rig);
        const Vec3 rest = pool.points_at(-0.5f);
        pool.body().set_position(rest + Vec3(0, 1, 0));
        pool.rb->set_velocity(Vec3(0));
        std::vector<float> peaks;
        float last = pool.body().position().y, before = last;
        for (uint64_t step = pool.physics().steps(); pool.physics().steps() < step + 50 * 12;) {
            uint64_t was = pool.physics().steps();
            pool.world.frame();
            if (pool.physics().steps() == was) continue;
            float y = pool.body().position().y;
            if (last > before && last >= y) peaks.push_back(last - rest.y);
            before = last;
            last = y;
        }
        ASSERT_GE(peaks.size(), 3u) << "no bounce";
        EXPECT_GT(peaks[0], 0.05f);
        for (size_t i = 1; i < 3; ++i) EXPECT_LT(peaks[i], peaks[i - 1] * 0.9f) << "bounce " << i << " did not shrink";
        EXPECT_NEAR(pool.body().position().y, rest.y, 0.01f);
        EXPECT_LT(glm::length(pool.rb->velocity()), 0.02f);
        EXPECT_GT(pool.body().up().y, 0.999f) << "tipped over";
    }
}

TEST(FloaterRaycast, FindsTheWaterOnLayer4EachStepAndKeepsTheLastLevelOffIt) {
    // A second sheet 2 m higher to the east, and a layer-11 deck over the first
    // that the rays must look through.
    Pool pool({.kind = Kind::raycast, .mass = 200}, [](Scene& s) {
        water_sheet(s, {60, 0, 0}, kLevel + 2, 20);
        Object& deck = s.create("muelle");
        deck.layer = 11;
        deck.set_position({0, kLevel + 4, 0});
        deck.add<BoxCollider>().size = {6, 0.3f, 6};
    });
    floater_raycast& f = *pool.raycast;
    f.waterLevel = -50;
    float lift = pool.one_step(pool.points_at(0)).force.y;
    EXPECT_NEAR(f.waterLevel, kLevel, 1e-4f);
    EXPECT_NEAR(lift, 9.81f, 0.05f);

    // Out over dry ground: the last level holds and so does the lift.
    Vec3 dry = pool.points_at(0) + Vec3(30, 0, 0);
    EXPECT_NEAR(pool.one_step(dry).force.y, lift, 0.05f);
    EXPECT_NEAR(f.waterLevel, kLevel, 1e-4f);
    // Over the higher sheet the level follows at once.
    pool.one_step(pool.points_at(0) + Vec3(60, 0, 0));
    EXPECT_NEAR(f.waterLevel, kLevel + 2, 1e-4f);
}

TEST(Floaters, AMissingFirstPointLiftsAtTheBodysOwnPositionAndABadFloatHeightLiftsNothing) {
    for (Kind k : {Kind::multipoint, Kind::raycast}) {
        SCOPED_TRACE(name(k));
        Pool pool({.kind = k, .mass = 200, .points = {}});
        auto push = pool.one_step({0, kLevel, 0});
        EXPECT_NEAR(push.force.y, 9.81f * scale(k, 200), 0.05f);
        EXPECT_LT(glm::length(push.spin), 1e-5f);
    }
    for (Kind k : kKinds)
        for (float fh : {0.0f, -1.0f}) {
            SCOPED_TRACE(std::string(name(k)) + " floatHeight " + std::to_string(fh));
            Pool pool({.kind = k, .mass = 200, .float_height = fh});
            for (float above : {0.5f, 0.0f, -0.5f}) {
                auto push = pool.one_step(pool.points_at(above));
                EXPECT_EQ(push.force.y, 0) << above << " m above the water";
                EXPECT_TRUE(std::isfinite(pool.body().position().y));
            }
        }
}
