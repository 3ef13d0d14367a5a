// Knocked lamp posts and street decoration stand again where they stood after a
// restart; the lamps light again by night only.
#include <gtest/gtest.h>

#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "game/race/lamp_posts.h"
#include "game/race/principal.h"
#include "game/state/shared_state.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

// Builds a small street with one lamp post and one loose bench, upsets both, and checks that
// reinicia_postes puts them back. The fixture keeps raw pointers into the scene, which stay usable
// only as long as its world lives. The test notes the resting positions first, then calls knock()
// and the restart, once by night and once by day, with a fresh street each time.
struct StreetWorld {
    StreetWorld() {
        home_static::reset_to_process_start();
        world = std::make_unique<test::World>([this](Scene& s) {
            Object& ground = s.create("ground");
            ground.add<BoxCollider>().size = {100, 1, 100};
            ground.set_position({0, -0.5f, 0});
            Object& main = s.create("zzMain");
            main.set_active(false);  // only the restart of the street is under test
            race = &main.add<principal>();
            race->mat_postes = Material::create("Standard", Color(0.5f, 0.5f, 0.5f, 1), "poste");

            Object& postes = s.create("postes");
            post = &s.create("poste", &postes);
            post->tag = "POSTES";
            post->set_position({3, 0, 5});
            post->add<MeshRenderer>();
            auto& rb = post->add<RigidBody>();
            rb.set_mass(150);
            rb.set_kinematic(true);
            auto& bc = post->add<BoxCollider>();
            bc.size = {0.3f, 5, 0.3f};
            // The box is 5 high and centred 2.5 up, so it reaches from the post's origin at ground
            // level to the height of the head.
            bc.center = {0, 2.5f, 0};
            auto& fx = post->add<fx_postes>();
            head = &s.create("cabeza", post);
            head->set_local_position({0, 5, 1});
            head->add<Light>().intensity = 4;
            glow = &s.create("punto", head);
            fx.target_bulbo = head->ref();
            fx.target_fx = glow->ref();
            race->postes.push_back(post->ref());

            Object& deco = s.create("decoracion");
            bench = &s.create("banco", &deco);
            bench->set_position({-4, 0.5f, 2});
            bench->add<BoxCollider>();
            bench->add<RigidBody>().set_mass(40);
            bench->add<fx_postes>();
            // The parent is listed as well as the bench, though it has neither a body nor
            // fx_postes of its own.
            race->deco.push_back(deco.ref());
            race->deco.push_back(bench->ref());
        });
        world->frames(2);
    }
    // What a car's sensor does to a post it hits, then the post falls over.
    void knock() {
        // Freed first: physics does not move a kinematic body, so the spin given below would not
        // topple the post.
        post->get<RigidBody>()->set_kinematic(false);
        post->get<Renderer>()->set_material(Material::create("Standard", Color(0.1f, 0.1f, 0.1f, 1), "roto"));
        head->get<Light>()->intensity = 0;
        glow->set_active(false);
        post->get<RigidBody>()->set_angular_velocity({0, 0, 3});
        bench->get<RigidBody>()->set_velocity({5, 0, 0});
        world->run(2);
    }

    // The pointers below keep what the lambda stores, because world is filled in the constructor's
    // body, after their null initialisers have run.
    std::unique_ptr<test::World> world;
    principal* race = nullptr;
    Object* post = nullptr;
    Object* head = nullptr;
    Object* glow = nullptr;
    Object* bench = nullptr;
};

}  // namespace

TEST(StreetFurniture, RestartStandsKnockedPostsUpInPlaceLitByNightOnly) {
    for (bool night : {true, false}) {
        SCOPED_TRACE(night ? "night" : "day");
        StreetWorld w;
        // Set after the fixture is built, since its constructor resets home_static and could undo
        // the choice.
        home_static::denoche = night;
        const Vec3 post_at = w.post->position(), bench_at = w.bench->position();
        w.knock();
        // The distance between two unit vectors is 2 sin(angle / 2): 0 for an upright post, about
        // 1.41 for one lying flat, and 0.5 at a lean of about 29 degrees.
        ASSERT_GT(distance(w.post->up(), Vec3(0, 1, 0)), 0.5f) << "the post lies in the street";
        ASSERT_GT(distance(w.bench->position(), bench_at), 1.0f);

        w.race->reinicia_postes();
        // Physics runs on for half a second, so the places have to hold and not merely be set. The
        // loose bench may settle a little, hence its limit of 0.05 against 0.001 for the fixed
        // post.
        w.world->run(0.5);
        EXPECT_LT(distance(w.post->position(), post_at), 1e-3f);
        EXPECT_LT(distance(w.post->up(), Vec3(0, 1, 0)), 1e-3f);
        EXPECT_TRUE(w.post->get<RigidBody>()->is_kinematic()) << "fixed again";
        EXPECT_EQ(w.post->get<Renderer>()->shared_material(), w.race->mat_postes);
        // knock() left the lamp at 0, so the night case shows it brought back to the 4 it was
        // built with, while by day it has to stay out.
        EXPECT_EQ(w.head->get<Light>()->intensity, night ? 4 : 0);
        EXPECT_EQ(w.glow->active_self(), night);
        // Decoration goes back in place too and stays free to be pushed.
        EXPECT_LT(distance(w.bench->position(), bench_at), 0.05f);
        EXPECT_FALSE(w.bench->get<RigidBody>()->is_kinematic());
    }
}
