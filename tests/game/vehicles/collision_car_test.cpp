// A race car's crashes with real bodies: the crash sound by impact band, sparks,
// damage, smoke and fire, the burning timeline, the explosion and the recovery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/templates/templates.h"
#include "engine/audio/audio.h"
#include "engine/audio/backend.h"
#include "engine/audio/sounds.h"
#include "engine/core/clock.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/platform/event_stream.h"
#include "engine/render/effects.h"
#include "engine/render/renderer.h"
#include "game/camera/cam_smooth_follow.h"
#include "game/state/shared_state.h"
#include "game/vehicles/body_deformer.h"
#include "game/vehicles/car_controller.h"
#include "game/vehicles/collision_car.h"
#include "support/event_listener.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;

namespace {

// Remembers the name of every clip the audio system starts.
class RecordingBackend : public NullAudioBackend {
public:
    explicit RecordingBackend(std::vector<std::string>* log) : log_(log) {}
    void start(int, const ClipPtr& clip, const VoiceParams&, double) override {
        if (clip) log_->push_back(clip->name);
    }

private:
    std::vector<std::string>* log_;
};

// A race car on flat ground beside a wall, a crate and a lamp post within reach
// of an explosion, and the shared sparks.
struct CrashWorld {
    CrashWorld() {
        home_static::reset_to_process_start();
        home_static::sound_fx = true;
        sounds().set_placeholders(true);
        audio().reset();
        // In place before the car is built, so start-up clips are recorded too; the constructor
        // clears them at the end.
        audio().set_backend(std::make_unique<RecordingBackend>(&played));
        world = std::make_unique<test::World>([this](Scene& s) {
            Object& ground = s.create("ground");
            ground.layer = content::layers::ground;
            ground.add<BoxCollider>().size = {400, 1, 400};
            ground.set_position({0, -0.5f, 0});
            Object& wall = s.create("wall");
            wall.layer = 13;
            wall.add<BoxCollider>().size = {40, 6, 1};
            // The wall is 1 m thick, so its near face is at z 39.5, where the driving test expects
            // the sparks.
            wall.set_position({0, 3, 40});
            s.create("Camara").add<CamSmoothFollow>();
            s.create("bcar");
            s.create("tr");
            sparks = s.instantiate("spark", collision_car::kSparksParked, quat_identity());
            car = s.instantiate("car2", {0, 0.6f, 0}, quat_identity());

            crate = &s.create("crate");
            crate->set_position({8, 0.5f, 0});
            crate->add<BoxCollider>();
            crate->add<RigidBody>().set_mass(50);

            // A lamp post as the city builds it: the body on the post, its
            // collider two levels below, tagged "post_col".
            post = &s.create("poste");
            post->set_position({-10, 0, 0});
            auto& prb = post->add<RigidBody>();
            prb.set_mass(150);
            prb.set_kinematic(true);
            Object& holder = s.create("soporte", post);
            Object& col = s.create("col", &holder);
            col.tag = "post_col";
            auto& bc = col.add<BoxCollider>();
            bc.size = {0.3f, 5, 0.3f};
            bc.center = {0, 2.5f, 0};
        });
        world->run(1.2);  // both start sequences: the torque is read at 1 s
        crash = car->get<collision_car>();
        ctl = car->get<PlayerCar_Script>();
        body = car->get<RigidBody>();
        played.clear();
    }
    ~CrashWorld() {
        audio().reset();
        // The recording backend holds a pointer to `played`, so it is replaced here, before the
        // members are destroyed.
        audio().set_backend(std::make_unique<NullAudioBackend>());
        home_static::reset_to_process_start();
    }

    Collider* zone(const char* name) const { return car->find_child(std::string("colisiones/") + name)->get<Collider>(); }

    // A contact as the physics layer reports it: one point on `own`, at relative speed² `s`.
    Collision contact(const char* own, float s, Vec3 at = {0, 0.6f, 2.4f}) const {
        // Puts the square root into the velocity so that its squared length gives `s` back: 400
        // becomes 20 m/s. The collider named by `own` decides which zone counts as hit.
        Collision c;
        ContactPoint p;
        p.this_collider = zone(own);
        p.point = at;
        p.normal = {0, 0, -1};
        c.contacts.push_back(p);
        c.relative_velocity = {0, 0, std::sqrt(s)};
        return c;
    }
    std::vector<std::string> clips_after(const Collision& c) {
        played.clear();
        // Calls the handler directly, so no physics step or game time is involved and the impact
        // is exactly the one given.
        crash->on_collision_enter(c);
        // Has to come before `played` is read, so that clips started by the handler have reached
        // the recording backend.
        audio().sync();
        std::vector<std::string> crashes;
        for (auto& n : played)
            if (n.rfind("crash", 0) == 0 || n == "scrape" || n == "explosion") crashes.push_back(n);
        return crashes;
    }
    const std::vector<Vec3>& body_vertices() const {
        return car->find_child("body")->get<MeshFilter>()->shared_mesh()->vertices();
    }
    ParticleSystem* fx(const char* name) const { return car->find_child(std::string("efectos/") + name)->get<ParticleSystem>(); }

    std::vector<std::string> played;
    std::unique_ptr<test::World> world;
    Object* car = nullptr;
    Object* sparks = nullptr;
    Object* crate = nullptr;
    Object* post = nullptr;
    collision_car* crash = nullptr;
    PlayerCar_Script* ctl = nullptr;
    RigidBody* body = nullptr;
};

}  // namespace

TEST(CollisionCar, ImpactSpeedPicksOneCrashClipAndOnlyAboveTenSparks) {
    CrashWorld w;
    // Squared speeds at the edges of the bands: 400 still gives crash1 and 400.5 crash2; 2000
    // still gives crash3 and 2000.5 crash4.
    struct Case {
        float s;
        const char* clip;  // null: no sound, no sparks
    } cases[] = {{10, nullptr},       {400, "crash1"},  {400.5f, "crash2"}, {1225, "crash2"},
                 {2000, "crash3"},    {2000.5f, "crash4"}, {6000, "crash4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        // No frame runs between cases, so damage and sparks are put back by hand. The hardest hit
        // adds 6000 × 0.0009 = 5.4, which from 0 stays short of smoke.
        w.crash->can_coli = 0;
        w.sparks->set_position(collision_car::kSparksParked);
        Vec3 at{0.3f, 0.5f, 2.4f};
        const auto undented = w.body_vertices();
        auto clips = w.clips_after(w.contact("esque_frente_izq", c.s, at));
        EXPECT_NE(w.body_vertices(), undented) << "every impact dents, however soft";
        // Damage is squared speed × 0.0009, so 400 adds 0.36; even the silent hit of 10 adds
        // 0.009.
        EXPECT_NEAR(w.crash->can_coli, c.s * 0.0009f, 1e-4f);
        if (c.clip) {
            ASSERT_EQ(clips.size(), 1u);
            EXPECT_EQ(clips[0], c.clip);
            EXPECT_LT(distance(w.sparks->position(), at), 1e-4f);
        } else {
            EXPECT_TRUE(clips.empty());
            EXPECT_LT(distance(w.sparks->position(), collision_car::kSparksParked), 1e-3f);
        }
    }
    // Only the impact zones count; with the sound off nothing plays but damage still adds up.
    w.crash->can_coli = 0;
    EXPECT_TRUE(w.clips_after(w.contact("chasis", 3000)).empty());
    EXPECT_EQ(w.crash->can_coli, 0);
    home_static::sound_fx = false;
    EXPECT_TRUE(w.clips_after(w.contact("esque_atras_der", 3000)).empty());
    EXPECT_GT(w.crash->can_coli, 2.6f);
}

TEST(CollisionCar, DrivingIntoAWallSparksThereAndCostsTorque) {
    CrashWorld w;
    const float torque = w.crash->ori_torque;
    ASSERT_GT(torque, 1000);
    w.body->set_velocity({0, 0, 20});
    // Stops at the first sign of damage, while the sparks are still at the wall. From about 37 m
    // at 20 m/s the car needs some 1.9 s, within the limit of 3.
    bool hit = w.world->run_until([&] { return w.crash->can_coli > 0; }, 3);
    ASSERT_TRUE(hit);
    audio().sync();
    EXPECT_NEAR(w.sparks->position().z, 39.5f, 0.6f) << "sparks at the wall's face";
    // Each touching point of the impact zones counts: two halves of the front, four points each.
    EXPECT_GE(w.crash->can_coli, 0.3f);
    EXPECT_LE(w.crash->can_coli, 8 * 420 * 0.0009f);
    bool crashed = false;
    // Which clip it was is left open, since a squared speed near 400 can fall on either side of
    // the crash1 limit.
    for (auto& n : w.played) crashed |= n.rfind("crash", 0) == 0;
    EXPECT_TRUE(crashed);
    EXPECT_NEAR(w.ctl->EngineTorque, torque - w.crash->can_coli, 1e-3f);
    w.world->run(0.6);
    EXPECT_LT(distance(w.sparks->position(), collision_car::kSparksParked), 1e-3f) << "parked again";
}

TEST(CollisionCar, DamageSmokesThenBurns) {
    struct Case {
        float damage;
        // A smoke_min of −1 marks a case without smoke; the emission limits are then not checked.
        float smoke_min, smoke_max;
        bool fire;
    } cases[] = {{15, -1, -1, false}, {30, 7, 15, false}, {50, 10, 20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        // A new world for each case, because smoke, fire and reduced torque would carry over from
        // one to the next.
        CrashWorld w;
        // Leaves the damage one hit short: for 30 it starts at 29.64 and the hit of 400 adds the
        // missing 0.36. The stage changes inside the collision handler, so setting the field alone
        // would not do.
        w.crash->can_coli = c.damage - 400 * 0.0009f;
        w.clips_after(w.contact("esque_izq", 400));
        ParticleSystem* smoke = w.fx("humo_dano");
        EXPECT_EQ(smoke->emit, c.smoke_min >= 0);
        if (c.smoke_min >= 0) {
            EXPECT_EQ(smoke->min_emission, c.smoke_min);
            EXPECT_EQ(smoke->max_emission, c.smoke_max);
        }
        EXPECT_EQ(w.fx("fuego")->emit, c.fire);
        EXPECT_EQ(w.crash->secuencia_activada, c.fire);
        if (c.fire) {
            // Burning sets the torque to a fixed 100 instead of subtracting the damage.
            EXPECT_EQ(w.ctl->EngineTorque, 100);
        }
    }
}

TEST(CollisionCar, BurnsExplodesOnceAndComesBackWhole) {
    CrashWorld w;
    test::EventListener events;
    Renderer* paint = w.car->find_child("body")->get<Renderer>();
    const auto materials = paint->shared_materials();
    const float torque = w.crash->ori_torque;
    AudioSource* engine = w.car->get<AudioSource>();
    ASSERT_TRUE(engine->is_playing());

    // The hit of 900 adds 0.81 and takes the damage to 45.81. That one hit passes through smoking
    // to burning, so both states appear in the event list below.
    w.crash->can_coli = 45;
    w.clips_after(w.contact("esque_frente_izq", 900));
    const double burning_at = game_time();
    EXPECT_EQ(w.crash->state(), collision_car::State::burning);
    w.world->run(5);
    EXPECT_EQ(w.fx("fuego")->max_emission, 7) << "the fire grows every 0.8 s";
    w.clips_after(w.contact("esque_atras_der", 3000));  // a second heavy impact while burning
    // Still 100, not 100 less 2.7: impacts no longer lower the torque during the fire. The 14.4 s
    // below, counted from the first hit, shows that the countdown did not restart either.
    EXPECT_EQ(w.ctl->EngineTorque, 100);

    ASSERT_TRUE(w.world->run_until([&] { return w.crash->state() == collision_car::State::exploded; }, 12));
    const double exploded_at = game_time();
    EXPECT_NEAR(exploded_at - burning_at, 14.4, 0.05);
    EXPECT_FALSE(w.fx("fuego")->emit);
    EXPECT_EQ(paint->shared_material(), content::burnt_car_material());
    EXPECT_FALSE(w.car->find_child("WheelColliders")->active_self());
    EXPECT_EQ(w.ctl->EngineTorque, 0);
    EXPECT_FALSE(engine->is_playing());
    // The damage is cleared at the explosion, not at the recovery.
    EXPECT_EQ(w.crash->can_coli, 0);
    // The blast's pushes show up in the velocities after physics has stepped.
    w.world->frames(3);
    EXPECT_GT(w.body->velocity().y, 5) << "the car is thrown";
    EXPECT_GT(magnitude(w.crate->get<RigidBody>()->velocity()), 1) << "a body in reach is thrown";
    EXPECT_FALSE(w.post->get<RigidBody>()->is_kinematic()) << "the post is freed through its post_col collider";
    EXPECT_GT(magnitude(w.post->get<RigidBody>()->velocity()), 1);

    ASSERT_TRUE(w.world->run_until([&] { return w.crash->state() == collision_car::State::whole; }, 6));
    EXPECT_NEAR(game_time() - exploded_at, 5.1, 0.05);
    EXPECT_EQ(paint->shared_materials(), materials);
    EXPECT_EQ(w.body_vertices(), w.car->find_child("body")->get<deformacion_trelo>()->orig_vertices) << "undented";
    EXPECT_TRUE(w.car->find_child("WheelColliders")->active_self());
    // Back to the full starting value, with no damage taken off.
    EXPECT_EQ(w.ctl->EngineTorque, torque);
    EXPECT_TRUE(engine->is_playing());
    EXPECT_NEAR(w.body->center_of_mass().y, -1.5f, 1e-4f);
    EXPECT_FALSE(w.crash->secuencia_activada);

    // The exact list also catches a state reported twice or out of order, as a restarted fire
    // would give.
    std::vector<std::string> states;
    int explosions = 0;
    for (const auto& e : events.all()) {
        if (e["event"] == "damage") states.push_back(e["state"]);
        if (e["event"] == "explosion") ++explosions;
    }
    EXPECT_EQ(states, (std::vector<std::string>{"smoking", "burning", "exploded", "whole"}));
    EXPECT_EQ(explosions, 1);
}

TEST(CollisionCar, AScrapeAlongAWallPlaysOneClipAtATime) {
    CrashWorld w;
    // Two zones on one wall take turns as the new zone every physics step.
    int clips = 0;
    const int steps = 50;  // one second
    for (int i = 0; i < steps; ++i) {
        w.played.clear();
        w.crash->on_collision_stay(w.contact(i % 2 ? "esque_izq" : "esque_frente_izq", 50));
        audio().sync();
        for (auto& n : w.played) clips += n == "scrape" || n == "crash2";
        // Advances the clock by 0.02 s, 1 s over the loop; without it the clips would have no time
        // to finish and let another start.
        w.world->frame(0.02);
    }
    // A new zone in a stay adds a fixed 0.00009 per call, 0.0045 over 50 calls; an impact at
    // squared speed 50 would add 0.045 by itself.
    EXPECT_NEAR(w.crash->can_coli, steps * 0.00009f, 1e-5f) << "every new zone still adds its damage";
    // Two to four clips for fifty new zones: a clip still playing holds back the next, yet the
    // sound does repeat.
    EXPECT_LE(clips, 4);
    EXPECT_GE(clips, 2);
    // The same zone staying in contact adds nothing; leaving and touching again does.
    w.crash->on_collision_stay(w.contact("esque_frente_izq", 50));
    const float before = w.crash->can_coli;
    w.crash->on_collision_stay(w.contact("esque_frente_izq", 50));
    EXPECT_EQ(w.crash->can_coli, before);
    // The exit carries no contacts, yet it is enough to forget the last zone, so the same one
    // counts as new again.
    w.crash->on_collision_exit(Collision{});
    w.crash->on_collision_stay(w.contact("esque_frente_izq", 50));
    EXPECT_GT(w.crash->can_coli, before);
}
