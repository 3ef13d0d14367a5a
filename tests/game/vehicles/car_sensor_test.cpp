// The race car's sensor against what it touches in the street: traffic, lamp
// posts, hydrants, the tunnel and the harbour water.
#include <gtest/gtest.h>

#include <vector>

#include "content/templates/race_templates.h"
#include "engine/audio/audio.h"
#include "engine/audio/sounds.h"
#include "engine/core/random.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/render/effects.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "game/race/lamp_posts.h"
#include "game/state/shared_state.h"
#include "game/vehicles/car_controller.h"
#include "game/vehicles/car_sensor.h"
#include "game/vehicles/collision_car.h"
#include "game/vehicles/traffic_car.h"
#include "game/vehicles/water_patch.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

Object& trigger(Scene& s, const char* name, const char* tag, Vec3 at, Vec3 size) {
    Object& o = s.create(name);
    o.tag = tag;
    o.set_position(at);
    auto& c = o.add<BoxCollider>();
    c.size = size;
    c.is_trigger = true;
    return o;
}

// A lamp post as the city lays it out: the collider two levels below the post,
// a glow and a lit head; `second_head` adds the backward arm.
Object& lamp_post(Scene& s, Object& parent, Vec3 at, bool second_head) {
    Object& post = s.create("poste", &parent);
    post.set_position(at);
    // The body sits on the post while its collider is a grandchild, so a script handed the
    // collider has to climb two parents to reach the body it must free.
    auto& rb = post.add<RigidBody>();
    rb.set_mass(150);
    rb.set_kinematic(true);
    post.add<MeshRenderer>();
    Object& holder = s.create("col", &post);
    Object& col = s.create("col_poste", &holder);
    auto& bc = col.add<BoxCollider>();
    bc.size = {0.4f, 6, 0.4f};
    // Half the height, so the box stands from the post's origin up to 6 m.
    bc.center = {0, 3, 0};
    auto& fx = post.add<fx_postes>();
    // The first pass fills target_bulbo and target_fx, the second the pair ending in 2. With one
    // head that second pair stays unset, which the lamp test relies on to skip its checks.
    for (int h = 0; h < (second_head ? 2 : 1); ++h) {
        Object& head = s.create("cabeza", &post);
        head.set_local_position({0, 6, h == 0 ? 1.5f : -1.5f});
        head.add<Light>().intensity = 2;
        Object& glow = s.create("punto", &head);
        (h == 0 ? fx.target_bulbo : fx.target_bulbo2) = head.ref();
        (h == 0 ? fx.target_fx : fx.target_fx2) = glow.ref();
    }
    return post;
}

// The sensor on a kinematic car moved by hand: car / "sensores" / "ojos".
struct SensorWorld {
    SensorWorld() {
        // The static game state outlives a test, so it goes back to its start values before the
        // objects are built.
        home_static::reset_to_process_start();
        sounds().set_placeholders(true);
        audio().reset();
        random::seed(3);
        world = std::make_unique<test::World>([this](Scene& s) { build(s); });
        world->frame();
    }
    ~SensorWorld() {
        // This body runs before the members are destroyed, so the world still exists while the
        // shared state and audio are reset for the next test.
        home_static::reset_to_process_start();
        audio().reset();
    }

    void build(Scene& s) {
        Object& ground = s.create("ground");
        ground.layer = 11;
        ground.add<BoxCollider>().size = {400, 1, 400};
        ground.set_position({0, -0.5f, 0});

        lights = &s.create("Luces_tunel_map");  // found by name at creation, so still on

        car = &s.create("PlayerCar");
        car->set_position({0, 50, 0});  // out of everything's way
        // Kinematic, so gravity does not pull it out of the places drive_to puts it in.
        car->add<RigidBody>().set_kinematic(true);
        car->add<BoxCollider>().size = {1.7f, 1.2f, 3.7f};
        script = &car->add<PlayerCar_Script>();
        Object& fxs = s.create("efectos", car);
        auto& crash = car->add<collision_car>();
        for (const char* n : {"humo_dano", "fuego"}) {
            auto& p = s.create(n, &fxs).add<ParticleSystem>();
            (std::string(n) == "fuego" ? crash.fuego : crash.SlipPrefab) = &p;
        }
        Object& holder = s.create("sensores", car);
        Object& eye = s.create("ojos", &holder);
        eye.layer = 2;
        auto& t = eye.add<BoxCollider>();
        // Larger than the body's box by 0.2 m at the sides, 0.1 m above and below and 0.3 m at the
        // ends, so the sensor overlaps things the body has not reached.
        t.size = {2.1f, 1.4f, 4.3f};
        t.is_trigger = true;
        sensor = &eye.add<ojos_car>();
        sensor->mat_postes = Material::create("Standard", Color(0.2f, 0.2f, 0.2f, 1), "poste_roto");

        traffic = &content::build_traffic_car(s, 0);
        traffic->set_position({60, 0.95f, 0});

        Object& postes = s.create("postes");
        postes.tag = "Padre_postes";
        post_one = &lamp_post(s, postes, {-60, 0, 0}, false);
        post_two = &lamp_post(s, postes, {-60, 0, 30}, true);

        Object& deco = s.create("decoracion");
        hydrant = &s.create("hidrante", &deco);
        hydrant->set_position({0, 0, 60});
        hydrant->add<RigidBody>().set_kinematic(true);
        auto& hc = hydrant->add<BoxCollider>();
        hc.size = {0.4f, 0.9f, 0.4f};
        hc.center = {0, 0.45f, 0};
        hydrant->add<fx_postes>();

        // Covers y −45 to −15 and z −120 to −80. Its floor lies well below the −37 m line, so the
        // car can leave on either side of that line.
        tunnel = &trigger(s, "tunel", "tunel", {0, -30, -100}, {20, 30, 40});
        trigger(s, "agua", "agua", {0, -30, -200}, {20, 30, 20});
        // Wholly inside the tunnel, at y −35 to −25 and z −105 to −95, and tagged like the open
        // water, so the test can show that it has no hold on a car in the tunnel.
        trigger(s, "agua_tunel", "agua", {0, -30, -100}, {10, 10, 10});
    }

    // Moves the car to `at` and lets the contacts settle.
    void drive_to(Vec3 at) {
        car->set_position(at);
        world->frames(3);
    }

    std::unique_ptr<test::World> world;
    Object* lights = nullptr;
    Object* car = nullptr;
    PlayerCar_Script* script = nullptr;
    ojos_car* sensor = nullptr;
    Object* traffic = nullptr;
    Object* post_one = nullptr;
    Object* post_two = nullptr;
    Object* hydrant = nullptr;
    Object* tunnel = nullptr;
};

bool emitting(Object& car, const char* name) {
    return car.find_child("efectos")->find_child(name)->get<ParticleSystem>()->emit;
}

}  // namespace

TEST(CarSensor, TouchingTrafficStopsItAndLeavesItLoose) {
    SensorWorld w;
    auto* ai = w.traffic->get<ai_simple>();
    // apaga has to go false first, or finding it true after the touch would prove nothing.
    ASSERT_TRUE(w.world->run_until([&] { return !ai->apaga; }, 3)) << "the traffic car starts driving";
    // The position is read after the wait, because the traffic car has been moving since it
    // started.
    w.drive_to(w.traffic->position() + w.traffic->forward() * 3.0f + Vec3(0, 0.3f, 0));
    EXPECT_TRUE(ai->apaga) << "stopped";
    EXPECT_FALSE(ai->activo);
    EXPECT_FALSE(w.traffic->get<RigidBody>()->is_kinematic()) << "a loose body the car can push";
}

TEST(CarSensor, KnockedLampPostsFallAndGoDark) {
    SensorWorld w;
    for (Object* post : {w.post_one, w.post_two}) {
        w.drive_to(post->position() + Vec3(0, 1, 0));
        auto* fx = post->get<fx_postes>();
        EXPECT_FALSE(post->get<RigidBody>()->is_kinematic()) << "found through the collider's grandparent";
        EXPECT_EQ(post->get<Renderer>()->shared_material(), w.sensor->mat_postes);
        EXPECT_FALSE(fx->target_fx->active_self());
        EXPECT_EQ(fx->target_bulbo->get<Light>()->intensity, 0);
        if (fx->target_fx2) {
            EXPECT_FALSE(fx->target_fx2->active_self());
            EXPECT_EQ(fx->target_bulbo2->get<Light>()->intensity, 0);
        }
        // Lifting the car clear ends this contact before the next post is touched.
        w.drive_to({0, 50, 0});
    }
}

TEST(CarSensor, HydrantBurstsOnce) {
    SensorWorld w;
    auto* fx = w.hydrant->get<fx_postes>();
    w.drive_to(w.hydrant->position() + Vec3(0, 0.5f, 0));
    EXPECT_TRUE(fx->roto);
}

TEST(CarSensor, TunnelLightsWaterAndResetBelowTheTunnelFloor) {
    SensorWorld w;
    // Switched off after the start so that the tunnel turning them on can be seen.
    w.lights->set_active(false);
    const Vec3 checkpoint{100, 0, 100};
    w.script->lastpunto = checkpoint;
    w.script->punto = checkpoint + Vec3(0, 0, 100);
    // Accepts a landing within 2.1 m of a point half a metre above the last checkpoint. It
    // captures by reference, so run_until gets a fresh answer on each call.
    auto reset = [&] { return distance(w.car->position(), checkpoint + Vec3(0, 0.5f, 0)) < 2.1f; };

    // Into the tunnel: lights on; the water the tunnel volume overlaps does not catch the car.
    w.drive_to({0, -20, -85});
    // At z −85 the sensor ends at −87.15, inside the tunnel but short of its water.
    EXPECT_TRUE(w.sensor->bol_tunel);
    EXPECT_TRUE(w.lights->active_self());
    w.drive_to({0, -30, -100});
    // As long as the open water below is given to reset the car (0.6 + 0.2 + 1.8 s), so a reset
    // started by this water would have shown.
    w.world->run(2.6);
    EXPECT_FALSE(reset());

    // Out of it at the −37 m line or above: no reset; lights off.
    w.drive_to({0, -37, -100});
    // Leaving is what decides, by the height at that moment: z −140 is past the tunnel's end at
    // −120 and short of the open water, which begins at −190.
    w.drive_to({0, -37, -140});
    EXPECT_FALSE(w.sensor->bol_tunel);
    EXPECT_FALSE(w.lights->active_self());
    EXPECT_FALSE(reset());

    // Out of it below −37 m: back to the last checkpoint.
    w.drive_to({0, -38, -100});
    w.drive_to({0, -38, -140});
    EXPECT_TRUE(reset());

    // The open water: the car sinks, its smoke and fire die 0.7 s later, and it is reset.
    for (auto* p : {w.car->get<collision_car>()->fuego.get(), w.car->get<collision_car>()->SlipPrefab.get()}) p->play();
    w.drive_to({0, -20, -200});
    // 0.6 s falls before the 0.7 s mark, and the next 0.2 s carries the clock past it.
    w.world->run(0.6);
    EXPECT_TRUE(emitting(*w.car, "fuego"));
    EXPECT_FALSE(reset()) << "still sinking";
    w.world->run(0.2);
    EXPECT_FALSE(emitting(*w.car, "fuego"));
    EXPECT_FALSE(emitting(*w.car, "humo_dano"));
    EXPECT_TRUE(w.world->run_until(reset, 1.8));
}

TEST(WaterPatch, RelabelsCarCollidersWhilePassing) {
    Object* zone = nullptr;
    Object* other = nullptr;
    Object* car = nullptr;
    test::World world([&](Scene& s) {
        Object& patch = s.create("parche_agua");
        patch.set_position({0, 0, 20});
        auto& t = patch.add<BoxCollider>();
        t.size = {10, 10, 10};
        t.is_trigger = true;
        patch.add<parche_agua>();
        car = &s.create("car");
        car->add<RigidBody>().set_kinematic(true);
        zone = &s.create("chasis", car);
        zone->tag = "col_carro";
        zone->add<BoxCollider>();
        other = &s.create("caja", car);
        other->tag = "Untagged";
        // Raised 2 m but still within the patch's 5 m half height, so it keeps its tag because of
        // what the tag is, not because the patch missed it.
        other->add<BoxCollider>().center = {0, 2, 0};
    });
    world.frame();
    car->set_position({0, 0, 20});
    world.frames(3);
    EXPECT_EQ(zone->tag, "col_carro2");
    EXPECT_EQ(other->tag, "Untagged");
    car->set_position({0, 0, 60});
    world.frames(3);
    EXPECT_EQ(zone->tag, "col_carro");
}
