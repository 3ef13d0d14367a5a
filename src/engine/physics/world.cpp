/*
 * Keeps a Bullet dynamics world in step with the scene's objects and answers ray and overlap
 * queries against it. A sync turns colliders into static objects, body-riding triggers or children
 * of a body's compound. It visits colliders before bodies, because colliders mark the bodies that
 * must be rebuilt. A step syncs, applies forces and wheels, runs Bullet once, writes poses back to
 * the objects and then delivers events. Version numbers stored after a sync or write-back tell
 * moves made by hand from moves the simulation made. Queries made outside a step first bring moved
 * bodies up to date, and single closest-hit rays are remembered until the query generation
 * changes.
 */
#include "engine/physics/world.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <LinearMath/btAabbUtil2.h>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/profile.h"
#include "engine/physics/bullet_glue.h"
#include "engine/physics/collider.h"
#include "engine/physics/region_mesh.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/wheel_collider.h"

namespace kel {

using namespace physics_detail;

namespace {

// Smooths contacts on the inner edges of triangle meshes (road seams).
bool adjust_mesh_contact(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int part0, int index0,
                         const btCollisionObjectWrapper* w1, int part1, int index1) {
    // Looks at the shape of the whole collision object, so a mesh counts when it stands as its own
    // object and carries a triangle info map. The edge adjustment reads neighbour data from that
    // map and has nothing to work with otherwise.
    auto is_mesh = [](const btCollisionObjectWrapper* w) {
        const btCollisionShape* s = w->getCollisionObject()->getCollisionShape();
        return s->getShapeType() == TRIANGLE_MESH_SHAPE_PROXYTYPE &&
               static_cast<const btBvhTriangleMeshShape*>(s)->getTriangleInfoMap();
    };
    // The adjusting call wants the mesh side first, together with the part and triangle index of
    // that same side, so the two branches swap wrappers and indices as a pair.
    if (is_mesh(w1))
        btAdjustInternalEdgeContacts(cp, w1, w0, part1, index1);
    else if (is_mesh(w0))
        btAdjustInternalEdgeContacts(cp, w0, w1, part0, index0);
    return true;
}

// Takes the sign off a mirrored scale: a scale of (-2, 1, 1) gives (2, 1, 1), so shape sizes and
// volumes are built from positive factors.
Vec3 abs_scale(const Object& o) { return glm::abs(o.lossy_scale()); }

// Pose of `o` (with an offset in its scaled local space) in the frame of `frame`.
btTransform relative_pose(const Object& o, Vec3 offset, const Object& frame) {
    // Expresses the world point and rotation in the frame's axes by undoing its rotation. The
    // offset goes through the scale of `o` in transform_point, while the frame's own scale is not
    // divided out, so the result is in world-sized units as Bullet expects.
    Quat inv = glm::inverse(frame.rotation());
    Vec3 p = inv * (o.transform_point(offset) - frame.position());
    return bt(p, inv * o.rotation());
}

// Sets the Bullet flags and surface values for an object outside any compound. One that follows a
// body swaps the static flag for the kinematic one and is kept awake, since its pose is rewritten
// from the body; a trigger reports contacts without pushing.
void configure_standalone(btCollisionObject& co, bool trigger, bool follows_body, const Collider& c) {
    int flags = co.getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT;
    if (follows_body) flags = (flags & ~btCollisionObject::CF_STATIC_OBJECT) | btCollisionObject::CF_KINEMATIC_OBJECT;
    if (trigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    co.setCollisionFlags(flags);
    co.setFriction(c.friction);
    co.setRestitution(c.bounciness);
    if (follows_body)
        co.forceActivationState(DISABLE_DEACTIVATION);
    else
        co.forceActivationState(ISLAND_SLEEPING);
}

}  // namespace

PhysicsWorld::PhysicsWorld(Scene& scene)
    : scene_(scene),
      bt_(std::make_unique<Bullet>()),
      pairs_(std::make_unique<Pairs>()) {
    layer_matrix_.fill(kAllLayers);
    // The filter holds a pointer to the matrix and not a copy, so later edits in
    // ignore_layer_collision are seen by the next pair it tests.
    bt_->filter.matrix = &layer_matrix_;
    bt_->world.getPairCache()->setOverlapFilterCallback(&bt_->filter);
    bt_->world.setGravity(bt(gravity_));
    bt_->world.getSolverInfo().m_numIterations = 10;
    // This callback is one global for the whole process, not a setting of this world. Bullet calls
    // it for objects carrying CF_CUSTOM_MATERIAL_CALLBACK, which sync_collider sets on meshes.
    gContactAddedCallback = adjust_mesh_contact;
}

PhysicsWorld::~PhysicsWorld() {
    // Components detach before services go; anything left is removed here.
    release_all();
}

// Empties the world and cuts the links back from colliders, bodies and wheels, so that none of
// them calls into it afterwards. Standalone objects go first, which leaves no riders for the body
// removals to deal with.
void PhysicsWorld::release_all() {
    // Every pair first: each object's removal below would otherwise walk all of them.
    struct Every : btOverlapCallback {
        // Returning true tells the pair cache to delete the pair.
        bool processOverlap(btBroadphasePair&) override { return true; }
    } every;
    bt_->world.getPairCache()->processAllOverlappingPairs(&every, &bt_->dispatcher);
    for (Collider* c : colliders_) {
        remove_standalone(*c);
        c->world_ = nullptr;
        c->watched_ = false;
    }
    for (RigidBody* b : bodies_) {
        remove_body_object(*b);
        b->world_ = nullptr;
        b->st_->listed = false;
    }
    // Cleared after the loop above because remove_body_object appends each body it takes out, and
    // those pointers must not outlive this call.
    live_changes_.clear();
    watched_changes_.clear();
    for (WheelCollider* w : wheels_) w->world_ = nullptr;
    colliders_.clear();
    bodies_.clear();
    wheels_.clear();
    live_bodies_.clear();
    watched_.clear();
    for (Collider* c : new_colliders_) c->candidate_ = false;
    for (RigidBody* b : new_bodies_) b->st_->candidate = false;
    new_colliders_.clear();
    new_bodies_.clear();
    live_.clear();
    ++bodies_gen_;
    mark_dirty();
}

// Rejects NaN and infinite components before anything is stored, since one bad value would spread
// into the velocities of the bodies. The old gravity stays in force.
void PhysicsWorld::set_gravity(Vec3 g) {
    if (!std::isfinite(g.x) || !std::isfinite(g.y) || !std::isfinite(g.z)) {
        log::error("physics: gravity is not finite; kept");
        return;
    }
    gravity_ = g;
    bt_->world.setGravity(bt(g));
    // Bodies that opted out of gravity get zero again after the world's own call, whatever that
    // call gave them.
    for (RigidBody* b : bodies_)
        if (b->st_->in_world && !b->use_gravity_) b->st_->rb()->setGravity(btVector3(0, 0, 0));
}

void PhysicsWorld::ignore_layer_collision(int a, int b, bool ignore) {
    if (a < 0 || a > 31 || b < 0 || b > 31) {
        log::error("physics: layer out of range 0…31 in ignore_layer_collision");
        return;
    }
    // Writes one direction of the rule. Both calls below are needed to keep the matrix symmetric:
    // ignoring layers 3 and 5 clears bit 5 in row 3 and bit 3 in row 5. With a equal to b the same
    // bit is simply written twice.
    auto set = [&](int x, int y) {
        uint32_t bit = layer_bit(y);
        layer_matrix_[static_cast<size_t>(x)] = ignore ? (layer_matrix_[static_cast<size_t>(x)] & ~bit)
                                                       : (layer_matrix_[static_cast<size_t>(x)] | bit);
    };
    set(a, b);
    set(b, a);
    // Existing pairs are re-filtered when the objects re-enter the broadphase.
    for (RigidBody* body : bodies_) {
        body->dirty_ = true;
    }
    mark_dirty();
}

// Reading row a alone is enough because the setter keeps the matrix symmetric. A layer outside 0
// to 31 counts as not ignored, and no error is logged.
bool PhysicsWorld::layer_collision_ignored(int a, int b) const {
    if (a < 0 || a > 31 || b < 0 || b > 31) return false;
    return !(layer_matrix_[static_cast<size_t>(a)] & layer_bit(b));
}

// ---- registration ----------------------------------------------------------

void PhysicsWorld::add(Collider* c) {
    // Colliders and bodies draw from one rising counter, so a larger number means registered
    // later. The list merges and insertions below sort by it, which keeps the visiting order the
    // same from run to run.
    c->reg_seq_ = ++reg_seqs_;
    colliders_.push_back(c);
    watched_dirty_ = true;
    note_candidate(c);
    mark_dirty();
}

void PhysicsWorld::note_candidate(Collider* c) {
    // The flag mirrors membership of new_colliders_, so an item noted twice is listed once.
    // Whoever empties or edits the list has to reset the flag too.
    if (c->candidate_) return;
    c->candidate_ = true;
    new_colliders_.push_back(c);
}

void PhysicsWorld::note_candidate(RigidBody* b) {
    if (b->st_->candidate) return;
    b->st_->candidate = true;
    new_bodies_.push_back(b);
}

// Takes a collider out for good. Its raw pointer is erased from the lists that may hold it, as the
// object can be destroyed right after this returns.
void PhysicsWorld::remove(Collider* c) {
    remove_standalone(*c);
    if (c->kind_ == Collider::Kind::compound && c->built_body_) {
        BodyState& s = *c->built_body_->st_;
        // The slot is set to null and not erased, because the Bullet compound still has the old
        // shape and its child indices must keep matching this list until the body is rebuilt.
        // Readers of `children` therefore have to expect null.
        if (c->child_index_ >= 0 && static_cast<size_t>(c->child_index_) < s.proxy.children.size())
            s.proxy.children[static_cast<size_t>(c->child_index_)] = nullptr;
        world_changed();
        c->built_body_->dirty_ = true;
    }
    c->kind_ = Collider::Kind::none;
    c->built_body_ = nullptr;
    std::erase(colliders_, c);
    std::erase(watched_, c);
    std::erase(watched_changes_, c);
    c->watched_ = false;
    // The flag is tested before it is cleared: it tells whether the list needs to be searched at
    // all.
    if (c->candidate_) std::erase(new_colliders_, c);
    c->candidate_ = false;
    mark_dirty();
}

void PhysicsWorld::add(RigidBody* b) {
    b->st_->reg_seq = ++reg_seqs_;
    bodies_.push_back(b);
    note_candidate(b);
    ++bodies_gen_;
    mark_dirty();
}

// Takes a body out for good. remove_body_object has to run first: it saves the velocities and
// appends the body to live_changes_, and the erase further down then removes that entry again.
void PhysicsWorld::remove(RigidBody* b) {
    remove_body_object(*b);
    // Colliders that belonged to the body fall back to having no form, so the next sync can give
    // them another body or make them static.
    for (Collider* c : colliders_)
        if (c->built_body_ == b) {
            remove_standalone(*c);
            c->kind_ = Collider::Kind::none;
            c->built_body_ = nullptr;
            c->child_index_ = -1;
        }
    for (WheelCollider* w : wheels_)
        if (w->body_ == b) w->body_ = nullptr;
    std::erase(bodies_, b);
    std::erase(live_bodies_, b);
    std::erase(live_changes_, b);
    b->st_->listed = false;
    if (b->st_->candidate) std::erase(new_bodies_, b);
    b->st_->candidate = false;
    ++bodies_gen_;
    mark_dirty();
}

void PhysicsWorld::add(WheelCollider* w) { wheels_.push_back(w); }

void PhysicsWorld::remove(WheelCollider* w) { std::erase(wheels_, w); }

// Must run while p->id still holds the number live_ was filled with; callers set the id to zero
// afterwards.
void PhysicsWorld::forget_proxy(const Proxy* p) { live_.erase(p->id); }

// Undoes what the end of sync_collider builds: mesh list entry, Bullet object, id entry, rider
// entry, then the memory. It does nothing for a collider without an own object, so callers use it
// freely on compound children and unbuilt colliders.
void PhysicsWorld::remove_standalone(Collider& c) {
    if (!c.own_) return;
    std::erase(static_meshes_, c.own_.get());
    // A nonzero id means the proxy is registered in Bullet and in live_; zeroing it keeps a second
    // removal from happening.
    if (c.own_->id) {
        bt_->world.removeCollisionObject(c.own_->object.get());
        forget_proxy(c.own_.get());
        c.own_->id = 0;
        world_changed();
    }
    if (c.own_->body) {
        std::erase(c.own_->body->st_->riders, &c);
        // The rider list changed, so the next placement must walk it even if the body has not
        // moved.
        c.own_->body->st_->riders_placed = false;
    }
    // The collision object goes before the shape it points to.
    c.own_.reset();
    c.standalone_shape_.reset();
    // sync_collider may have given the collider another role before calling this, so kind and body
    // are reset only when they still describe the standalone form.
    if (c.kind_ == Collider::Kind::standalone) {
        c.kind_ = Collider::Kind::none;
        c.built_body_ = nullptr;
    }
    mark_dirty();
}

// Takes a body out of Bullet but keeps it registered. Its velocities are copied back first,
// because rebuild_body starts from them when the body returns, and it is marked dirty so that the
// return goes through a full rebuild.
void PhysicsWorld::remove_body_object(RigidBody& b) {
    BodyState& s = *b.st_;
    if (!s.in_world) return;
    btRigidBody* rb = s.rb();
    b.velocity_ = vec(rb->getLinearVelocity());
    b.angular_velocity_ = vec(rb->getAngularVelocity());
    bt_->world.removeRigidBody(rb);
    forget_proxy(&s.proxy);
    s.proxy.id = 0;
    s.in_world = false;
    live_dirty_ = true;
    live_changes_.push_back(&b);
    world_changed();
    b.dirty_ = true;
    // Triggers riding on the body leave with it, in registration order (serials
    // grow with it), as a walk over every collider would take them.
    std::vector<Collider*>& leaving = leaving_;
    // The riders are copied out first because remove_standalone erases from s.riders, which would
    // break a loop running over that list.
    leaving.clear();
    for (Collider* c : s.riders)
        if (c->built_body_ == &b && c->kind_ == Collider::Kind::standalone) leaving.push_back(c);
    std::sort(leaving.begin(), leaving.end(), [](const Collider* x, const Collider* y) { return x->serial_ < y->serial_; });
    for (Collider* c : leaving) remove_standalone(*c);
    mark_dirty();
}

// ---- sync ------------------------------------------------------------------

void PhysicsWorld::sync_collider(Collider& c) {
    Object& o = c.object();
    bool want = c.active_and_enabled() && !o.destroy_pending();
    if (!want && !c.was_wanted_) return;  // out of the world already
    uint64_t seen = chain_version(&o);
    if (!structure_dirty_ && want == c.was_wanted_ && seen == c.seen_version_) {
        // Nothing moved or changed structure: only a field edit can need work.
        ShapeKey key;
        c.shape_key(key);
        if (key == c.built_key_ && c.is_trigger == c.built_trigger_) {
            // Even with nothing else to do the layer is copied, because a changed layer on the
            // object has to reach the proxy that queries filter by.
            if (c.own_) set_layers(c.own_->layers, layer_bit(o.layer));
            return;
        }
    }
    c.seen_version_ = seen;
    // Only a flip of the wanted state is recorded; refresh_watched applies these entries to the
    // list later, so the list being walked by sync stays unchanged.
    if (want != c.was_wanted_) {
        watched_dirty_ = true;
        watched_changes_.push_back(&c);
    }
    c.was_wanted_ = want;
    RigidBody* body = nullptr;
    if (want) {
        body = o.get_in_parent<RigidBody>();
        // An inactive or dying body counts as no body, and no body further up is tried. The
        // collider then becomes static, or a free-standing trigger.
        if (body && (body->object().destroy_pending() || !body->object().active())) body = nullptr;
    }
    // Marks the old body dirty before the link is cut, since built_body_ is the only way back to
    // it. The rebuild then leaves this collider out, because it picks its children by kind and
    // body.
    auto leave_compound = [&] {
        if (c.kind_ == Collider::Kind::compound && c.built_body_) c.built_body_->dirty_ = true;
        if (c.kind_ == Collider::Kind::compound) {
            c.kind_ = Collider::Kind::none;
            c.built_body_ = nullptr;
            c.child_index_ = -1;
        }
    };
    if (!want) {
        leave_compound();
        remove_standalone(c);
        return;
    }
    ShapeKey key;
    c.shape_key(key);
    Vec3 scale = abs_scale(o);
    // Solid colliders under a body become part of its compound, while triggers keep their own
    // object and follow it.
    bool in_compound = body && !c.is_trigger;
    // The message is logged once per collider, but the refusal applies at each visit: the collider
    // leaves whatever form it had and takes no part in the world.
    if (in_compound && !body->kinematic_ && !c.allowed_on_dynamic_body()) {
        if (!c.error_logged_) {
            log::error("collider on '" + o.name + "': triangle meshes cannot move with a dynamic body; ignored "
                       "(use a convex mesh, or make the body kinematic)");
            c.error_logged_ = true;
        }
        leave_compound();
        remove_standalone(c);
        return;
    }
    // The scale is compared as well as the key, because the shape is built for one given scale.
    bool same_shape = key == c.built_key_ && scale == c.built_scale_ && c.is_trigger == c.built_trigger_;
    if (in_compound) {
        // The version is taken with the body's object as the end of the chain, so it concerns the
        // collider's place on the body. A body that drives around with its children unmoved on it
        // needs no rebuild.
        uint64_t local_version = chain_version(&o, &body->object());
        if (c.kind_ == Collider::Kind::compound && c.built_body_ == body && same_shape &&
            local_version == c.built_local_version_)
            return;
        leave_compound();
        remove_standalone(c);
        c.kind_ = Collider::Kind::compound;
        c.built_body_ = body;
        c.built_key_ = key;
        c.built_scale_ = scale;
        c.built_trigger_ = c.is_trigger;
        c.built_local_version_ = local_version;
        body->dirty_ = true;
        return;
    }
    // A trigger mesh whose vertices moved (waves) is refitted where it stands.
    if (!same_shape && c.kind_ == Collider::Kind::standalone && c.built_body_ == body && c.own_ &&
        scale == c.built_scale_ && c.is_trigger == c.built_trigger_ && c.standalone_shape_ &&
        c.refit_shape(*c.standalone_shape_, scale)) {
        c.built_key_ = key;
        same_shape = true;
        bt_->world.updateSingleAabb(c.own_->object.get());
        world_changed();
    }
    // Standalone: static, or a trigger riding on a body.
    if (c.kind_ == Collider::Kind::standalone && c.built_body_ == body && same_shape && c.own_) {
        // Without a body the object is moved straight to its new pose, and only when the version
        // changed, which keeps unmoved statics cheap. The shape's own local pose is applied last,
        // inside the object's frame.
        if (!body) {
            uint64_t v = chain_version(&o);
            if (v != c.built_world_version_) {
                c.built_world_version_ = v;
                btTransform tr = bt(o.position(), o.rotation()) * c.standalone_shape_->local;
                c.own_->object->setWorldTransform(tr);
                bt_->world.updateSingleAabb(c.own_->object.get());
                world_changed();
            }
        } else {
            uint64_t lv = chain_version(&o, &body->object());
            if (lv != c.built_local_version_) {
                c.built_local_version_ = lv;
                // Only the offset from the body is renewed here. Clearing riders_placed makes
                // place_body_triggers write the world pose even when the body itself stands still.
                c.own_->relative = relative_pose(o, Vec3(0), body->object()) * c.standalone_shape_->local;
                body->st_->riders_placed = false;
            }
        }
        set_layers(c.own_->layers, layer_bit(o.layer));
        return;
    }
    leave_compound();
    remove_standalone(c);
    if (body && !body->st_->in_world) {
        // Built once the body is in the world.
        body->dirty_ = true;
        return;
    }
    // Stored before the shape is built, so a build that yields nothing is not tried again at each
    // sync: the quick test at the top finds the same key and returns until something changes.
    c.built_key_ = key;
    c.built_scale_ = scale;
    c.built_trigger_ = c.is_trigger;
    std::unique_ptr<ShapeHolder> shape = c.build_shape(scale);
    if (!shape) return;
    // The proxy's address is handed to Bullet and to live_ below, so it must not move. Passing the
    // unique_ptr to c.own_ later leaves the address as it is.
    auto p = std::make_unique<Proxy>();
    p->object = std::make_unique<btCollisionObject>();
    p->object->setCollisionShape(shape->shape.get());
    p->object->setUserPointer(p.get());
    p->single = &c;
    p->trigger = c.is_trigger;
    p->body = body;
    p->layers = layer_bit(o.layer);
    configure_standalone(*p->object, c.is_trigger, body != nullptr, c);
    if (shape->is_mesh)
        p->object->setCollisionFlags(p->object->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    if (body) {
        c.built_local_version_ = chain_version(&o, &body->object());
        p->relative = relative_pose(o, Vec3(0), body->object()) * shape->local;
        btTransform body_frame = bt(body->object().position(), body->object().rotation());
        p->object->setWorldTransform(body_frame * p->relative);
    } else {
        c.built_world_version_ = chain_version(&o);
        p->object->setWorldTransform(bt(o.position(), o.rotation()) * shape->local);
    }
    p->id = next_proxy_id();
    live_[p->id] = p.get();
    bt_->world.addCollisionObject(p->object.get());
    // Only solid static meshes with the region tag go on this list. mark_mesh_regions casts the
    // entries to RegionMeshShape without checking, so nothing else may be added.
    if (!body && !c.is_trigger && shape->shape->getUserIndex() == RegionMeshShape::kTag) {
        static_cast<RegionMeshShape*>(shape->shape.get())->start_answering();
        static_meshes_.push_back(p.get());
    }
    world_changed();
    c.own_ = std::move(p);
    c.standalone_shape_ = std::move(shape);
    c.kind_ = Collider::Kind::standalone;
    c.built_body_ = body;
    if (body) {
        body->st_->riders.push_back(&c);
        body->st_->riders_placed = false;
    }
}

// Makes a fresh compound and btRigidBody from the colliders assigned to `b`, then puts them in the
// world with the earlier velocities. The proxy and its id outlive the rebuild of a body still in
// the world, so lookups by id keep finding it.
void PhysicsWorld::rebuild_body(RigidBody& b) {
    BodyState& s = *b.st_;
    Object& o = b.object();
    // Raised so that sync_collider does not take its quick way out when sync calls it again for
    // triggers waiting on this body. sync lowers it at its end.
    structure_dirty_ = true;
    // While the body is in the world Bullet has the current velocities; otherwise the values saved
    // on the component are used, such as those remove_body_object left there.
    Vec3 lin = b.velocity_, ang = b.angular_velocity_;
    if (s.in_world) {
        lin = vec(s.rb()->getLinearVelocity());
        ang = vec(s.rb()->getAngularVelocity());
        bt_->world.removeRigidBody(s.rb());
        s.in_world = false;
        live_dirty_ = true;
        live_changes_.push_back(&b);
    }
    world_changed();
    b.dirty_ = false;
    s.riders_placed = false;

    // Children of the compound, in registration order.
    struct Child {
        Collider* c;
        std::unique_ptr<ShapeHolder> shape;
        btTransform pose;
        float volume;
    };
    std::vector<Child> kids;
    // The shapes built last time, by child index: a child still in its place (a
    // changed shape or scale takes it out first) keeps its own.
    std::vector<std::unique_ptr<ShapeHolder>>& old = s.old_shapes;
    old.clear();
    for (auto& h : s.shapes) old.push_back(std::move(h));
    // A sync names what it visits: every child of a compound is among those.
    for (Collider* c : sync_visit_ ? *sync_visit_ : colliders_) {
        if (c->kind_ != Collider::Kind::compound || c->built_body_ != &b) continue;
        // A child that was not placed before has index -1, which becomes a huge number here and
        // fails the size tests below, so its shape is built anew.
        const size_t was = static_cast<size_t>(c->child_index_);
        c->child_index_ = -1;
        Vec3 scale = abs_scale(c->object());
        ShapeKey key;
        c->shape_key(key);
        std::unique_ptr<ShapeHolder> shape;
        // A kept shape must belong to this collider, match in key and scale, and be marked
        // reusable. Comparing the children entry matters, because slots are renumbered at each
        // rebuild and the same index may have meant another collider.
        if (was < old.size() && was < s.proxy.children.size() && s.proxy.children[was] == c && old[was] &&
            old[was]->reusable && old[was]->key == key && old[was]->scale == scale) {
            shape = std::move(old[was]);
        } else {
            shape = c->build_shape(scale);
            // A collider whose shape cannot be built keeps child index -1 and adds neither mass
            // nor layers.
            if (!shape) continue;
            int type = shape->shape->getShapeType();
            // Boxes, spheres and capsules may be carried over to the next rebuild; other types are
            // built again each time.
            shape->reusable = type == BOX_SHAPE_PROXYTYPE || type == SPHERE_SHAPE_PROXYTYPE ||
                              type == CAPSULE_SHAPE_PROXYTYPE;
            shape->key = key;
            shape->scale = scale;
        }
        btTransform pose = relative_pose(c->object(), Vec3(0), o) * shape->local;
        // The floor keeps the divisions by the total volume below away from zero for flat or empty
        // shapes.
        float vol = std::max(c->volume(scale), 1e-6f);
        kids.push_back({c, std::move(shape), pose, vol});
    }
    Vec3 com(0);
    if (b.com_set_) {
        com = b.com_;
    } else if (!kids.empty()) {
        // Average of the child origins weighted by volume, unless a centre was set by hand.
        // Volumes 3 and 1 at x = 0 and x = 4 give (0·3 + 4·1) / 4 = 1.
        float total = 0;
        for (auto& k : kids) {
            com += vec(k.pose.getOrigin()) * k.volume;
            total += k.volume;
        }
        com /= total;
    }
    s.com = com;

    s.compound = std::make_unique<btCompoundShape>(true, static_cast<int>(kids.size()));
    s.shapes.clear();
    s.proxy.children.clear();
    float total_volume = 0;
    for (auto& k : kids) total_volume += k.volume;
    btVector3 inertia(0, 0, 0);
    float friction = 0.6f, restitution = 0;
    bool first = true;
    for (auto& k : kids) {
        btTransform child = k.pose;
        // Bullet puts a body's origin at its centre of mass, so children are shifted back by it.
        // Every later conversion between object pose and body pose has to apply or undo the same
        // s.com.
        child.setOrigin(child.getOrigin() - bt(com));
        // The index is the place in both the compound and the children list; the two are filled
        // side by side so that a child index from Bullet finds its collider.
        k.c->child_index_ = static_cast<int>(s.proxy.children.size());
        s.compound->addChildShape(child, k.shape->shape.get());
        s.proxy.children.push_back(k.c);
        // Bullet keeps one friction and one bounciness per body, so those of the first child in
        // registration order count for the whole body; 0.6 and 0 stand when there is none.
        if (first) {
            friction = k.c->friction;
            restitution = k.c->bounciness;
            first = false;
        }
        // Inertia about the centre of mass: each child's own, turned into body axes, plus its offset.
        float m = b.mass_ * k.volume / total_volume;
        btVector3 li;
        k.shape->shape->calculateLocalInertia(m, li);
        btMatrix3x3 r = child.getBasis();
        btMatrix3x3 local(li.x(), 0, 0, 0, li.y(), 0, 0, 0, li.z());
        btMatrix3x3 tensor = r * local * r.transpose();
        btVector3 d = child.getOrigin();
        inertia += btVector3(tensor[0][0] + m * (d.y() * d.y() + d.z() * d.z()),
                             tensor[1][1] + m * (d.x() * d.x() + d.z() * d.z()),
                             tensor[2][2] + m * (d.x() * d.x() + d.y() * d.y()));
        s.shapes.push_back(std::move(k.shape));
    }
    // Without shapes there is nothing to derive inertia from, so a body of 1000 kg gets 100 about
    // each axis; zero would leave it unable to turn.
    if (kids.empty()) inertia = btVector3(1, 1, 1) * (0.1f * b.mass_);
    // Bullet treats mass zero as not moved by forces, which is what a kinematic body needs. Its
    // inertia must be zero as well.
    float bt_mass = b.kinematic_ ? 0.0f : b.mass_;
    if (b.kinematic_) inertia = btVector3(0, 0, 0);

    btRigidBody::btRigidBodyConstructionInfo info(bt_mass, nullptr, s.compound.get(), inertia);
    info.m_friction = friction;
    info.m_restitution = restitution;
    info.m_linearDamping = 0;
    info.m_angularDamping = 0;
    auto rb = std::make_unique<btRigidBody>(info);
    btTransform frame = bt(o.position(), o.rotation());
    btTransform world_tr = frame * btTransform(btQuaternion::getIdentity(), bt(com));
    rb->setWorldTransform(world_tr);
    rb->setInterpolationWorldTransform(world_tr);
    rb->setUserPointer(&s.proxy);
    // The previous btRigidBody is destroyed here. It was taken out of the world earlier, so Bullet
    // holds no pointer to it.
    s.proxy.object = std::move(rb);
    s.old_shapes.clear();  // the old body and compound are gone: nothing reads these now
    s.proxy.body = &b;
    s.proxy.single = nullptr;
    s.proxy.trigger = false;
    s.proxy.layers = 0;
    // The proxy carries the union of its children's layers, a coarse filter that lets queries skip
    // the whole body. The exact layer is checked per child afterwards.
    for (Collider* c : s.proxy.children) s.proxy.layers |= layer_bit(c->object().layer);
    if (kids.empty()) s.proxy.layers = layer_bit(o.layer);
    btRigidBody* body = s.rb();
    if (b.kinematic_) {
        body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
        body->forceActivationState(DISABLE_DEACTIVATION);
    } else {
        body->setLinearVelocity(bt(lin));
        body->setAngularVelocity(bt(ang));
        // Sleep only when truly still: a slowly settling car must not freeze mid-bounce.
        body->setSleepingThresholds(0.02f, 0.02f);
        // Thin or fast things: sweep a sphere so they do not pass through the ground.
        btVector3 lo, hi;
        s.compound->getAabb(btTransform::getIdentity(), lo, hi);
        btVector3 ext = hi - lo;
        // Scaled to the thinnest side of the bounds: at 0.5 m the sweep begins once a step moves
        // the body more than 0.25 m, using a sphere of radius 0.2 m. The 0.01 floor keeps both
        // values above zero.
        float smallest = kids.empty() ? 0.1f : std::max(0.01f, std::min({ext.x(), ext.y(), ext.z()}));
        body->setCcdMotionThreshold(smallest * 0.5f);
        body->setCcdSweptSphereRadius(smallest * 0.4f);
    }
    // The flag has to be set before addRigidBody, which otherwise gives the body the world's
    // gravity.
    if (!b.use_gravity_) body->setFlags(body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    // The id is zero for a body that is new or was removed. A body rebuilt in place keeps its
    // number and its live_ entry.
    if (s.proxy.id == 0) {
        s.proxy.id = next_proxy_id();
        live_[s.proxy.id] = &s.proxy;
    }
    bt_->world.addRigidBody(body);
    if (!b.use_gravity_) body->setGravity(btVector3(0, 0, 0));
    s.in_world = true;
    live_dirty_ = true;
    live_changes_.push_back(&b);
    // Records the poses just built as current. Otherwise the next sync would take the body for one
    // moved by hand and its children for displaced ones, and rebuild again.
    s.written_version = chain_version(&o);
    for (Collider* c : s.proxy.children) c->built_local_version_ = chain_version(&c->object(), &o);
}

namespace {

// Brings `list` (in registration order) to {x : in(x)} given every item whose
// `in` changed since is in `changes`; `listed` marks the items in the list.
template <class T, class In, class Listed, class Seq>
void refresh_list(std::vector<T*>& list, std::vector<T*>& changes, In in, Listed listed, Seq seq) {
    // Leaving items are looked for first, so the list is swept at most once however many leave,
    // and not at all when none do. An item noted twice is harmless, because the decision rests on
    // its present state and not on the number of entries.
    bool dropped = false;
    for (T* x : changes) dropped = dropped || (listed(x) && !in(x));
    if (dropped)
        std::erase_if(list, [&](T* x) {
            if (in(x)) return false;
            listed(x) = false;
            return true;
        });
    for (T* x : changes) {
        if (!in(x) || listed(x)) continue;
        listed(x) = true;
        // Inserts at the place given by the registration number: 7 goes into 2, 5, 9 ahead of the
        // 9.
        auto at = std::upper_bound(list.begin(), list.end(), seq(x), [&](uint64_t v, const T* y) { return v < seq(y); });
        list.insert(at, x);
    }
    // Emptied once applied. Any code that changes the tested state must note the item here again
    // and raise the matching dirty flag, or the list goes stale.
    changes.clear();
}

}  // namespace

void PhysicsWorld::refresh_live_bodies() {
    if (!live_dirty_) return;
    live_dirty_ = false;
    refresh_list(
        live_bodies_, live_changes_, [](RigidBody* b) { return b->st_->in_world; },
        [](RigidBody* b) -> bool& { return b->st_->listed; }, [](const RigidBody* b) { return b->st_->reg_seq; });
}

void PhysicsWorld::refresh_watched() {
    if (!watched_dirty_) return;
    watched_dirty_ = false;
    refresh_list(
        watched_, watched_changes_, [](Collider* c) { return c->was_wanted_; },
        [](Collider* c) -> bool& { return c->watched_; }, [](const Collider* c) { return c->reg_seq_; });
}

namespace {

// `a` and `b` (each in registration order) merged into `out`, each item once.
template <class T, class Seq>
void merge_by_seq(const std::vector<T*>& a, std::vector<T*>& b, std::vector<T*>& out, Seq seq) {
    // Only `b` needs sorting, as it is filled in the order things were noted. With 1, 4, 6 in `a`
    // and 6, 3 in `b`, the latter becomes 3, 6 and the result is 1, 3, 4, 6.
    std::sort(b.begin(), b.end(), [&](const T* x, const T* y) { return seq(x) < seq(y); });
    out.clear();
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && seq(a[i]) < seq(b[j]))) {
            out.push_back(a[i++]);
        } else {
            // An item found in both lists is stepped over in `a` and taken from `b`, so it comes
            // out once.
            if (i < a.size() && a[i] == b[j]) ++i;
            out.push_back(b[j++]);
        }
    }
}

}  // namespace

// Brings Bullet in line with the scene: leaving bodies, then colliders, then bodies with their
// triggers. Calls made while a step is running do nothing, because the world must not be
// rearranged under the solver.
void PhysicsWorld::sync() {
    if (in_step_) return;
    ++syncs_;
    // Without a structure change, a body outside the world is not wanted in it
    // and a collider not wanted at the last sync is still not wanted. With one,
    // only what is in the world and what was registered, activated or enabled
    // since can need work: the rest is still unwanted. Both are visited in
    // registration order, as a walk over everything would reach them.
    bool full = structure_dirty_;
    refresh_watched();
    refresh_live_bodies();
    if (structure_dirty_) {
        structure_dirty_ = false;
        // Bodies leaving first, so their colliders find no body.
        for (RigidBody* b : live_bodies_) {
            bool want = b->object().active() && !b->object().destroy_pending();
            // Removal notes the body in live_changes_ and leaves live_bodies_ alone, so this loop
            // may go on safely; the list is refreshed after the colliders are done.
            if (!want && b->st_->in_world) remove_body_object(*b);
        }
    }
    const std::vector<Collider*>* visit = &watched_;
    if (full && !new_colliders_.empty()) {
        merge_by_seq(watched_, new_colliders_, sync_colliders_, [](const Collider* c) { return c->reg_seq_; });
        // The flags are reset together with the list, so that a collider activated later can be
        // noted again.
        for (Collider* c : new_colliders_) c->candidate_ = false;
        new_colliders_.clear();
        visit = &sync_colliders_;
    }
    const std::vector<Collider*>& colliders = *visit;
    // Lets rebuild_body search the same colliders this sync visits and not the full list; it is
    // reset before the end, since the pointer is meaningless afterwards.
    sync_visit_ = visit;
    // Colliders: membership, shape changes and static moves (cheap when nothing changed).
    // A collider that stops being wanted leaves the watched list at the next refresh.
    for (size_t i = 0; i < colliders.size(); ++i) sync_collider(*colliders[i]);
    // Without a structure change every wanted body is already in the world.
    refresh_live_bodies();
    const std::vector<RigidBody*>* bodies = &live_bodies_;
    if (!new_bodies_.empty()) {
        merge_by_seq(live_bodies_, new_bodies_, sync_bodies_, [](const RigidBody* b) { return b->st_->reg_seq; });
        for (RigidBody* b : new_bodies_) b->st_->candidate = false;
        new_bodies_.clear();
        bodies = &sync_bodies_;
    }
    const std::vector<RigidBody*>& list = *bodies;
    for (size_t i = 0; i < list.size(); ++i) {
        RigidBody* b = list[i];
        bool want = b->object().active() && !b->object().destroy_pending();
        if (!want) continue;
        // dirty_ may have been raised a moment ago by the collider loop, which is why bodies come
        // second.
        if (b->dirty_ || !b->st_->in_world) {
            rebuild_body(*b);
            // Triggers on this body could not be built before it was in the world.
            for (size_t k = 0; k < colliders.size(); ++k) {
                Collider* c = colliders[k];
                if (c->kind_ == Collider::Kind::none && c->active_and_enabled()) sync_collider(*c);
            }
        } else {
            sync_body_transform(*b, false);
        }
        place_body_triggers(*b);
    }
    sync_visit_ = nullptr;
    structure_dirty_ = false;
    // Rebuilds changed which bodies are in the world and visits changed which colliders are
    // wanted, so both lists are renewed before step or a query walks them.
    refresh_live_bodies();
    refresh_watched();
}

// The light form of sync used before queries. With no structure change it re-poses just those
// bodies whose version differs from the one last written, together with their riders.
void PhysicsWorld::sync_for_query() {
    if (structure_dirty_) {
        sync();
        return;
    }
    // Nothing anywhere moved since every body last matched its object.
    if (!live_dirty_ && Object::changes() == synced_changes_) return;
    refresh_live_bodies();
    for (RigidBody* b : live_bodies_) {
        if (chain_version(&b->object()) == b->st_->written_version) continue;
        sync_body_transform(*b, false);
        place_body_triggers(*b);
    }
    synced_changes_ = Object::changes();
}

void PhysicsWorld::sync_body_transform(RigidBody& b, bool) {
    BodyState& s = *b.st_;
    if (!s.in_world) return;
    uint64_t v = chain_version(&b.object());
    if (v == s.written_version) return;
    // Moved by hand: a teleport, velocities kept.
    s.written_version = v;
    // The object's pose is turned into the pose of the centre of mass, the inverse of what
    // write_back does. The interpolation pose is set too, so that Bullet does not read the jump as
    // motion.
    btTransform tr = bt(b.object().position(), b.object().rotation()) * btTransform(btQuaternion::getIdentity(), bt(s.com));
    btRigidBody* rb = s.rb();
    rb->setWorldTransform(tr);
    rb->setInterpolationWorldTransform(tr);
    bt_->world.updateSingleAabb(rb);
    world_changed();
    // A sleeping body would otherwise hang where it was put, as Bullet does not simulate it until
    // it is woken.
    if (!b.kinematic_) rb->activate(true);
}

// Moves the triggers riding on a body to its present pose and renews the layer filters. The caller
// passes layers_known after a step, when the sync that began the step has already copied the
// layers.
void PhysicsWorld::place_body_triggers(RigidBody& b, bool layers_known) {
    BodyState& s = *b.st_;
    if (!s.in_world) return;
    // The caller's word is accepted only if this body's layers were really read in the sync
    // belonging to the current step; otherwise they are read again.
    layers_known = layers_known && s.layers_sync == step_sync_;
    const btTransform& pose = s.rb()->getWorldTransform();
    if (s.riders.empty()) {
        // Nothing rides: a rider built later marks the riders unplaced.
    } else if (s.riders_placed && std::memcmp(&pose, &s.riders_placed_at, sizeof pose) == 0) {
        // Same pose, same riders: they are where they were put.
        if (!layers_known)
            for (Collider* c : s.riders)
                if (c->built_body_ == &b && c->own_) set_layers(c->own_->layers, layer_bit(c->object().layer));
    } else {
        // Undoes the centre-of-mass shift to get the object's frame, which is the one `relative`
        // was measured in.
        btTransform frame = pose * btTransform(btQuaternion::getIdentity(), bt(-s.com));
        for (Collider* c : s.riders)
            if (c->built_body_ == &b && c->own_) {
                c->own_->object->setWorldTransform(frame * c->own_->relative);
                if (!layers_known) set_layers(c->own_->layers, layer_bit(c->object().layer));
                ++query_gen_;  // placed without touching the broadphase
            }
        s.riders_placed_at = pose;
        s.riders_placed = true;
    }
    if (layers_known) return;
    s.layers_sync = syncs_;
    // Layers may change at run time.
    uint32_t layers = 0;
    for (Collider* c : s.proxy.children)
        if (c) layers |= layer_bit(c->object().layer);
    set_layers(s.proxy.layers, s.proxy.children.empty() ? layer_bit(b.object().layer) : layers);
}

// ---- step ------------------------------------------------------------------

void PhysicsWorld::apply_pending_forces(RigidBody& b, float dt) {
    BodyState& s = *b.st_;
    btRigidBody* rb = s.rb();
    if (b.kinematic_) {
        btTransform cur = rb->getWorldTransform();
        btTransform frame = cur * btTransform(btQuaternion::getIdentity(), bt(-s.com));
        // Only the requested part is replaced: a body with just a target position keeps its
        // present rotation.
        if (b.has_move_position_) frame.setOrigin(bt(b.move_position_));
        if (b.has_move_rotation_) frame.setRotation(bt(b.move_rotation_));
        // Bullet derives the pushing velocity from the previous pose.
        rb->setWorldTransform(frame * btTransform(btQuaternion::getIdentity(), bt(s.com)));
        b.pending_force_ = b.pending_torque_ = Vec3(0);
        return;
    }
    // Taken before forces, drag and contacts touch the body, so it holds the velocity the body
    // entered the step with.
    s.pre_velocity = vec(rb->getLinearVelocity());
    if (b.pending_force_ != Vec3(0) || b.pending_torque_ != Vec3(0)) {
        rb->applyCentralForce(bt(b.pending_force_));
        rb->applyTorque(bt(b.pending_torque_));
        // Woken before the activity test below, so a sleeping body that is pushed gets its drag in
        // the same step. Clearing the sums makes a force act for one step.
        rb->activate();
        b.pending_force_ = b.pending_torque_ = Vec3(0);
    }
    if (rb->isActive()) {
        // Drag is applied here alone, as Bullet's own damping is set to zero in rebuild_body. With
        // drag 0.5 and a 0.02 s step the factor is 0.99; drag 60 would give -0.2, and the clamp
        // stops the body where it would otherwise reverse.
        float lf = std::max(0.0f, 1.0f - b.drag * dt);
        float af = std::max(0.0f, 1.0f - b.angular_drag * dt);
        rb->setLinearVelocity(rb->getLinearVelocity() * lf);
        rb->setAngularVelocity(rb->getAngularVelocity() * af);
    }
}

// Runs one fixed step. The comparison is written so that a NaN step length returns as well as zero
// or a negative one.
void PhysicsWorld::step() {
    float dt = static_cast<float>(clock().fixed_step);
    if (!(dt > 0)) return;
    sync();
    step_sync_ = syncs_;
    // From here until Bullet is done, sync refuses to run and rays skip their own sync, so the
    // wheel rays see exactly the poses prepared above.
    in_step_ = true;
    ++query_gen_;  // kinematic bodies are posed for the step below
    refresh_live_bodies();
    for (RigidBody* b : live_bodies_) apply_pending_forces(*b, dt);
    mark_mesh_regions();
    update_wheels(dt);
    // With zero substeps allowed Bullet advances once by exactly dt and keeps no leftover time, so
    // one call is one step.
    bt_->world.stepSimulation(dt, 0, dt);
    world_changed();
    in_step_ = false;
    // Comes before the events, so that whoever receives them finds the objects at their new poses.
    write_back();
    ++steps_;
    collect_and_deliver_events();
}

void PhysicsWorld::mark_mesh_regions() {
    if (static_meshes_.empty()) return;
    for (Proxy* m : static_meshes_) static_cast<RegionMeshShape*>(m->object->getCollisionShape())->begin_marking();
    // Round a moving car: its children's queries, its wheels' rays and the rays
    // cast down from it to find the ground. A region is made with room to move in
    // and kept while the car is well inside it. (Kinematic bodies get none: they
    // touch nothing static, and a ray or two down from each does not repay a walk.)
    const btVector3 need(1, 1, 1), room(4, 2, 4);
    for (RigidBody* b : live_bodies_) {
        btRigidBody* rb = b->st_->rb();
        // A moving car is recognised as an awake dynamic body with at least two child shapes; a
        // single-shape body gets no region and its rays take the ordinary path.
        bool moving = !b->kinematic_ && b->st_->proxy.children.size() >= 2 && rb->isActive();
        if (!moving) continue;
        btVector3 lo, hi;
        rb->getCollisionShape()->getAabb(rb->getWorldTransform(), lo, hi);
        for (Proxy* m : static_meshes_) {
            btCollisionObject& co = *m->object;
            const btTransform& tr = co.getWorldTransform();
            btVector3 nlo, nhi, mlo, mhi;
            if (tr.getBasis() == btMatrix3x3::getIdentity()) {
                // Upright mesh: the regions reach down through it, for rays cast to the ground.
                nlo = lo - need - tr.getOrigin();
                nhi = hi + need - tr.getOrigin();
                mlo = lo - room - tr.getOrigin();
                mhi = hi + room - tr.getOrigin();
                nlo.setY(-BT_LARGE_FLOAT);
                mlo.setY(-BT_LARGE_FLOAT);
            } else {
                const btTransform inv = tr.inverse();
                // A turned mesh needs the box enclosing the rotated bounds. It has no open lower
                // side here, since down in the world is not down in the mesh.
                btTransformAabb(lo - need, hi + need, 0, inv, nlo, nhi);
                btTransformAabb(lo - room, hi + room, 0, inv, mlo, mhi);
            }
            static_cast<RegionMeshShape*>(co.getCollisionShape())->mark(nlo, nhi, mlo, mhi);
        }
    }
}

// Copies the result of the step to the scene objects, and stores the version after each write so
// the next sync does not mistake it for a move by hand.
void PhysicsWorld::write_back() {
    for (RigidBody* b : live_bodies_) {
        BodyState& s = *b->st_;
        btRigidBody* rb = s.rb();
        if (b->kinematic_) {
            // A kinematic object is written only when a target was asked for; otherwise the scene
            // owns its pose. The request is then used up.
            if (b->has_move_position_ || b->has_move_rotation_) {
                if (b->has_move_position_) b->object().set_position(b->move_position_);
                if (b->has_move_rotation_) b->object().set_rotation(b->move_rotation_);
                b->has_move_position_ = b->has_move_rotation_ = false;
                s.written_version = chain_version(&b->object());
            }
            continue;
        }
        // A sleeping body has not moved since it was last written, so object and versions are left
        // untouched.
        if (!rb->isActive()) continue;
        const btTransform& tr = rb->getWorldTransform();
        Quat q = quat(tr.getRotation());
        // Goes from the centre of mass back to the object's origin: with the centre 0.5 above the
        // origin, no rotation and Bullet reporting y = 2, the object is set to y = 1.5.
        Vec3 p = vec(tr.getOrigin()) - q * s.com;
        b->object().set_position_and_rotation(p, q);
        s.written_version = chain_version(&b->object());
        b->velocity_ = vec(rb->getLinearVelocity());
        b->angular_velocity_ = vec(rb->getAngularVelocity());
    }
    for (RigidBody* b : live_bodies_) place_body_triggers(*b, true);
}

// ---- queries ---------------------------------------------------------------

namespace {

// Bullet's convex ray test loses precision (and hits) on large boxes such as a road
// slab, so every object is tested here, shape by shape: boxes and spheres exactly,
// everything else through Bullet's single-shape test. A ray starting inside a box
// or sphere does not hit it.
bool exact_ray(const btCollisionShape* shape, const btTransform& tr, const btVector3& from, const btVector3& to,
               btScalar& fraction, btVector3& normal) {
    // Works in the shape's own space, where the box is aligned with the axes and the sphere sits
    // at zero. The fraction along the ray is unchanged by the move. Callers must pass a box or a
    // sphere, because whatever is not a box is read as a sphere.
    btTransform inv = tr.inverse();
    btVector3 o = inv * from, d = inv.getBasis() * (to - from);
    if (shape->getShapeType() == BOX_SHAPE_PROXYTYPE) {
        btVector3 h = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
        btScalar t0 = -BT_LARGE_FLOAT, t1 = BT_LARGE_FLOAT;
        int axis = -1;
        btScalar side = 1;
        for (int i = 0; i < 3; ++i) {
            // A ray parallel to this pair of faces cannot cross them: it misses if it runs outside
            // them, and otherwise the axis sets no limit.
            if (std::abs(d[i]) < 1e-12f) {
                if (o[i] < -h[i] || o[i] > h[i]) return false;
                continue;
            }
            // Entry and exit fractions for one pair of faces. With half size 1 and a ray from z =
            // -5 to z = 5 they are 0.4 and 0.6, and the normal points to -z. A ray going the other
            // way gets them reversed, hence the swap and the flipped side.
            btScalar a = (-h[i] - o[i]) / d[i], b = (h[i] - o[i]) / d[i];
            btScalar sd = -1;
            if (a > b) {
                std::swap(a, b);
                sd = 1;
            }
            // The box is entered when the last pair of faces has been entered, so the largest
            // entry counts and its axis gives the normal; the smallest exit ends the overlap.
            if (a > t0) {
                t0 = a;
                axis = i;
                side = sd;
            }
            t1 = std::min(t1, b);
        }
        // A negative entry means the ray starts inside or beyond the box, and more than 1 means it
        // ends short of it.
        if (axis < 0 || t0 > t1 || t0 < 0 || t0 > 1) return false;
        btVector3 ln(0, 0, 0);
        ln[axis] = side;
        fraction = t0;
        normal = tr.getBasis() * ln;
        return true;
    }
    btScalar r = static_cast<const btSphereShape*>(shape)->getRadius();
    // Solves a·t² + 2b·t + c = 0, with the factor 2 cancelled out. For radius 1 and a ray from z =
    // -5 to z = 5, a = 100, b = -50, c = 24 and disc = 100, so t = (50 - 10) / 100 = 0.4. A
    // negative c means the start is inside.
    btScalar a = d.length2(), b = o.dot(d), c = o.length2() - r * r;
    btScalar disc = b * b - a * c;
    if (c < 0 || disc < 0 || a <= 0) return false;
    btScalar t = (-b - std::sqrt(disc)) / a;
    if (t < 0 || t > 1) return false;
    fraction = t;
    normal = tr.getBasis() * (o + d * t).normalized();
    return true;
}

// Does the shape tests itself inside needsCollision and uses Bullet just to walk the broadphase.
// It works in one of three ways: nearest hit, every collider hit (`all`), or merely whether there
// is one (`any`).
struct RayCallback : btCollisionWorld::RayResultCallback {
    uint32_t mask = kAllLayers;
    bool triggers = true;
    const Proxy* ignore = nullptr;
    std::vector<RaycastHit>* all = nullptr;
    bool any = false;  // only whether there is a hit: every hit counts, the first ends the search
    RayMemo::Entry* memo = nullptr;  // lists the colliders looked at
    btVector3 from, to;
    float length = 0;
    RaycastHit best;

    void record(Collider* c, btScalar fraction, const btVector3& n, int triangle) {
        RaycastHit h;
        h.point = vec(from.lerp(to, fraction));
        h.normal = vec(n.normalized());
        h.distance = fraction * length;
        h.collider = c;
        h.triangle_index = triangle;
        if (any) {
            hit = true;
            return;
        }
        // The closest fraction is left alone in this mode, so that a near hit does not hide
        // colliders behind it.
        if (all) {
            all->push_back(h);
            return;
        }
        // The strict comparison keeps the first of two hits at equal distance. `hit` marks success
        // here, not Bullet's m_collisionObject.
        if (fraction < m_closestHitFraction) {
            m_closestHitFraction = fraction;
            best = h;
            m_collisionObject = nullptr;
            hit = true;
        }
    }

    void test_shape(const btCollisionObject* co, const btCollisionShape* shape, const btTransform& tr, Collider* c,
                    bool is_single) {
        if (!c) return;
        int layer = c->object().layer;
        // Noted before the layer test, because a collider refused now could count after its layer
        // changes, and the stored answer would then be wrong. When the list is full the entry is
        // marked incomplete and is not reused.
        if (memo) {
            if (memo->looked_count < RayMemo::kLooked)
                memo->looked[memo->looked_count++] = {c, layer};
            else
                memo->complete = false;
        }
        if (!(layer_bit(layer) & mask)) return;
        int type = shape->getShapeType();
        if (type == BOX_SHAPE_PROXYTYPE || type == SPHERE_SHAPE_PROXYTYPE) {
            btScalar f;
            btVector3 n;
            if (exact_ray(shape, tr, from, to, f, n)) record(c, f, n, -1);
            return;
        }
        if (type == TRIANGLE_MESH_SHAPE_PROXYTYPE && shape->getUserIndex() == RegionMeshShape::kTag) {
            // The library's single-shape test, with the triangles taken from a region
            // already walked when one holds the ray.
            struct Tri : btTriangleRaycastCallback {
                btMatrix3x3 basis;
                btScalar fraction = 1;
                btVector3 normal;
                int triangle = -1;
                bool hit = false;
                Tri(const btVector3& a, const btVector3& b) : btTriangleRaycastCallback(a, b, 0) {}
                btScalar reportHit(const btVector3& n, btScalar f, int, int index) override {
                    normal = basis * n;
                    fraction = f;
                    triangle = index;
                    hit = true;
                    return f;
                }
            };
            const btTransform inv = tr.inverse();
            const btVector3 lf = inv * from, lt = inv * to;
            Tri tri(lf, lt);
            tri.basis = tr.getBasis();
            // Starting from the best fraction so far drops triangles behind an earlier hit. In
            // `all` mode the full length is searched.
            tri.m_hitFraction = all ? 1.0f : m_closestHitFraction;
            if (static_cast<const RegionMeshShape*>(shape)->raycast_in_region(&tri, lf, lt)) {
                // A triangle index is given only for a mesh standing as its own object; hits on
                // compound children report -1.
                if (tri.hit) record(c, tri.fraction, tri.normal, is_single ? tri.triangle : -1);
                return;
            }
        }
        struct One : btCollisionWorld::RayResultCallback {
            btScalar fraction = 1;
            btVector3 normal;
            int triangle = -1;
            btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool in_world) override {
                if (r.m_hitFraction > m_closestHitFraction) return m_closestHitFraction;
                m_closestHitFraction = fraction = r.m_hitFraction;
                // Bullet may hand over the normal in the object's own axes, so it is turned into
                // world axes when the flag says so.
                normal = in_world ? r.m_hitNormalLocal : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
                triangle = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
                m_collisionObject = r.m_collisionObject;
                return fraction;
            }
        } one;
        one.m_closestHitFraction = all || any ? 1.0f : m_closestHitFraction;
        btTransform a(btQuaternion::getIdentity(), from), b(btQuaternion::getIdentity(), to);
        btCollisionWorld::rayTestSingle(a, b, const_cast<btCollisionObject*>(co), shape, tr, one);
        if (one.hasHit()) record(c, one.fraction, one.normal, is_single ? one.triangle : -1);
    }

    bool needsCollision(btBroadphaseProxy* bp) const override {
        const auto* co = static_cast<const btCollisionObject*>(bp->m_clientObject);
        const Proxy* p = proxy_of(co);
        if (!p || p == ignore || (any && hit)) return false;
        // Leaves out the triggers riding on the ignored body too, since their proxies name the
        // same body.
        if (ignore && p->body && p->body == ignore->body) return false;
        if (p->trigger && !triggers) return false;
        // Coarse test on the combined layers. A compound that passes may still have children on
        // other layers, which test_shape sorts out one by one.
        if (!(p->layers & mask)) return false;
        auto* self = const_cast<RayCallback*>(this);
        const btCollisionShape* shape = co->getCollisionShape();
        if (p->single) {
            self->test_shape(co, shape, co->getWorldTransform(), p->single, true);
        } else if (shape->isCompound()) {
            const auto* cs = static_cast<const btCompoundShape*>(shape);
            for (int i = 0; i < cs->getNumChildShapes(); ++i)
                self->test_shape(co, cs->getChildShape(i), co->getWorldTransform() * cs->getChildTransform(i),
                                 p->collider_at(i), false);
        }
        // Returning false keeps Bullet from running its own test on the object a second time.
        return false;  // done here
    }

    btScalar addSingleResult(btCollisionWorld::LocalRayResult&, bool) override { return m_closestHitFraction; }
    bool hit = false;
};

}  // namespace

bool PhysicsWorld::ray_internal(Vec3 origin, Vec3 dir, float max_distance, uint32_t mask, bool hit_triggers,
                                const Proxy* ignore, RaycastHit* hit, std::vector<RaycastHit>* all,
                                bool for_wheel, bool any) {
    float len = glm::length(dir);
    // The negated comparison also catches NaN. Adding the three coordinates checks them in one go,
    // as an infinity or NaN in any of them leaves the sum not finite. An infinite max_distance is
    // allowed and is shortened below.
    if (!(len > 1e-12f) || !std::isfinite(len) || std::isnan(max_distance) || max_distance < 0 ||
        !std::isfinite(origin.x + origin.y + origin.z)) {
        log::error("physics: ray cast with a zero or invalid direction, origin or length; no hit");
        return false;
    }
    const Vec3 raw_dir = dir;
    dir /= len;
    if (!in_step_) sync_for_query();
    RayMemo::Entry* memo = nullptr;
    // A wheel's ray is asked once a step and every step changes the world: nothing to keep.
    if (!all && !for_wheel && !any) {
        if (!ray_memo_) ray_memo_ = std::make_unique<RayMemo>();
        RayMemo::Key key;
        // The key is made of the raw bits of the arguments, with the direction as it was passed
        // in, so a repeated call matches exactly and a nearly equal one does not.
        const float parts[7] = {origin.x, origin.y, origin.z, raw_dir.x, raw_dir.y, raw_dir.z, max_distance};
        std::memcpy(key.data(), parts, sizeof parts);
        key[7] = mask;
        key[8] = hit_triggers ? 1u : 0u;
        uint64_t h = 1469598103934665603ull ^ reinterpret_cast<uintptr_t>(ignore);
        for (uint32_t k : key) h = (h ^ k) * 1099511628211ull;
        // Each hash leads to a single slot, and a different ray landing there overwrites it. The
        // full key and the ignored proxy are compared, so a shared slot cannot give the wrong
        // answer.
        memo = &ray_memo_->slots[(h ^ (h >> 29)) % RayMemo::kSlots];
        if (memo->gen == query_gen_ && memo->key == key && memo->ignore == ignore && memo->complete) {
            // Layers can be edited without the generation changing, so those of the colliders
            // looked at are compared with what they were.
            bool same = true;
            for (size_t i = 0; i < memo->looked_count && same; ++i)
                same = memo->looked[i].first->object().layer == memo->looked[i].second;
            if (same) {
                if (memo->hit && hit) *hit = memo->result;
                return memo->hit;
            }
        }
        // Cleared until the cast is finished, so leaving early below does not pass off a
        // half-filled entry as an answer.
        memo->gen = 0;
        memo->key = key;
        memo->ignore = ignore;
        memo->looked_count = 0;
        memo->complete = true;
    }
    // "Unlimited" is as far as there is anything: keeps the hit distance precise.
    if (!reach_valid_) {
        btVector3 lo, hi;
        bt_->broadphase.getBroadphaseAabb(lo, hi);
        reach_lo_ = vec(lo);
        reach_hi_ = vec(hi);
        reach_valid_ = true;
    }
    // Distance to the farthest corner of the world's bounds, plus 1. With bounds of ±30 in x and
    // ±40 in z, flat in y, a ray from the middle gets 50 + 1 = 51, however long a distance was
    // asked for.
    Vec3 far_corner = glm::max(glm::abs(reach_lo_ - origin), glm::abs(reach_hi_ - origin));
    float reach = glm::length(far_corner) + 1.0f;
    float dist = std::min(max_distance, reach);
    if (!(dist > 0)) return false;
    RayCallback cb;
    cb.mask = mask;
    cb.triggers = hit_triggers;
    cb.ignore = ignore;
    cb.all = all;
    cb.any = any;
    cb.memo = memo;
    cb.from = bt(origin);
    cb.to = bt(origin + dir * dist);
    cb.length = dist;
    bt_->world.rayTest(cb.from, cb.to, cb);
    if (all) {
        std::sort(all->begin(), all->end(), [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
        return !all->empty();
    }
    if (memo) {
        // Misses are stored as well, so repeating a ray that hits nothing is just as cheap.
        memo->gen = query_gen_;
        memo->hit = cb.hit;
        memo->result = cb.best;
    }
    if (!cb.hit) return false;
    if (hit) *hit = cb.best;
    return true;
}

bool PhysicsWorld::ray_cast(Vec3 origin, Vec3 direction, RaycastHit& hit, float max_distance, uint32_t mask,
                            bool hit_triggers) {
    profile::Scope timed(clock().in_physics_step ? profile::kRaysInStep : profile::kRays);
    return ray_internal(origin, direction, max_distance, mask, hit_triggers, nullptr, &hit, nullptr, false);
}

bool PhysicsWorld::ray_cast(Vec3 origin, Vec3 direction, float max_distance, uint32_t mask, bool hit_triggers) {
    profile::Scope timed(clock().in_physics_step ? profile::kRaysInStep : profile::kRays);
    RaycastHit h;
    return ray_internal(origin, direction, max_distance, mask, hit_triggers, nullptr, &h, nullptr, false);
}

std::vector<RaycastHit> PhysicsWorld::ray_cast_all(Vec3 origin, Vec3 direction, float max_distance, uint32_t mask,
                                                   bool hit_triggers) {
    profile::Scope timed(clock().in_physics_step ? profile::kRaysInStep : profile::kRays);
    std::vector<RaycastHit> out;
    ray_internal(origin, direction, max_distance, mask, hit_triggers, nullptr, nullptr, &out, false);
    return out;
}

bool PhysicsWorld::ray_hits_other(Vec3 origin, Vec3 direction, float max_distance, uint32_t mask, const RigidBody* own,
                                  bool hit_triggers) {
    profile::Scope timed(clock().in_physics_step ? profile::kRaysInStep : profile::kRays);
    // The body's own proxy stands for the body; without one nothing is ignored.
    const Proxy* ignore = own && own->st_ ? &own->st_->proxy : nullptr;
    return ray_internal(origin, direction, max_distance, mask, hit_triggers, ignore, nullptr, nullptr, false, true);
}

std::vector<Collider*> PhysicsWorld::overlap_sphere(Vec3 centre, float radius, uint32_t mask, bool hit_triggers) {
    profile::Scope timed(clock().in_physics_step ? profile::kRaysInStep : profile::kRays);
    std::vector<Collider*> out;
    if (!std::isfinite(radius) || radius < 0 || !std::isfinite(centre.x + centre.y + centre.z)) {
        log::error("physics: sphere overlap with an invalid centre or radius; nothing found");
        return out;
    }
    if (!in_step_) sync_for_query();
    // A zero radius is allowed and becomes a tiny sphere, which makes the call a point test.
    btSphereShape sphere(std::max(radius, 1e-4f));
    // The probe lives on the stack and is not added to the world; contactTest just compares it
    // with what is there.
    btCollisionObject probe;
    probe.setCollisionShape(&sphere);
    probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), bt(centre)));

    struct Cb : btCollisionWorld::ContactResultCallback {
        uint32_t mask;
        bool triggers;
        const btCollisionObject* probe;
        std::vector<Collider*>* out;
        bool needsCollision(btBroadphaseProxy* bp) const override {
            const Proxy* p = proxy_of(static_cast<btCollisionObject*>(bp->m_clientObject));
            if (!p) return false;
            if (p->trigger && !triggers) return false;
            return (p->layers & mask) != 0;
        }
        btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int i0,
                                 const btCollisionObjectWrapper* w1, int, int i1) override {
            // A positive distance means the two are close but apart, which is not an overlap.
            if (cp.getDistance() > 0) return 0;
            // Bullet may pass the probe as either side, so the other side and its matching index
            // are picked together. In a compound that index names the child, and so the collider.
            bool first_is_probe = w0->getCollisionObject() == probe;
            const btCollisionObjectWrapper* other = first_is_probe ? w1 : w0;
            int index = first_is_probe ? i1 : i0;
            const Proxy* p = proxy_of(other->getCollisionObject());
            Collider* c = p ? p->collider_at(index) : nullptr;
            // The combined layers passed earlier, so the collider's own layer is checked here. The
            // search keeps a collider touched at several points from being listed twice.
            if (c && (layer_bit(c->object().layer) & mask) && std::find(out->begin(), out->end(), c) == out->end())
                out->push_back(c);
            return 0;
        }
    } cb;
    cb.mask = mask;
    cb.triggers = hit_triggers;
    cb.probe = &probe;
    cb.out = &out;
    bt_->world.contactTest(&probe, cb);
    return out;
}

}  // namespace kel
