#pragma once
// One physics world per scene, stepped by the fixed-step loop before the
// behaviours' per-step hooks. Get it with scene.service<PhysicsWorld>().
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/handle.h"
#include "engine/core/scene.h"
#include "engine/math/math.h"

namespace kel {

class Collider;
class RigidBody;
class WheelCollider;
namespace physics_detail {
struct Proxy;
struct Bullet;
struct Pairs;
struct WheelScratch;
struct RayMemo;
}  // namespace physics_detail

// Layer masks: bit i is layer i.
constexpr uint32_t kAllLayers = 0xFFFFFFFFu;
constexpr int kIgnoreRaycastLayer = 2;
constexpr uint32_t kDefaultRaycastLayers = ~(1u << kIgnoreRaycastLayer);
constexpr float kUnlimited = std::numeric_limits<float>::infinity();

struct RaycastHit {
    Vec3 point{0};
    Vec3 normal{0};
    float distance = 0;
    Collider* collider = nullptr;
    int triangle_index = -1;  // triangle meshes only
    RigidBody* rigid_body() const;
    Object* object() const;
};

class PhysicsWorld : public SceneService {
public:
    explicit PhysicsWorld(Scene& scene);
    ~PhysicsWorld() override;
    // Takes everything out of the Bullet world at once; the components then detach for free.
    void scene_closing(Scene&) override { release_all(); }

    Vec3 gravity() const { return gravity_; }
    void set_gravity(Vec3 g);

    // Nearest hit along a ray. `direction` need not be unit length; a zero
    // direction or a negative length hits nothing (logged). Triggers on the
    // masked layers are hit unless `hit_triggers` is false.
    bool ray_cast(Vec3 origin, Vec3 direction, RaycastHit& hit, float max_distance = kUnlimited,
                  uint32_t layer_mask = kDefaultRaycastLayers, bool hit_triggers = true);
    bool ray_cast(Vec3 origin, Vec3 direction, float max_distance = kUnlimited,
                  uint32_t layer_mask = kDefaultRaycastLayers, bool hit_triggers = true);
    // Every hit, nearest first.
    std::vector<RaycastHit> ray_cast_all(Vec3 origin, Vec3 direction, float max_distance = kUnlimited,
                                         uint32_t layer_mask = kDefaultRaycastLayers, bool hit_triggers = true);
    // Whether anything but `own` (its colliders and the triggers riding on it) is
    // along the ray: the answer `ray_cast_all` gives once `own`'s hits are left
    // out, without sorting or keeping any. A null `own` leaves nothing out.
    bool ray_hits_other(Vec3 origin, Vec3 direction, float max_distance, uint32_t layer_mask, const RigidBody* own,
                        bool hit_triggers = true);
    // What a query outside a step does first: for a caller that skips a query it
    // has no use for, so moved objects still reach the world at the same point.
    void before_query() {
        if (!in_step_) sync_for_query();
    }
    // Colliders touching the sphere, each once.
    std::vector<Collider*> overlap_sphere(Vec3 centre, float radius, uint32_t layer_mask = kAllLayers,
                                          bool hit_triggers = true);

    // Contacts between two layers (default: every layer touches every layer).
    void ignore_layer_collision(int a, int b, bool ignore = true);
    bool layer_collision_ignored(int a, int b) const;

    // Brings pending changes (new or removed colliders and bodies, moved
    // objects) into the world. Steps and queries do it themselves.
    void sync();
    // One physics step of the clock's fixed step; the frame loop calls it.
    void step();
    uint64_t steps() const { return steps_; }

    void before_fixed_step(Scene&) override { step(); }
    void before_update(Scene&) override { sync(); }

private:
    friend class Collider;
    friend class RigidBody;
    friend class WheelCollider;

    void add(Collider* c);
    void remove(Collider* c);
    void add(RigidBody* b);
    void remove(RigidBody* b);
    void add(WheelCollider* w);
    void remove(WheelCollider* w);
    void mark_dirty() { structure_dirty_ = true; }
    // Something that may have become wanted in the world (registered, activated,
    // enabled): a structure sync looks at these and at what is in the world now.
    void note_candidate(Collider* c);
    void note_candidate(RigidBody* b);

    void sync_for_query();
    void refresh_live_bodies();
    void refresh_watched();
    void release_all();
    void sync_collider(Collider& c);
    void remove_standalone(Collider& c);
    void rebuild_body(RigidBody& b);
    void remove_body_object(RigidBody& b);
    void sync_body_transform(RigidBody& b, bool pre_step);
    // `layers_known`: the body's layers were taken in this step's sync and nothing
    // outside the physics ran since, so only the poses need placing.
    void place_body_triggers(RigidBody& b, bool layers_known = false);
    void apply_pending_forces(RigidBody& b, float dt);
    void update_wheels(float dt);
    // Marks where each moving car is on the static meshes, so its many queries
    // there this step share one walk of each mesh's tree.
    void mark_mesh_regions();
    RigidBody* wheel_body(WheelCollider& w);
    void write_back();
    void collect_and_deliver_events();
    void forget_proxy(const physics_detail::Proxy* p);
    bool ray_internal(Vec3 origin, Vec3 dir, float max_distance, uint32_t mask, bool hit_triggers,
                      const physics_detail::Proxy* ignore, RaycastHit* hit, std::vector<RaycastHit>* all,
                      bool for_wheel, bool any = false);
    uint32_t collide_mask(int layer) const { return layer_matrix_[static_cast<size_t>(layer & 31)]; }
    uint64_t next_proxy_id() { return ++proxy_ids_; }
    // Anything a ray could see changed: bounds, poses, membership.
    void world_changed() {
        reach_valid_ = false;
        ++query_gen_;
    }
    void set_layers(uint32_t& dst, uint32_t layers) {
        if (dst != layers) ++query_gen_;
        dst = layers;
    }

    Scene& scene_;
    std::unique_ptr<physics_detail::Bullet> bt_;
    Vec3 gravity_{0, -9.81f, 0};
    std::vector<Collider*> colliders_;
    std::vector<RigidBody*> bodies_;
    std::vector<WheelCollider*> wheels_;
    // Bodies in the Bullet world, in registration order: the only ones a step or a query touches.
    std::vector<RigidBody*> live_bodies_;
    // Colliders wanted in the world at the last sync, in registration order. Between
    // structure changes only these can need work: any other becomes wanted only
    // through activation, enabling or registration, which mark the structure dirty.
    std::vector<Collider*> watched_;
    // Registered, activated or enabled since the last structure sync; any other
    // collider or body not in the world then is still unwanted.
    std::vector<Collider*> new_colliders_;
    std::vector<RigidBody*> new_bodies_;
    std::vector<Collider*> sync_colliders_;  // scratch: what a structure sync visits
    std::vector<RigidBody*> sync_bodies_;
    const std::vector<Collider*>* sync_visit_ = nullptr;  // what the running sync visits
    uint64_t reg_seqs_ = 0;
    // Bodies whose membership of the Bullet world and colliders whose wish to be
    // in it changed since the lists above were brought up to date.
    std::vector<RigidBody*> live_changes_;
    std::vector<Collider*> watched_changes_;
    std::unique_ptr<physics_detail::WheelScratch> wheel_scratch_;
    std::vector<Collider*> leaving_;  // scratch: triggers leaving with their body
    // Nearest-hit answers kept until the world changes (the same ray is often asked twice).
    std::unique_ptr<physics_detail::RayMemo> ray_memo_;
    uint64_t query_gen_ = 1;
    // Object::changes() when every in-world body last matched its object.
    uint64_t synced_changes_ = ~0ull;
    std::map<uint64_t, physics_detail::Proxy*> live_;  // by id
    std::vector<physics_detail::Proxy*> static_meshes_;  // standalone static triangle meshes in the world
    std::unique_ptr<physics_detail::Pairs> pairs_;
    std::array<uint32_t, 32> layer_matrix_;
    uint64_t proxy_ids_ = 0;
    uint64_t steps_ = 0;
    uint64_t syncs_ = 0;       // sync passes run
    uint64_t step_sync_ = 0;   // the pass that opened the current step
    uint64_t bodies_gen_ = 1;  // grows whenever a body is registered or leaves
    bool structure_dirty_ = true;
    bool live_dirty_ = true;
    bool watched_dirty_ = true;
    bool in_step_ = false;
    // Bounds of everything in the broadphase, for the reach of unlimited rays;
    // stale once anything there is added, removed or moved.
    bool reach_valid_ = false;
    Vec3 reach_lo_{0}, reach_hi_{0};
};

}  // namespace kel
