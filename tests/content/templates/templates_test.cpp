// Every template carries the children, names, tags and components the race code looks for.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "content/templates/templates.h"
#include "engine/audio/audio.h"
#include "engine/audio/sounds.h"
#include "engine/core/scene.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/wheel_collider.h"
#include "engine/render/camera.h"
#include "engine/render/effects.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "game/camera/cam_smooth_follow.h"
#include "game/race/checkpoints.h"
#include "game/vehicles/body_deformer.h"
#include "game/vehicles/car_controller.h"
#include "game/vehicles/traffic_car.h"
#include "game/vehicles/visual_wheels.h"

using namespace kel;
using namespace kel::game;

namespace {

// Null-safe at both steps, so an object at or near the root gives null and simply fails the
// comparison with the car.
Object* grandparent(Object* o) { return o && o->parent() ? o->parent()->parent() : nullptr; }

std::vector<Object*> under(Object& root) { return root.all_under(); }

bool blends(const Material& m) { return m.shader().desc().blend != BlendMode::opaque; }

}  // namespace

TEST(CarTemplates, EveryCarHasEveryNamedChildAndComponent) {
    Scene s("templates");
    const auto& names = content::race_car_templates();
    // Must stop the test on failure: the loop ties each index to a name, and index 7 is the car
    // with the police parts.
    ASSERT_EQ(names.size(), 8u);
    int nimi = 0;
    // Sets drop duplicates, so after the loop a size of 8 proves that no two cars share a gear
    // table or a size.
    std::set<std::vector<float>> gear_tables;
    std::set<std::pair<int, int>> footprints;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(names[i], "car" + std::to_string(i));
        // Cars stand 10 m apart along x and all stay in the scene, which is why named parts are
        // looked up through the car and not through the scene.
        Object* car = s.instantiate(names[i], {float(i) * 10, 1, 0}, quat_identity());
        ASSERT_NE(car, nullptr);
        EXPECT_EQ(car->tag, i < 7 ? "jugador" : "Robot");
        EXPECT_EQ(car->layer, 10);

        auto* rb = car->get<RigidBody>();
        ASSERT_NE(rb, nullptr);
        EXPECT_GE(rb->mass(), 1000);
        EXPECT_LE(rb->mass(), 1500);
        ASSERT_NE(car->get<AudioSource>(), nullptr) << "engine sound";
        auto* ctl = car->get<PlayerCar_Script>();
        ASSERT_NE(ctl, nullptr);
        EXPECT_TRUE(ctl->motor && ctl->expSound);

        // Gear table: one to six ratios, falling.
        ASSERT_GE(ctl->GearRatio.size(), 1u);
        ASSERT_LE(ctl->GearRatio.size(), 6u);
        // Strictly falling, so equal neighbours fail too. A table with a single ratio passes
        // without entering the loop.
        for (size_t g = 1; g < ctl->GearRatio.size(); ++g) EXPECT_LT(ctl->GearRatio[g], ctl->GearRatio[g - 1]);
        gear_tables.insert(ctl->GearRatio);

        // Named children.
        for (const char* n : {"body", "body_1", "pos_camara", "pos_cam_flecha", "torch_light", "torch_light2", "WheelColliders"})
            EXPECT_NE(car->find_child(n), nullptr) << n;
        Object* body = car->find_child("body");
        ASSERT_NE(body, nullptr);
        auto* paint = body->get<MeshRenderer>();
        ASSERT_NE(paint, nullptr);
        ASSERT_NE(body->get<MeshFilter>(), nullptr);
        // Dents move vertices, so a body with few of them could not show a local one.
        EXPECT_GT(body->get<MeshFilter>()->shared_mesh()->vertices().size(), 100u) << "too coarse to dent";
        EXPECT_EQ(body->get<MeshFilter>()->shared_mesh()->validate(), "");
        ASSERT_NE(paint->shared_material(), nullptr);
        EXPECT_TRUE(paint->shared_material()->has_property("_Color"));
        // Counted over all the cars and checked after the loop, because the rule is about the
        // whole set: one match, no more and no fewer.
        if (paint->shared_material()->name.find("nimi") != std::string::npos) ++nimi;
        EXPECT_NE(body->get<AudioSource>(), nullptr) << "burning sound on the body";
        Bounds b = body->get<MeshFilter>()->shared_mesh()->bounds();
        // Extents are half sizes, cut to steps of 5 cm: a half length of 2.22 m gives 44 and 2.27
        // m gives 45. Two cars count as different when either length or height lands in another
        // step.
        footprints.insert({int(b.extents.z * 20), int(b.extents.y * 20)});

        auto* highlight = car->find_child("body_1")->get<Renderer>();
        ASSERT_NE(highlight, nullptr);
        EXPECT_FALSE(highlight->enabled()) << "the highlight shows only during a checkpoint flash";
        for (const char* n : {"torch_light", "torch_light2"}) {
            auto* l = car->find_child(n)->get<Light>();
            ASSERT_NE(l, nullptr) << n;
            EXPECT_EQ(l->type, LightType::spot) << n;
        }

        // Four wheel colliders under "WheelColliders", wired into the controller.
        auto wheels = car->find_child("WheelColliders")->get_all_in_children<WheelCollider>(true);
        ASSERT_EQ(wheels.size(), 4u);
        // The reference set of the car's real colliders; the controller's four references and the
        // visual wheels' targets are both held against it.
        std::set<WheelCollider*> ws(wheels.begin(), wheels.end());
        for (auto* w : {ctl->FrontLeftWheel.get(), ctl->FrontRightWheel.get(), ctl->backLeft.get(), ctl->backRight.get()})
            EXPECT_TRUE(ws.count(w));
        EXPECT_EQ(ws.size(), 4u);
        // Forward is +z and right is +x, so these two lines catch front and back, or left and
        // right, being swapped in the controller's wiring.
        EXPECT_GT(ctl->FrontLeftWheel->object().local_position().z, ctl->backLeft->object().local_position().z);
        EXPECT_LT(ctl->FrontLeftWheel->object().local_position().x, ctl->FrontRightWheel->object().local_position().x);

        // Visual wheels two levels below the car, each following its own collider.
        std::set<WheelCollider*> followed;
        int visual = 0;
        for (Object* o : under(*car))
            if (auto* wa = o->get<WheelAlignment_Script>()) {
                ++visual;
                // The depth is part of the contract: the wheel hangs under a holder object that
                // hangs under the car, not directly under the car.
                EXPECT_EQ(grandparent(o), car);
                EXPECT_NE(o->get<Renderer>(), nullptr);
                auto* skid = o->get<AudioSource>();
                ASSERT_NE(skid, nullptr);
                EXPECT_NE(skid->clip(), nullptr);
                EXPECT_TRUE(wa->SlipPrefab);
                EXPECT_EQ(wa->skidCaller.get(), car);
                followed.insert(wa->CorrespondingCollider.get());
            }
        EXPECT_EQ(visual, 4);
        // Together with the count of four this makes the pairing one to one: two wheels on the
        // same collider would leave the set one short.
        EXPECT_EQ(followed, ws);

        // Plate, shadow, lamps, driver.
        ASSERT_TRUE(ctl->placa);
        EXPECT_TRUE(ctl->placa->object().is_child_of(car));
        ASSERT_TRUE(ctl->sombra);
        EXPECT_NE(ctl->sombra->get<Renderer>(), nullptr);
        // The controller's own lamp list, separate from the deformer's list of the same name
        // checked below, which has nine entries.
        ASSERT_EQ(ctl->luces_freno.size(), 7u);
        for (size_t l = 0; l < 7; ++l) {
            ASSERT_TRUE(ctl->luces_freno[l]) << "lamp " << l;
            EXPECT_NE(ctl->luces_freno[l]->get<Renderer>(), nullptr) << "lamp " << l;
        }
        // The body breaks lamps near an impact by their positions: each lamp object stands at its lamp.
        auto* dents = body->get<deformacion_trelo>();
        ASSERT_NE(dents, nullptr);
        // Order matters: entry l of the deformer's list must be the lamp named here at l, so
        // reordering one side means reordering the other.
        const char* breakable[] = {"freno_izq", "freno_der",  "reversa_izq", "reversa_der", "faro_izq",
                                   "faro_der",  "faros_robot", "torch_light", "torch_light2"};
        ASSERT_EQ(dents->luces_freno.size(), 9u);
        for (size_t l = 0; l < 9; ++l) {
            ASSERT_TRUE(dents->luces_freno[l]) << breakable[l];
            const Object& lamp = *dents->luces_freno[l];
            EXPECT_EQ(lamp.name, breakable[l]);
            // A lamp without a renderer has no bounds to compare, so for it the name check is
            // enough.
            if (auto* r = lamp.get<Renderer>()) {
                // Catches a lamp whose mesh is drawn away from its object's origin. If the object
                // stood at the car's centre with its glass modelled 2 m behind, the distance would
                // be about 2 m, and impacts would be measured from the wrong place.
                EXPECT_LT(glm::distance(r->world_bounds().center, lamp.position()), 0.01f) << breakable[l];
            }
        }
        ASSERT_TRUE(ctl->avatar);
        EXPECT_NE(ctl->avatar->get<avatar_carro>(), nullptr);
        EXPECT_NE(ctl->avatar->get<Renderer>(), nullptr);
        EXPECT_TRUE(ctl->mat_avatar);

        // Colliders: solid ones on the vehicle layer, impact zones named with "esque",
        // and the sensor trigger two levels below the car.
        int esque = 0, sensors = 0;
        for (Collider* c : car->get_all_in_children<Collider>(true)) {
            // Triggers leave the loop body here, so the layer and name rules below apply to solid
            // colliders. A trigger at another depth is allowed but is not counted as the sensor.
            if (c->is_trigger) {
                if (grandparent(&c->object()) == car) ++sensors;
                continue;
            }
            EXPECT_EQ(c->object().layer, 10) << c->object().name;
            if (c->object().name.find("esque") != std::string::npos) ++esque;
        }
        EXPECT_GE(esque, 4);
        EXPECT_EQ(sensors, 1);

        // The eighth car, the one tagged "Robot" above, also carries a light bar and a siren.
        if (i == 7) {
            Object* bar = car->find_child("luces_cop");
            ASSERT_NE(bar, nullptr);
            int lamps = 0;
            // Looks at direct children alone, so a lamp nested deeper would not be counted;
            // children without a renderer are ignored.
            for (Object* l : bar->children())
                if (l->get<Renderer>()) ++lamps;
            EXPECT_EQ(lamps, 6);
            Object* siren = car->find_child("sirena");
            ASSERT_NE(siren, nullptr);
            ASSERT_NE(siren->get<AudioSource>(), nullptr);
            // Compares pointers, so the source must hold the very clip the sound library hands
            // out, not an equal copy.
            EXPECT_EQ(siren->get<AudioSource>()->clip(), sounds().get(sound::siren));
        }
    }
    EXPECT_EQ(nimi, 1) << "exactly one car's paint is named with \"nimi\"";
    EXPECT_EQ(gear_tables.size(), 8u) << "every car has its own gear table";
    EXPECT_EQ(footprints.size(), 8u) << "every car has its own size";
}

TEST(TrafficTemplates, EveryTrafficCarHasItsParts) {
    Scene s("traffic");
    const auto& names = content::traffic_templates();
    ASSERT_GE(names.size(), 4u);
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        Object* car = s.instantiate(n, {0, 1, 0}, quat_identity());
        ASSERT_NE(car, nullptr);
        EXPECT_EQ(car->tag, "car_fake");
        EXPECT_EQ(car->layer, 10);
        EXPECT_NE(car->get<RigidBody>(), nullptr);
        // The collider, renderer and driver behaviour are all looked up on the root object itself;
        // moving one to a child would fail here.
        ASSERT_NE(car->get<Collider>(), nullptr);
        EXPECT_FALSE(car->get<Collider>()->is_trigger);
        EXPECT_NE(car->get<Renderer>(), nullptr) << "the body renderer sits with the driver behaviour";
        EXPECT_NE(car->get<ai_simple>(), nullptr);
        EXPECT_NE(car->get<AudioSource>(), nullptr);
        // Wheels are numbered from 1 to 4, while the lamps below are numbered from 0 to 4.
        for (int w = 1; w <= 4; ++w) {
            Object* wheel = car->find_child("rueda" + std::to_string(w));
            ASSERT_NE(wheel, nullptr) << w;
            EXPECT_NE(wheel->get<Renderer>(), nullptr);
        }
        ASSERT_NE(car->find_child("sombra"), nullptr);
        for (int l = 0; l < 5; ++l) {
            Object* lamp = car->find_child("luz" + std::to_string(l));
            ASSERT_NE(lamp, nullptr) << l;
            EXPECT_TRUE(lamp->active_self());
            EXPECT_NE(lamp->get<Renderer>(), nullptr);
        }
    }
}

TEST(RaceTemplates, CheckpointLightPoolAndSparks) {
    Scene s("props");
    Object* c = s.instantiate("chekpoint", {0, 0, 0}, quat_identity());
    ASSERT_NE(c, nullptr);
    auto* trigger = c->get<Collider>();
    ASSERT_NE(trigger, nullptr);
    EXPECT_TRUE(trigger->is_trigger);
    EXPECT_NE(c->layer, 11) << "the ground rays must not find the gate";
    auto* r = c->get<Renderer>();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->shared_material(), nullptr);
    // The marker's colour property is "_TintColor", unlike the car paint and the arrow, which must
    // have "_Color".
    EXPECT_TRUE(r->shared_material()->has_property("_TintColor"));
    EXPECT_TRUE(blends(*r->shared_material())) << "the marker is translucent";
    ASSERT_NE(c->get<AudioSource>(), nullptr);
    EXPECT_EQ(c->get<AudioSource>()->clip(), sounds().get(sound::checkpoint));
    EXPECT_GE(c->child_count(), 1u);
    EXPECT_NE(c->get<chekpoint>(), nullptr);

    Object* pool = s.instantiate("luz_postes_abajo", {0, 0, 0}, quat_identity());
    ASSERT_NE(pool, nullptr);
    auto* pr = pool->get<MeshRenderer>();
    ASSERT_NE(pr, nullptr);
    EXPECT_EQ(pr->shared_material()->shader().desc().blend, BlendMode::additive);
    EXPECT_TRUE(pr->shared_material()->main_texture());
    const Mesh& quad = *pool->get<MeshFilter>()->shared_mesh();
    // Extents are half sizes, so the whole quad may be just under 2 cm thick.
    EXPECT_LT(quad.bounds().extents.y, 0.01f) << "lies flat";
    EXPECT_GT(quad.normals().at(0).y, 0.99f) << "faces up";
    // The light pool is decoration lying on the road; a collider on it would be something for cars
    // and rays to hit.
    EXPECT_EQ(pool->get<Collider>(), nullptr);

    Object* spark = s.instantiate("spark", {0, 0, 0}, quat_identity());
    ASSERT_NE(spark, nullptr);
    EXPECT_EQ(spark->name, "spark");
    auto* ps = spark->get<ParticleSystem>();
    ASSERT_NE(ps, nullptr);
    EXPECT_LE(ps->max_energy, 0.5f) << "sparks are short-lived";
    // No frames run in this test, so the effect is advanced by hand. 0.2 s is long enough to emit
    // and well inside the 0.5 s lifetime cap above.
    ps->simulate(0.2f);
    EXPECT_GT(ps->particle_count(), 0);
}

TEST(RaceCameras, ChaseCameraMinimapAndArrowAreWired) {
    Scene s("cameras");
    content::RaceCameras rc = content::build_race_cameras(s);
    ASSERT_TRUE(rc.camara && rc.minimap && rc.arrow);
    // Finding by name must give back the same objects the builder returned, so the names are
    // checked along with the wiring.
    EXPECT_EQ(s.find("Camara"), rc.camara);
    EXPECT_EQ(s.find("minimapCamera"), rc.minimap);
    EXPECT_EQ(s.find("flecha_sostenedor"), rc.arrow);

    auto* cam = rc.camara->get<Camera>();
    ASSERT_NE(cam, nullptr);
    EXPECT_FALSE(cam->orthographic);
    EXPECT_NE(rc.camara->get<AudioListener>(), nullptr);
    auto* follow = rc.camara->get<CamSmoothFollow>();
    ASSERT_NE(follow, nullptr);
    EXPECT_EQ(follow->flecha2.get(), rc.arrow);
    // The scene now holds two cameras, and the chase camera must be the one picked as main, not
    // the minimap's.
    EXPECT_EQ(Camera::main(s), cam);

    auto* mini = rc.minimap->get<Camera>();
    ASSERT_NE(mini, nullptr);
    EXPECT_TRUE(mini->orthographic);
    // A y below -0.99 keeps the view within about 8 degrees of vertical.
    EXPECT_LT(rc.minimap->forward().y, -0.99f) << "looks straight down";
    EXPECT_GT(mini->depth, cam->depth) << "drawn over the main view";

    ASSERT_NE(rc.arrow->get<flecha>(), nullptr);
    // Closes the chain: the chase camera refers to the arrow, and the arrow refers to the minimap
    // camera.
    EXPECT_EQ(rc.arrow->get<flecha>()->minimapCamara.get(), rc.minimap);
    auto* ar = rc.arrow->get<Renderer>();
    ASSERT_NE(ar, nullptr);
    EXPECT_TRUE(ar->shared_material()->has_property("_Color"));
    // Longer along z than it is tall, so the mesh points along the forward axis that the arrow
    // object is turned by.
    EXPECT_GT(rc.arrow->get<MeshFilter>()->shared_mesh()->bounds().extents.z,
              rc.arrow->get<MeshFilter>()->shared_mesh()->bounds().extents.y)
        << "an arrow along its forward axis";
}
