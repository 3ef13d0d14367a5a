// The harbour's boats and buoys in the built day city, stepped with real Bullet:
// they rest where they were put, at their draught and upright, and a car-sized
// body that rams one pushes it away, after which it settles again.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "content/city/geometry.h"
#include "content/city/logical.h"
#include "content/scenes/city_scene.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "game/vehicles/floaters.h"
#include "support/world.h"

using namespace kel;
using namespace kel::content;

namespace {

struct Harbour {
    Harbour()
        : world([this](Scene& s) { city = build_city_scene(s, false); }) {}
    float level() const { return city::city_layout().water.level; }
    CityScene city;
    test::World world;
};

// Keel under the water, the top of the hull well out of it.
void expect_afloat(Object& o, float level) {
    auto* box = o.get<BoxCollider>();
    ASSERT_NE(box, nullptr);
    float mid = o.position().y + box->center.y;
    EXPECT_LT(mid - box->size.y * 0.5f, level - 0.2f) << "floats on top of the water";
    EXPECT_GT(mid + box->size.y * 0.5f, level + 0.5f) << "low in the water";
}

}  // namespace

TEST(HarbourFloating, BoatsAndBuoysRestWhereTheyArePutUprightAndAfloat) {
    Harbour h;
    std::map<Object*, Vec3> start;
    for (Object* o : h.city.furniture.floating) start[o] = o->position();
    ASSERT_GE(start.size(), 3u);
    h.world.run(10);
    for (Object* o : h.city.furniture.floating) {
        SCOPED_TRACE(o->name);
        auto* rb = o->get<RigidBody>();
        EXPECT_LT(glm::length(o->position() - start[o]), 0.03f) << "drifted or sank";
        EXPECT_GT(o->up().y, 0.999f) << "listing";
        EXPECT_LT(glm::length(rb->velocity()), 0.02f);
        expect_afloat(*o, h.level());
    }
}

TEST(HarbourFloating, ARammedBoatOrBuoyIsPushedAwayAndSettlesAgain) {
    Harbour h;
    for (const char* name : {"barca_0", "boya_5"}) {
        SCOPED_TRACE(name);
        Object* o = h.world.scene().find(name);
        ASSERT_NE(o, nullptr);
        const Vec3 from = o->position();
        // A car's mass and size, sliding in sideways at the waterline at 8 m/s.
        Object& ram = h.world.scene().create("ariete");
        ram.layer = 10;
        ram.set_position(from + o->right() * 6.0f + Vec3(0, 0.3f, 0));
        ram.set_rotation(o->rotation());
        ram.add<BoxCollider>().size = {1.8f, 0.6f, 4};
        auto& rrb = ram.add<RigidBody>();
        rrb.set_mass(1200);
        rrb.set_use_gravity(false);
        rrb.set_velocity(-o->right() * 8.0f);
        h.world.run(0.8);
        ram.destroy();
        h.world.frame();
        float pushed = glm::length(Vec2(o->position().x - from.x, o->position().z - from.z));
        EXPECT_GT(pushed, 0.5f) << "not pushed";

        auto* rb = o->get<RigidBody>();
        h.world.run(15);
        EXPECT_LT(glm::length(rb->velocity()), 0.05f) << "still moving";
        EXPECT_LT(glm::length(rb->angular_velocity()), 0.05f) << "still rocking";
        EXPECT_GT(o->up().y, 0.995f) << "capsized";
        EXPECT_NEAR(o->position().y, from.y, 0.03f) << "not back at its draught";
        expect_afloat(*o, h.level());
    }
}
