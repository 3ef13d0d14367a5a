/*
 * Turns collider settings (sizes, points, triangles) into Bullet shapes, and tells the physics
 * world when a collider is attached, detached or switched. Each build_shape folds the given scale
 * into the geometry and returns null after logging when the settings give no usable shape;
 * shape_key packs the same settings, without the scale, into eight floats that change when the
 * settings do. Mesh colliders share revision and topology counters between set_mesh, build_ahead,
 * build_shape and refit_shape, which decide whether a prepared shape still fits or a tree can be
 * refitted in place. Nearest-point queries sync the world first, then measure against the built
 * Bullet shape rather than the settings.
 */
#include "engine/physics/collider.h"

#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <string>
#include <system_error>

#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "engine/physics/bullet_glue.h"
#include "engine/physics/mesh_shape.h"
#include "engine/physics/world.h"

namespace kel {

using namespace physics_detail;

namespace {

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Takes ownership of the raw shape. The centre goes into the holder's local transform, so the
// shape itself stays centred on its own origin.
std::unique_ptr<ShapeHolder> holder(btCollisionShape* s, Vec3 centre) {
    auto h = std::make_unique<ShapeHolder>();
    h->shape.reset(s);
    h->local.setOrigin(bt(centre));
    return h;
}

float max_component(Vec3 s) { return std::max({s.x, s.y, s.z}); }

}  // namespace

namespace physics_detail {

// Runs GJK between the shape and a sphere of radius zero placed at p, which makes the
// shape-to-shape distance a point distance.
Vec3 closest_on_convex(const btConvexShape& shape, const btTransform& tr, Vec3 p, float* distance) {
    btSphereShape point(0);
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver epa;
    btGjkPairDetector gjk(&shape, &point, &simplex, &epa);
    btGjkPairDetector::ClosestPointInput in;
    in.m_transformA = tr;
    in.m_transformB.setIdentity();
    in.m_transformB.setOrigin(bt(p));
    btPointCollector out;
    gjk.getClosestPoints(in, out, nullptr);
    // No result, or a distance of zero or less, means p touches the shape or lies inside it, so p
    // is its own nearest point.
    if (!out.m_hasResult || out.m_distance <= 0) {
        if (distance) *distance = 0;
        return p;
    }
    if (distance) *distance = out.m_distance;
    // The reported point lies on the second shape, here p itself, and the normal points from it
    // towards the first. With p at (3,0,0) and a box reaching x = 1, the distance is 2 and the
    // normal (-1,0,0), giving (1,0,0).
    return vec(out.m_pointInWorld + out.m_normalOnBInWorld * out.m_distance);
}

// Recurses through compounds and keeps the closest child. A compound without children gives p back
// with an infinite distance.
Vec3 closest_on_shape(const btCollisionShape& shape, const btTransform& tr, Vec3 p, float* distance) {
    if (shape.isConvex()) return closest_on_convex(static_cast<const btConvexShape&>(shape), tr, p, distance);
    if (shape.isCompound()) {
        const auto& c = static_cast<const btCompoundShape&>(shape);
        Vec3 best = p;
        float best_d = std::numeric_limits<float>::infinity();
        for (int i = 0; i < c.getNumChildShapes(); ++i) {
            float d = 0;
            Vec3 q = closest_on_shape(*c.getChildShape(i), tr * c.getChildTransform(i), p, &d);
            if (d < best_d) {
                best_d = d;
                best = q;
            }
        }
        if (distance) *distance = best_d;
        return best;
    }
    btVector3 lo, hi;
    shape.getAabb(tr, lo, hi);
    // For shapes that are neither convex nor compound the world-aligned box stands in, so a point
    // inside the box comes back unchanged with distance 0 even if the surface is further off.
    Vec3 q = glm::clamp(p, vec(lo), vec(hi));
    if (distance) *distance = glm::distance(p, q);
    return q;
}

}  // namespace physics_detail

// ---- Collider --------------------------------------------------------------

Collider::Collider() { mark_kind(kKind); }
Collider::~Collider() = default;

// The serial is drawn anew on every attach, starting at 1, so a collider that is detached and
// attached again gets a higher number. Overlap pairs are keyed and ordered by these serials.
void Collider::on_attach() {
    static uint64_t serials = 0;
    serial_ = ++serials;
    world_ = &scene().service<PhysicsWorld>();
    world_->add(this);
}

void Collider::on_detach() {
    if (world_) world_->remove(this);
    // Clearing the pointer turns later activity callbacks into no-ops and keeps closest_point from
    // syncing a world the collider has left.
    world_ = nullptr;
}

// Switching off calls for the standalone object's removal at once; in both directions the collider
// is then listed as a candidate and the world marked dirty.
void Collider::on_active_changed(bool active) {
    if (!world_) return;
    if (!active) world_->remove_standalone(*this);
    world_->note_candidate(this);
    world_->mark_dirty();
}

// An enabled collider on an inactive object still counts as off.
void Collider::on_enabled_changed(bool on) { on_active_changed(on && object().active()); }

// Once built, the answer is the body recorded at build time, even if the object has been moved in
// the hierarchy since; before that, the parents are searched.
RigidBody* Collider::attached_body() const {
    if (kind_ != Kind::none) return built_body_;
    return object().get_in_parent<RigidBody>();
}

// A standalone collider has its own proxy, whose id is 0 while out of the world. A compound child
// depends on its body being in the world and on having a child index.
bool Collider::in_world() const {
    if (kind_ == Kind::standalone) return own_ && own_->id != 0;
    if (kind_ == Kind::compound) return built_body_ && built_body_->in_world() && child_index_ >= 0;
    return false;
}

Vec3 Collider::closest_point(Vec3 p) const {
    // Syncing may build or rebuild shapes, so it has to come before the shape and pose are looked
    // up.
    if (world_) world_->sync();
    const btCollisionShape* shape = nullptr;
    btTransform tr;
    if (kind_ == Kind::standalone && own_ && own_->object) {
        shape = own_->object->getCollisionShape();
        tr = own_->object->getWorldTransform();
    } else if (kind_ == Kind::compound && built_body_ && built_body_->st_->compound && child_index_ >= 0 &&
               child_index_ < built_body_->st_->compound->getNumChildShapes()) {
        const btCompoundShape& c = *built_body_->st_->compound;
        shape = c.getChildShape(child_index_);
        // The child's transform is relative to the body, so it is applied after the body's world
        // pose.
        tr = built_body_->st_->rb()->getWorldTransform() * c.getChildTransform(child_index_);
    }
    // With nothing built, the collider's centre in world space is the best answer available.
    if (!shape) return object().transform_point(center);
    return closest_on_shape(*shape, tr, p, nullptr);
}

// ---- shapes ----------------------------------------------------------------

std::unique_ptr<ShapeHolder> BoxCollider::build_shape(Vec3 scale) const {
    // Bullet boxes take half extents. A size of (2,-4,6) at scale (1,1,2) gives (1,2,6); the sign
    // of the size is dropped.
    Vec3 half = glm::abs(size) * scale * 0.5f;
    // The finite test is needed beside the comparison because NaN <= 0 is false and would pass.
    if (!finite(half) || std::min({half.x, half.y, half.z}) <= 0) {
        log::error("box collider on '" + object().name + "' has an empty or invalid size");
        return nullptr;
    }
    return holder(new btBoxShape(bt(half)), center * scale);
}
// The leading number differs per collider type, so a box and a sphere with otherwise equal values
// never share a key.
void BoxCollider::shape_key(std::array<float, 8>& k) const { k = {1, size.x, size.y, size.z, center.x, center.y, center.z, 0}; }
float BoxCollider::volume(Vec3 s) const {
    Vec3 d = glm::abs(size) * s;
    return d.x * d.y * d.z;
}

std::unique_ptr<ShapeHolder> SphereCollider::build_shape(Vec3 scale) const {
    // A sphere cannot be stretched, so the largest scale component applies: radius 0.5 at scale
    // (1,3,2) becomes 1.5.
    float r = std::abs(radius) * max_component(scale);
    if (!std::isfinite(r) || r <= 0) {
        log::error("sphere collider on '" + object().name + "' has an invalid radius");
        return nullptr;
    }
    return holder(new btSphereShape(r), center * scale);
}
void SphereCollider::shape_key(std::array<float, 8>& k) const { k = {2, radius, center.x, center.y, center.z, 0, 0, 0}; }
float SphereCollider::volume(Vec3 s) const {
    float r = std::abs(radius) * max_component(s);
    return 4.0f / 3.0f * kPi * r * r * r;
}

std::unique_ptr<ShapeHolder> CapsuleCollider::build_shape(Vec3 scale) const {
    int axis = std::clamp(direction, 0, 2);
    float along = scale[axis];
    // The radius follows the larger of the two scales across the axis, while the height follows
    // the scale along it.
    float across = axis == 0 ? std::max(scale.y, scale.z) : axis == 1 ? std::max(scale.x, scale.z) : std::max(scale.x, scale.y);
    float r = std::abs(radius) * across;
    float h = std::abs(height) * along;
    if (!std::isfinite(r) || !std::isfinite(h) || r <= 0) {
        log::error("capsule collider on '" + object().name + "' has an invalid radius or height");
        return nullptr;
    }
    // Bullet's capsule height leaves out the round caps. With height 2, radius 0.5, axis y and
    // scale (1,2,3), r is 1.5 and h is 4, leaving a cylinder of 1. A height below the diameter
    // gives 0, which is a plain sphere.
    float cyl = std::max(0.0f, h - 2 * r);
    btCollisionShape* s = axis == 0   ? static_cast<btCollisionShape*>(new btCapsuleShapeX(r, cyl))
                          : axis == 1 ? static_cast<btCollisionShape*>(new btCapsuleShape(r, cyl))
                                      : static_cast<btCollisionShape*>(new btCapsuleShapeZ(r, cyl));
    return holder(s, center * scale);
}
void CapsuleCollider::shape_key(std::array<float, 8>& k) const {
    k = {3, radius, height, static_cast<float>(direction), center.x, center.y, center.z, 0};
}
float CapsuleCollider::volume(Vec3 s) const {
    // Uses the largest scale for both radius and height, so under uneven scale the result can
    // exceed the volume of the built capsule.
    float r = std::abs(radius) * max_component(s);
    float cyl = std::max(0.0f, std::abs(height) * max_component(s) - 2 * r);
    return kPi * r * r * (cyl + 4.0f / 3.0f * r);
}

// Replaces the points only after every check has passed; on failure the old points and revision
// stay. A new revision changes the shape key.
bool ConvexMeshCollider::set_points(std::vector<Vec3> points) {
    std::string who = "convex mesh collider on '" + object().name + "'";
    for (Vec3 p : points)
        if (!finite(p)) {
            log::error(who + ": a point is not finite; points kept as they were");
            return false;
        }
    if (points.size() < 4) {
        log::error(who + ": needs at least 4 points; points kept as they were");
        return false;
    }
    // Not all in one plane: some point must stand off the plane of the first three independent ones.
    Vec3 a = points[0];
    // Looks for two points that are not in line with the first; their cross product is the plane's
    // normal. Duplicates and collinear points give a near-zero product and are passed over.
    Vec3 n{0};
    size_t i = 1;
    for (; i < points.size() && glm::length(n) < 1e-9f; ++i)
        for (size_t j = i + 1; j < points.size(); ++j) {
            n = glm::cross(points[i] - a, points[j] - a);
            if (glm::length(n) > 1e-9f) break;
        }
    bool solid = false;
    // A normal still near zero means all points coincide or lie on one line, so solid stays false.
    // Otherwise one point more than 1e-5 off the plane, in unscaled units, is enough.
    if (glm::length(n) > 1e-9f) {
        n = glm::normalize(n);
        for (Vec3 p : points)
            if (std::abs(glm::dot(p - a, n)) > 1e-5f) solid = true;
    }
    if (!solid) {
        log::error(who + ": the points are flat; points kept as they were");
        return false;
    }
    points_ = std::move(points);
    ++revision_;
    return true;
}

std::unique_ptr<ShapeHolder> ConvexMeshCollider::build_shape(Vec3 scale) const {
    if (points_.empty()) {
        log::error("convex mesh collider on '" + object().name + "' has no points");
        return nullptr;
    }
    auto* hull = new btConvexHullShape();
    // Centre and scale are worked into each point, which is why the holder gets a zero centre.
    // Passing false puts off the bounds update, so the single recalcLocalAabb after the loop is
    // required.
    for (Vec3 p : points_) hull->addPoint(bt((p + center) * scale), false);
    hull->recalcLocalAabb();
    hull->optimizeConvexHull();
    return holder(hull, Vec3(0));
}
void ConvexMeshCollider::shape_key(std::array<float, 8>& k) const {
    k = {4, static_cast<float>(revision_), center.x, center.y, center.z, 0, 0, 0};
}
float ConvexMeshCollider::volume(Vec3 s) const {
    if (points_.empty()) return 0;
    Vec3 lo = points_[0], hi = points_[0];
    for (Vec3 p : points_) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    Vec3 d = (hi - lo) * s;
    // An estimate: half the scaled bounding box, so points spanning 2 x 2 x 2 count as 4. The
    // centre only shifts the points and is left out.
    return d.x * d.y * d.z * 0.5f;
}

// Checks everything before touching the members, so a refused mesh leaves the current one and its
// counters intact.
bool MeshCollider::set_mesh(std::vector<Vec3> vertices, std::vector<uint32_t> indices) {
    std::string who = "mesh collider on '" + object().name + "'";
    if (indices.size() % 3 != 0) {
        log::error(who + ": index count " + std::to_string(indices.size()) + " is not a multiple of 3; mesh kept");
        return false;
    }
    for (Vec3 v : vertices)
        if (!finite(v)) {
            log::error(who + ": a vertex is not finite; mesh kept");
            return false;
        }
    std::vector<uint32_t> kept;
    kept.reserve(indices.size());
    for (size_t t = 0; t < indices.size(); t += 3) {
        uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        // Must come before the area test below, which reads the vertices through these indices.
        if (a >= vertices.size() || b >= vertices.size() || c >= vertices.size()) {
            log::error(who + ": triangle " + std::to_string(t / 3) + " uses a vertex index out of range; mesh kept");
            return false;
        }
        // Degenerate triangles confuse the seam smoothing and catch nothing.
        if (glm::length(glm::cross(vertices[b] - vertices[a], vertices[c] - vertices[a])) < 1e-8f) continue;
        kept.insert(kept.end(), {a, b, c});
    }
    if (kept.empty()) {
        log::error(who + ": no usable triangle; mesh kept");
        return false;
    }
    ahead_.reset();  // it reads the arrays about to change
    // Compared before the moves below overwrite the old arrays. Moving vertices alone keeps the
    // topology number, which lets refit_shape reuse the tree; a triangle that becomes degenerate
    // changes the kept list and so the number.
    if (vertices.size() != vertices_.size() || kept != indices_) ++topology_;
    vertices_ = std::move(vertices);
    indices_ = std::move(kept);
    ++revision_;
    return true;
}

namespace {

// The same arrays, centre and scale always give the same shape, on any thread.
std::unique_ptr<ShapeHolder> build_mesh_shape(const std::vector<Vec3>& vertices, const std::vector<uint32_t>& indices,
                                              Vec3 center, Vec3 scale, bool trigger = false) {
    auto h = std::make_unique<ShapeHolder>();
    h->is_mesh = true;
    h->vertices.reserve(vertices.size() * 3);
    for (Vec3 v : vertices) {
        Vec3 w = (v + center) * scale;
        h->vertices.insert(h->vertices.end(), {w.x, w.y, w.z});
    }
    h->indices.assign(indices.begin(), indices.end());
    // The arrays must be complete by now, since the shape reads them in place instead of holding
    // its own copy.
    if (trigger) make_trigger_mesh_shape(*h);
    else make_mesh_shape(*h);
    return h;
}

}  // namespace

// A shape being built on another thread, with the inputs it was started from, so that build_shape
// can tell whether it still fits.
struct MeshCollider::Ahead {
    uint64_t revision;
    Vec3 center, scale;
    std::future<std::unique_ptr<ShapeHolder>> shape;  // waited for when dropped
};

// Defined here because destroying the owned Ahead needs its complete type.
MeshCollider::MeshCollider() = default;
MeshCollider::~MeshCollider() = default;

void MeshCollider::set_shape_cache_dir(std::filesystem::path dir) { set_mesh_cache_dir(std::move(dir)); }

// Starts the costly build early; build_shape collects it. An earlier unfinished build is waited
// for first.
void MeshCollider::build_ahead() {
    ahead_.reset();
    if (indices_.empty()) return;
    Vec3 scale = glm::abs(object().lossy_scale());
    auto a = std::make_unique<Ahead>(Ahead{revision_, center, scale, {}});
    try {
        // The thread reads the vertex and index members directly, so they must not change while it
        // runs; set_mesh drops the build before replacing them. Centre and scale are copied, as
        // they may change meanwhile.
        a->shape = std::async(std::launch::async, [this, c = center, scale] {
            return build_mesh_shape(vertices_, indices_, c, scale);
        });
    } catch (const std::system_error&) {
        return;  // no thread to be had: the sync builds it
    }
    ahead_ = std::move(a);
}

std::unique_ptr<ShapeHolder> MeshCollider::build_shape(Vec3 scale) const {
    if (indices_.empty()) {
        log::error("mesh collider on '" + object().name + "' has no mesh");
        return nullptr;
    }
    // Records what this shape is built from, for refit_shape to compare against later.
    built_topology_ = topology_;
    built_center_ = center;
    built_lo_ = Vec3(1e30f);
    built_hi_ = Vec3(-1e30f);
    for (Vec3 v : vertices_) {
        built_lo_ = glm::min(built_lo_, (v + center) * scale);
        built_hi_ = glm::max(built_hi_, (v + center) * scale);
    }
    if (ahead_) {
        // Moved out, so a prepared shape is used at most once. If revision, centre or scale
        // differs, even slightly, it is discarded after its thread ends and the mesh is built
        // here; otherwise get() waits for the result.
        std::unique_ptr<Ahead> a = std::move(ahead_);
        if (a->revision == revision_ && a->center == center && a->scale == scale) return a->shape.get();
    }
    return build_mesh_shape(vertices_, indices_, center, scale, is_trigger);
}

// A trigger's moved vertices go into the built arrays (the same size, so the
// shape's view of them stays valid) and the tree is refitted around them:
// far cheaper than building the tree, and the object stays in the world.
bool MeshCollider::refit_shape(ShapeHolder& h, Vec3 scale) const {
    // All tests come before the first write, so false leaves the holder untouched and the shape
    // needs a full build. Equal vertex counts keep the writes below within the arrays, and the
    // type test makes the later cast valid.
    if (!is_trigger || !h.is_mesh || h.edges || !h.shape || built_topology_ != topology_ || built_center_ != center ||
        h.vertices.size() != vertices_.size() * 3 || h.shape->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE)
        return false;
    // Starts as an inverted box, so the first vertex sets both corners.
    btVector3 lo(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), hi = -lo;
    for (size_t i = 0; i < vertices_.size(); ++i) {
        Vec3 w = (vertices_[i] + center) * scale;
        btVector3 p(w.x, w.y, w.z);
        h.vertices[i * 3] = w.x;
        h.vertices[i * 3 + 1] = w.y;
        h.vertices[i * 3 + 2] = w.z;
        lo.setMin(p);
        hi.setMax(p);
    }
    auto* shape = static_cast<btBvhTriangleMeshShape*>(h.shape.get());
    // The tree's quantised bounds have a metre of room round the box it was built
    // for: within it, only the nodes are refitted and the shape's box only grows.
    // Past it the whole tree is refitted and its box measured again (slow).
    const Vec3 room(0.9f);
    // If the built box ends at x = 10, vertices reaching 10.8 stay within 10.9 and take the
    // partial refit; reaching 11 forces the full one. The partial path leaves the recorded box
    // alone, because the tree's quantisation still refers to it.
    if (glm::all(glm::greaterThanEqual(vec(lo), built_lo_ - room)) && glm::all(glm::lessThanEqual(vec(hi), built_hi_ + room)))
        shape->partialRefitTree(lo, hi);
    else {
        shape->refitTree(lo, hi);  // quantised afresh round this box
        built_lo_ = vec(lo);
        built_hi_ = vec(hi);
    }
    return true;
}

// Revision 1048577 is stored as 1 in the low part and 1 in the high part, both exact.
void MeshCollider::shape_key(std::array<float, 8>& k) const {
    // The revision in two parts: a float holds every whole number only up to 2^24.
    k = {5, static_cast<float>(revision_ & 0xfffff), center.x, center.y, center.z, static_cast<float>(revision_ >> 20), 0, 0};
}
// A triangle mesh is treated as a surface and reports no volume at any scale.
float MeshCollider::volume(Vec3) const { return 0; }

// ---- ray hits ----------------------------------------------------------------

RigidBody* RaycastHit::rigid_body() const { return collider ? collider->attached_body() : nullptr; }
// A hit without a collider yields null.
Object* RaycastHit::object() const { return collider ? &collider->object() : nullptr; }

}  // namespace kel
