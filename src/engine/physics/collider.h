#pragma once
// Colliders: shapes on objects. Colliders under a rigid body (on its object or
// on descendants) form that body's compound shape; the others are static.
// The layer of a collider is its object's layer.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"

namespace kel {

class RigidBody;
class PhysicsWorld;
namespace physics_detail {
struct Proxy;
struct ShapeHolder;
}  // namespace physics_detail

class Collider : public Component {
public:
    static constexpr uint8_t kKind = kColliderKind;
    using KindRoot = Collider;
    Collider();
    ~Collider() override;

    // Offset of the shape in the object's local (scaled) space.
    Vec3 center{0};
    // A trigger reports enter and exit and does not push anything.
    bool is_trigger = false;
    float friction = 0.6f;
    float bounciness = 0.0f;

    // The body this collider is part of (built at the next physics sync), or null.
    RigidBody* attached_body() const;
    // Point on the collider nearest to `p` (world); `p` itself when inside.
    // Triangle meshes answer with the nearest point of their bounding box.
    Vec3 closest_point(Vec3 p) const;
    // Whether the collider is in the physics world now.
    bool in_world() const;

protected:
    void on_attach() override;
    void on_detach() override;
    void on_active_changed(bool) override;
    void on_enabled_changed(bool) override;

    // Builds the shape with the object's scale baked in; null with a logged
    // error when the parameters are unusable.
    virtual std::unique_ptr<physics_detail::ShapeHolder> build_shape(Vec3 scale) const = 0;
    // The parameters the shape depends on; a change rebuilds it.
    virtual void shape_key(std::array<float, 8>& out) const = 0;
    virtual float volume(Vec3 scale) const = 0;
    virtual bool allowed_on_dynamic_body() const { return true; }
    // Brings a built shape up to date in place when the change keeps its structure
    // (a trigger mesh whose vertices moved); false when it must be built again.
    virtual bool refit_shape(physics_detail::ShapeHolder&, Vec3 /*scale*/) const { return false; }

private:
    friend class PhysicsWorld;
    friend class RigidBody;
    PhysicsWorld* world_ = nullptr;
    uint64_t serial_ = 0;  // unique for the process, keys trigger pairs
    // Filled by the world.
    RigidBody* built_body_ = nullptr;            // compound owner, if any
    int child_index_ = -1;                        // index in that compound
    std::unique_ptr<physics_detail::ShapeHolder> standalone_shape_;
    std::unique_ptr<physics_detail::Proxy> own_;  // standalone object (static or trigger)
    std::array<float, 8> built_key_{};
    Vec3 built_scale_{0};
    bool built_trigger_ = false;
    enum class Kind { none, compound, standalone };
    Kind kind_ = Kind::none;
    bool error_logged_ = false;
    uint64_t built_local_version_ = ~0ull;  // transform versions below the body
    uint64_t built_world_version_ = ~0ull;  // standalone: whole chain
    uint64_t seen_version_ = ~0ull;         // whole chain at the last sync
    bool was_wanted_ = false;
    uint64_t reg_seq_ = 0;  // registration order in the world
    bool candidate_ = false;  // listed for the next structure sync
    bool watched_ = false;    // in the world's list of colliders wanted at the last sync
};

class BoxCollider : public Collider {
public:
    Vec3 size{1, 1, 1};

protected:
    std::unique_ptr<physics_detail::ShapeHolder> build_shape(Vec3 scale) const override;
    void shape_key(std::array<float, 8>& out) const override;
    float volume(Vec3 scale) const override;
};

class SphereCollider : public Collider {
public:
    float radius = 0.5f;

protected:
    std::unique_ptr<physics_detail::ShapeHolder> build_shape(Vec3 scale) const override;
    void shape_key(std::array<float, 8>& out) const override;
    float volume(Vec3 scale) const override;
};

class CapsuleCollider : public Collider {
public:
    float radius = 0.5f;
    float height = 2.0f;  // end to end, caps included
    int direction = 1;    // axis: 0 X, 1 Y, 2 Z

protected:
    std::unique_ptr<physics_detail::ShapeHolder> build_shape(Vec3 scale) const override;
    void shape_key(std::array<float, 8>& out) const override;
    float volume(Vec3 scale) const override;
};

// The convex hull of a point cloud (object-local points).
class ConvexMeshCollider : public Collider {
public:
    // Needs at least 4 finite points that are not all in one plane; false (logged) otherwise.
    bool set_points(std::vector<Vec3> points);
    const std::vector<Vec3>& points() const { return points_; }

protected:
    std::unique_ptr<physics_detail::ShapeHolder> build_shape(Vec3 scale) const override;
    void shape_key(std::array<float, 8>& out) const override;
    float volume(Vec3 scale) const override;

private:
    std::vector<Vec3> points_;
    uint64_t revision_ = 0;
};

// A triangle mesh (the city, roads). Static or on a kinematic body only.
// Seams between neighbouring triangles are smoothed so things slide across them.
// A trigger mesh skips the seam data and the shape cache (it may change each frame).
class MeshCollider : public Collider {
public:
    MeshCollider();
    ~MeshCollider() override;
    // Three indices per triangle. Bad input (index out of range, a count not a
    // multiple of 3, non-finite vertices, no usable triangle) is refused with a
    // logged error and the previous mesh is kept. Degenerate triangles are dropped.
    bool set_mesh(std::vector<Vec3> vertices, std::vector<uint32_t> indices);
    const std::vector<Vec3>& vertices() const { return vertices_; }
    const std::vector<uint32_t>& indices() const { return indices_; }
    size_t triangle_count() const { return indices_.size() / 3; }
    // Starts building the collision shape for the mesh, centre and object scale
    // as they are now on a worker thread, so the first physics sync finds it
    // made. A later change to any of them just builds again at the sync.
    void build_ahead();
    // Where built shapes are kept between runs, keyed by their mesh: a later run
    // reads them back instead of building them. Empty (the default): nowhere. A
    // damaged or stale file is built again and replaced.
    static void set_shape_cache_dir(std::filesystem::path dir);

protected:
    std::unique_ptr<physics_detail::ShapeHolder> build_shape(Vec3 scale) const override;
    void shape_key(std::array<float, 8>& out) const override;
    float volume(Vec3 scale) const override;
    bool allowed_on_dynamic_body() const override { return false; }
    bool refit_shape(physics_detail::ShapeHolder& h, Vec3 scale) const override;

private:
    std::vector<Vec3> vertices_;
    std::vector<uint32_t> indices_;
    uint64_t revision_ = 0;
    uint64_t topology_ = 0;  // grows when the triangles or the vertex count change
    mutable uint64_t built_topology_ = ~0ull;  // of the last shape built
    mutable Vec3 built_center_{0};
    mutable Vec3 built_lo_{0}, built_hi_{0};  // the scaled vertices' box when the tree was built
    struct Ahead;
    mutable std::unique_ptr<Ahead> ahead_;  // reads the mesh arrays until joined
};

// One touching point of a contact, seen from the receiver's side.
struct ContactPoint {
    Collider* this_collider = nullptr;
    Collider* other_collider = nullptr;
    Vec3 point{0};
    Vec3 normal{0};  // points from the other collider towards this one
    float separation = 0;
};

// A contact between the receiver and another body or collider.
struct Collision {
    Collider* collider = nullptr;  // the other side's collider (first contact point); null once gone
    RigidBody* rigid_body = nullptr;  // the other side's body, null for static colliders
    Object* object = nullptr;         // the other collider's object
    std::vector<ContactPoint> contacts;  // empty on exit
    // Velocity of the receiver's body relative to the other's, taken before the step resolved the contact.
    Vec3 relative_velocity{0};
};

}  // namespace kel
