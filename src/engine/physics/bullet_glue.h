#pragma once
// Private to the physics layer: the Bullet objects behind the components.
#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/handle.h"
#include "engine/core/object.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/world.h"

namespace kel::physics_detail {

inline btVector3 bt(Vec3 v) { return {v.x, v.y, v.z}; }
inline Vec3 vec(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
inline btQuaternion bt(Quat q) { return {q.x, q.y, q.z, q.w}; }
inline Quat quat(const btQuaternion& q) { return Quat(q.w(), q.x(), q.y(), q.z()); }
inline btTransform bt(Vec3 p, Quat q) { return btTransform(bt(q), bt(p)); }

inline uint32_t layer_bit(int layer) { return 1u << (static_cast<unsigned>(layer) & 31u); }

// Sum of the transform versions from `o` up to (not including) `stop`: changes
// whenever any transform on that chain changes. The whole chain is cached on the
// object; a chain up to a body is short and walked.
inline uint64_t chain_version(const Object* o, const Object* stop = nullptr) {
    if (!stop) return o ? o->world_version() : 0;
    uint64_t v = 0;
    for (; o && o != stop; o = o->parent()) v += o->transform_version() + 1;
    return v;
}

using ShapeKey = std::array<float, 8>;

struct ShapeHolder {
    // A mesh tree read back from the cache lives here; it goes after the shape.
    std::shared_ptr<void> tree_memory;
    std::unique_ptr<btCollisionShape> shape;
    btTransform local = btTransform::getIdentity();  // the collider's centre
    // Triangle meshes: the arrays the shape reads, and the seam data.
    std::vector<btScalar> vertices;
    std::vector<int> indices;
    std::unique_ptr<btTriangleIndexVertexArray> mesh;
    std::unique_ptr<btTriangleInfoMap> edges;
    bool is_mesh = false;
    // A body's plain convex child, built for this key and scale: a rebuild of the
    // body (made kinematic or loose, mass changed) takes it again as it is.
    bool reusable = false;
    ShapeKey key{};
    Vec3 scale{0};
};

// What a Bullet collision object stands for; its user pointer.
struct Proxy {
    uint64_t id = 0;  // 0 while out of the world; never reused
    std::unique_ptr<btCollisionObject> object;
    RigidBody* body = nullptr;       // the body this object moves with
    Collider* single = nullptr;      // standalone collider (static or trigger)
    std::vector<Collider*> children; // a body's compound, by child index; null once gone
    bool trigger = false;
    uint32_t layers = 0;
    btTransform relative = btTransform::getIdentity();  // triggers on a body: pose in the body frame

    Collider* collider_at(int index) const {
        if (single) return single;
        if (index >= 0 && static_cast<size_t>(index) < children.size()) return children[static_cast<size_t>(index)];
        return children.size() == 1 ? children[0] : nullptr;
    }
    bool dynamic() const { return body && !body->is_kinematic(); }
};

inline Proxy* proxy_of(const btCollisionObject* o) { return o ? static_cast<Proxy*>(o->getUserPointer()) : nullptr; }

struct BodyState {
    Proxy proxy;
    std::vector<std::unique_ptr<ShapeHolder>> old_shapes;  // scratch of a rebuild
    btRigidBody* rb() const { return static_cast<btRigidBody*>(proxy.object.get()); }
    std::unique_ptr<btCompoundShape> compound;
    std::vector<std::unique_ptr<ShapeHolder>> shapes;
    Vec3 com{0};                 // in use, object-local
    uint64_t written_version = 0;
    Vec3 pre_velocity{0};
    bool in_world = false;
    std::vector<Collider*> riders;  // triggers riding on the body, in the order they were built
    // The body's pose when the riders were last placed; stale once a rider is built or re-posed.
    btTransform riders_placed_at;
    bool riders_placed = false;
    uint64_t layers_sync = 0;  // the sync pass that last took the layers
    uint64_t reg_seq = 0;      // registration order in the world
    bool candidate = false;    // listed for the next structure sync
    bool listed = false;       // in the world's list of bodies in the Bullet world
};

// One wheel's state through a step's tyre solve.
struct WheelWork {
    WheelCollider* w = nullptr;
    Vec3 top{0}, up{0}, fwd_raw{0};
    bool grounded = false;
    RaycastHit hit;
    float compression = 0;
    bool bottomed = false;
    float depth = 0;
    Vec3 r{0};  // force point relative to the centre of mass
    Vec3 n{0}, f{0}, s{0};
    Vec3 ground_v{0};
    btRigidBody* ground = nullptr;
    float load = 0;  // suspension force, N
    float inertia = 1;
    float omega = 0;
    float kf = 0, ks = 0, kn = 0;
    float lx = 0, ly = 0, lb = 0, lbump = 0;
    float momentum = 0;  // spin momentum after motor and damping, before tyre and brake
    float mu_f = 1, mu_s = 1;
    float side_slip0 = 0;
};

// Answers of nearest-hit rays, each valid while the world is unchanged. Object
// layers can change unseen, so an answer also keeps the layers of every
// collider the ray looked at and is reused only while they hold.
struct RayMemo {
    static constexpr size_t kSlots = 64;
    static constexpr size_t kLooked = 8;
    using Key = std::array<uint32_t, 9>;  // origin, direction, length, mask, triggers: as bits
    struct Entry {
        uint64_t gen = 0;  // 0: empty
        Key key{};
        const Proxy* ignore = nullptr;
        bool hit = false;
        RaycastHit result;
        size_t looked_count = 0;
        bool complete = true;  // every collider looked at is listed
        std::array<std::pair<const Collider*, int>, kLooked> looked;
    };
    std::array<Entry, kSlots> slots;
};

// Kept between steps so the wheel update does not allocate.
struct WheelScratch {
    std::vector<RigidBody*> order;
    std::vector<std::pair<RigidBody*, WheelCollider*>> list;
    std::vector<WheelWork> work;
    std::vector<float> share;
    std::vector<Vec2> points;
};

struct PairSide {
    std::vector<Ref<Object>> receivers;
    Ref<Collider> collider;   // first collider of this side in the contact
    Ref<RigidBody> body;
    Ref<Object> object;
    Vec3 velocity{0};
};

struct PairState {
    PairSide side[2];
    Vec3 relative{0};  // side 0 relative to side 1
};

using PairKey = std::pair<uint64_t, uint64_t>;

// Pair states sorted by key. Entries past `count` are spare storage kept for
// the next step, so a steady world builds its lists without allocating.
struct PairList {
    std::vector<std::pair<PairKey, PairState>> items;
    size_t count = 0;

    bool contains(PairKey k) const {
        auto end = items.begin() + static_cast<std::ptrdiff_t>(count);
        auto it = std::lower_bound(items.begin(), end, k, [](const auto& e, PairKey key) { return e.first < key; });
        return it != end && it->first == k;
    }
    // Keys must come in ascending order. The state is what the slot held before
    // (often the same pair a step earlier): the caller sets every field, through
    // set_ref and set_refs, which leave a handle alone when it already names the target.
    PairState& add(PairKey k) {
        if (count == items.size()) items.emplace_back();
        auto& e = items[count++];
        e.first = k;
        return e.second;
    }
};

// A handle made only when it would change: copying one costs two atomic operations.
template <class T, class U>
void set_ref(Ref<T>& r, U* p) {
    if (r.get() != p) r = Ref<T>(p);
}
template <class T>
void set_ref(Ref<T>& r, const Ref<T>& src) {
    if (r.get() != src.get()) r = src;
}
template <class T>
void set_refs(std::vector<Ref<T>>& dst, const std::vector<Ref<T>>& src) {
    if (dst.size() > src.size()) dst.resize(src.size());
    for (size_t i = 0; i < dst.size(); ++i) set_ref(dst[i], src[i]);
    for (size_t i = dst.size(); i < src.size(); ++i) dst.push_back(src[i]);
}

// One touching contact point after a step; `seq` keeps the manifolds' order within a pair.
struct TouchPoint {
    PairKey key;
    uint32_t seq;
    const Proxy* p[2];  // lower id first
    ContactPoint c;     // side 0's view
};

// One manifold's touching points, which lie together in the list of points.
struct TouchRun {
    PairKey key;
    uint32_t seq;    // of the first point
    uint32_t first;  // index of the first point
    uint32_t count;
};

struct Overlap {
    PairKey key;  // collider serials, lower first
    uint32_t seq;
    Collider* c[2];
};

struct TriggerEvent {
    bool enter = false;
    std::vector<Ref<Object>> receivers;
    Ref<Collider> other;
};

struct ContactEvent {
    int kind = 0;  // 0 enter, 1 stay, 2 exit
    std::vector<Ref<Object>> receivers;
    Collision collision;
    Ref<Collider> other;
    Ref<RigidBody> other_body;
    Ref<Object> other_object;
};

// Event bookkeeping kept between steps; the vectors keep their storage.
struct Pairs {
    PairList contacts, next_contacts;  // by proxy ids
    PairList triggers, next_triggers;  // by collider serials
    std::vector<TouchPoint> touch_points;
    std::vector<TouchPoint> sorted_points;  // scratch for ordering the above
    std::vector<TouchRun> touch_runs;
    std::vector<Overlap> overlaps;
    std::vector<TriggerEvent> trigger_events;
    std::vector<ContactEvent> contact_events;
};

// Pair filter: contacts need a dynamic body; trigger reports need something
// that moves; nothing within one body; layers per the matrix.
struct Filter : btOverlapFilterCallback {
    const std::array<uint32_t, 32>* matrix = nullptr;
    bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override {
        const Proxy* pa = proxy_of(static_cast<btCollisionObject*>(a->m_clientObject));
        const Proxy* pb = proxy_of(static_cast<btCollisionObject*>(b->m_clientObject));
        if (!pa || !pb) return true;  // query objects
        if (pa->body && pa->body == pb->body) return false;
        if (pa->trigger || pb->trigger) {
            if (!pa->body && !pb->body) return false;
        } else if (!pa->dynamic() && !pb->dynamic()) {
            return false;
        }
        uint32_t la = pa->layers;
        for (int i = 0; la; ++i, la >>= 1)
            if ((la & 1u) && ((*matrix)[static_cast<size_t>(i)] & pb->layers)) return true;
        return false;
    }
};

struct Bullet {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    Filter filter;
};

// Nearest point of a convex shape to `p`; `p` itself when inside.
Vec3 closest_on_convex(const btConvexShape& shape, const btTransform& tr, Vec3 p, float* distance = nullptr);
// Nearest point of any built shape (meshes: their bounding box).
Vec3 closest_on_shape(const btCollisionShape& shape, const btTransform& tr, Vec3 p, float* distance);

}  // namespace kel::physics_detail
