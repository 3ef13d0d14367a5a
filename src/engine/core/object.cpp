/*
 * Keeps the scene's objects as a tree with transforms, active flags, tags and components. World
 * position, rotation, scale and matrix are cached and rebuilt from the parent on demand, so the
 * transform setters store local values and end in touch(). A world version, summed up the parent
 * chain, goes with them. Active state is pushed down from parent to child by refresh_active(), and
 * send() reaches behaviours through their method tables.
 */
#include "engine/core/object.h"

#include <algorithm>
#include <ostream>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/log.h"
#include "engine/core/scene.h"

namespace kel {

Object::Object(Scene& scene, std::string n) : name(std::move(n)), scene_(&scene) {}
Object::~Object() { scene_->untag(this, tag.str()); }

Tag& Tag::operator=(std::string_view v) {
    if (v == value_) return *this;
    std::string old = std::move(value_);
    value_ = std::string(v);
    owner_->scene_->retag(owner_, old, value_);
    return *this;
}

std::ostream& operator<<(std::ostream& os, const Tag& t) { return os << t.str(); }
std::string operator+(const std::string& a, const Tag& b) { return a + b.str(); }
std::string operator+(const char* a, const Tag& b) { return a + b.str(); }

void Object::set_active(bool on) {
    if (active_self_ == on) return;
    active_self_ = on;
    refresh_active(true);
}

void Object::refresh_active(bool notify) {
    // An object switched on under an inactive parent stays inactive. The parent's flag must
    // already be current, so the walk goes from the top down.
    bool now = active_self_ && (!parent_ || parent_->active_in_hierarchy_);
    if (now != active_in_hierarchy_) {
        active_in_hierarchy_ = now;
        ++changes_;
        // Components get the flag before the scene is told, so callbacks read the new state; the
        // children still have the old one at that moment.
        for (auto& c : components_) c->object_active_ = now;
        if (notify) scene_->on_active_changed(*this, now);
    }
    for (Object* c : children_) c->refresh_active(notify);
}

void Object::set_parent(Object* p, bool keep_world) {
    if (p == parent_) return;
    // is_child_of() starts at the object itself, so this also turns down an object as its own
    // parent.
    if (p && p->is_child_of(this)) {
        log::warn("cannot parent '" + name + "' under its own descendant '" + p->name + "'");
        return;
    }
    // Read these before the links change; afterwards they'd be worked out from the new parent.
    Vec3 wp = position();
    Quat wr = rotation();
    Vec3 ws = lossy_scale();
    uint64_t before = world_version();
    if (parent_) {
        auto& sib = parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    } else {
        scene_->remove_root(this);
    }
    parent_ = p;
    if (p)
        p->children_.push_back(this);
    else
        scene_->add_root(this);
    join();
    if (keep_world) {
        set_position_and_rotation(wp, wr);
        Vec3 ps = p ? p->lossy_scale() : Vec3(1);
        // A world scale of 6 under a parent scale of 2 becomes a local 3. Where the parent's axis
        // is close to zero, the world value is kept instead of dividing.
        auto safe = [](float w, float s) { return std::abs(s) > 1e-8f ? w / s : w; };
        local_scale_ = Vec3(safe(ws.x, ps.x), safe(ws.y, ps.y), safe(ws.z, ps.z));
    }
    touch();
    // The new chain may sum lower than the old one: keep the world version growing.
    if (uint64_t now = world_version(); now <= before) {
        // With 10 before and 4 now, adding 7 gives 11. The 4 has just been cached, hence the dirty
        // flag.
        transform_version_ += before - now + 1;
        version_dirty_ = true;
    }
    refresh_active(true);
}

Object* Object::root() {
    Object* o = this;
    while (o->parent_) o = o->parent_;
    return o;
}

bool Object::is_child_of(const Object* ancestor) const {
    for (const Object* o = this; o; o = o->parent_)
        if (o == ancestor) return true;
    return false;
}

// Takes the first child whose name matches at each level and doesn't go back to try a namesake. An
// empty path gives null, and "arm/" finds the same object as "arm".
Object* Object::find_child(std::string_view path) const {
    const Object* cur = this;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        const Object* next = nullptr;
        for (Object* c : cur->children_)
            if (c->name == part) {
                next = c;
                break;
            }
        if (!next) return nullptr;
        cur = next;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return const_cast<Object*>(cur == this ? nullptr : cur);
}

std::vector<Object*> Object::all_under() {
    std::vector<Object*> out;
    all_under(out);
    return out;
}

// Appends parents before their children, inactive objects included, without clearing out first.
void Object::all_under(std::vector<Object*>& out) {
    out.push_back(this);
    for (Object* c : children_) c->all_under(out);
}

void Object::set_local_position(Vec3 p) {
    local_position_ = p;
    touch();
}
void Object::set_local_rotation(Quat q) {
    local_rotation_ = glm::normalize(q);
    touch();
}
void Object::set_local_scale(Vec3 s) {
    local_scale_ = s;
    touch();
}

Mat4 Object::local_matrix() const {
    Mat4 m = glm::translate(Mat4(1), local_position_) * glm::mat4_cast(local_rotation_);
    return glm::scale(m, local_scale_);
}

void Object::rebuild_world() const {
    // Same products, in the same order, as composing the chain afresh on every read.
    if (parent_) {
        const World& p = parent_->world();
        world_.matrix = p.matrix * local_matrix();
        world_.position = Vec3(p.matrix * Vec4(local_position_, 1));
        world_.rotation = p.rotation * local_rotation_;
        // Multiplied per axis without regard to rotation, so for a turned child of an unevenly
        // scaled parent it can differ from what the matrix does.
        world_.scale = p.scale * local_scale_;
    } else {
        world_.matrix = local_matrix();
        world_.position = local_position_;
        world_.rotation = local_rotation_;
        world_.scale = local_scale_;
    }
    world_dirty_ = false;
    inverse_dirty_ = true;
}

void Object::rebuild_version() const {
    // Under a root at 3, a child whose transform_version_ is 5 gets 5 + 1 + 3 = 9, so a rise in an
    // ancestor's version shows here too.
    world_version_ = transform_version_ + 1 + (parent_ ? parent_->world_version() : 0);
    version_dirty_ = false;
}

Mat4 Object::world_to_local() const {
    // world() must run before the test below: a rebuild there is what marks the inverse stale.
    const World& w = world();
    if (inverse_dirty_) {
        world_inverse_ = glm::inverse(w.matrix);
        inverse_dirty_ = false;
    }
    return world_inverse_;
}

void Object::set_position(Vec3 p) {
    local_position_ = parent_ ? Vec3(parent_->world_to_local() * Vec4(p, 1)) : p;
    touch();
}

void Object::set_rotation(Quat q) {
    local_rotation_ = glm::normalize(parent_ ? glm::inverse(parent_->rotation()) * q : q);
    touch();
}

void Object::set_position_and_rotation(Vec3 p, Quat q) {
    set_position(p);
    set_rotation(q);
}

// For an unrotated object at x = 10 with scale 2, the input (1, 0, 0) gives x = 12 as a point, 1
// as a direction and 2 as a vector.
Vec3 Object::transform_point(Vec3 p) const { return Vec3(local_to_world() * Vec4(p, 1)); }
Vec3 Object::inverse_transform_point(Vec3 p) const { return Vec3(world_to_local() * Vec4(p, 1)); }
Vec3 Object::transform_direction(Vec3 d) const { return rotation() * d; }
Vec3 Object::inverse_transform_direction(Vec3 d) const { return glm::inverse(rotation()) * d; }
Vec3 Object::transform_vector(Vec3 v) const { return Vec3(local_to_world() * Vec4(v, 0)); }

void Object::translate(Vec3 d, bool world_space) { set_position(position() + (world_space ? d : rotation() * d)); }

void Object::rotate(Vec3 e, bool world_space) {
    Quat r = euler(e);
    set_rotation(world_space ? r * rotation() : rotation() * r);
}

void Object::look_at(Vec3 target, Vec3 up) {
    Vec3 dir = target - position();
    // A target within about 1e-6 of the object gives no usable direction, so the rotation stays.
    if (sqr_magnitude(dir) > 1e-12f) set_rotation(look_rotation(dir, up));
}

void Object::watch_moves(bool on) {
    if (on) {
        ++move_watchers_;
        // A dirty object would not report its next change: settle it now.
        (void)world();
        (void)world_version();
    } else if (move_watchers_ > 0) {
        --move_watchers_;
    }
}

void Object::notify_moved() {
    if (!move_watchers_ || move_noted_) return;
    move_noted_ = true;
    scene_->moved_.push_back(this);
}

void Object::attach(std::unique_ptr<Component> c) {
    Component& ref = *c;
    // The back pointer and the lists are settled before on_attach(), so the component can already
    // use its object there.
    ref.object_ = this;
    ref.object_active_ = active_in_hierarchy_;
    components_.push_back(std::move(c));
    if (Behaviour* b = as_behaviour(&ref)) behaviours_.push_back(b);
    ++components_version_;
    notify_moved();
    ref.on_attach();
    scene_->register_component(ref);
    if (Behaviour* b = as_behaviour(&ref); b && b->watches_visibility_)
        for (size_t i = 0; i < scene_->service_order_.size(); ++i) scene_->service_order_[i]->visibility_watcher_added(*this);
}

int Object::send(std::string_view method, const MethodArg& arg) { return dispatch(method, arg, false); }

int Object::send_with_optional_arg(std::string_view method, const MethodArg& arg) {
    return dispatch(method, arg, true);
}

int Object::dispatch(std::string_view method, const MethodArg& arg, bool drop_arg_if_parameterless) {
    if (!active_in_hierarchy_) return 0;
    int called = 0;
    // Index loop: a receiver may add behaviours to this object.
    for (size_t i = 0; i < behaviours_.size(); ++i) {
        Behaviour* b = behaviours_[i];
        const MethodTable* t = b->methods();
        const MethodTable::Entry* e = t ? t->find(method) : nullptr;
        if (!e) continue;
        // send_with_optional_arg() lets a parameterless method run by dropping the argument, where
        // send() would refuse it.
        if (drop_arg_if_parameterless && e->kind == ArgKind::none) {
            e->call(*b, MethodArg{});
            ++called;
            continue;
        }
        // Kinds aren't converted: an int sent to a float method is warned about and skipped.
        if (e->kind != kind_of(arg)) {
            log::warn("call '" + std::string(method) + "' on '" + name + "' ignored: it takes " +
                      kind_name(e->kind) + ", given " + kind_name(kind_of(arg)));
            continue;
        }
        e->call(*b, arg);
        ++called;
    }
    return called;
}

void Object::destroy() { scene_->destroy(this); }

}  // namespace kel
