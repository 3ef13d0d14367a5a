#pragma once
// Scene objects: name, tag, layer, active flag, transform, hierarchy, components.
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/core/handle.h"
#include "engine/core/methods.h"
#include "engine/math/math.h"

namespace kel {

class Scene;
class Component;
class Behaviour;
class Object;
template <class T>
constexpr bool declares_visibility_hooks();  // component.h

// An object's tag: reads as a string; assigning it keeps the scene's index of
// tagged objects right.
class Tag {
public:
    explicit Tag(Object* owner) : owner_(owner) {}
    Tag(const Tag&) = delete;
    Tag& operator=(const Tag& o) { return *this = std::string_view(o.value_); }
    Tag& operator=(std::string_view v);
    Tag& operator=(const std::string& v) { return *this = std::string_view(v); }
    Tag& operator=(const char* v) { return *this = std::string_view(v); }

    const std::string& str() const { return value_; }
    operator const std::string&() const { return value_; }
    operator std::string_view() const { return value_; }
    bool operator==(std::string_view v) const { return value_ == v; }
    bool operator==(const Tag& o) const { return value_ == o.value_; }
    bool empty() const { return value_.empty(); }
    size_t size() const { return value_.size(); }
    const char* c_str() const { return value_.c_str(); }

private:
    Object* owner_;
    std::string value_ = "Untagged";
};
std::ostream& operator<<(std::ostream& os, const Tag& t);
std::string operator+(const std::string& a, const Tag& b);
std::string operator+(const char* a, const Tag& b);

class Object : public Tracked {
public:
    Object(Scene& scene, std::string name);
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    std::string name;
    Tag tag{this};
    int layer = 0;  // physics layer 0…31

    Scene& scene() const { return *scene_; }
    Ref<Object> ref() { return Ref<Object>(this); }

    // Activity. active() is the flag in the hierarchy: own flag and every parent's.
    bool active_self() const { return active_self_; }
    bool active() const { return active_in_hierarchy_; }
    void set_active(bool on);

    // Hierarchy.
    Object* parent() const { return parent_; }
    const std::vector<Object*>& children() const { return children_; }
    size_t child_count() const { return children_.size(); }
    Object* child(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
    void set_parent(Object* parent, bool keep_world = true);
    Object* root();
    bool is_child_of(const Object* ancestor) const;  // true for the object itself
    // "a/b/c": a chain of child names below this object, inactive children included.
    Object* find_child(std::string_view path) const;
    // This object and everything under it, depth first, parents before children.
    std::vector<Object*> all_under();
    void all_under(std::vector<Object*>& out);

    // Transform.
    Vec3 local_position() const { return local_position_; }
    Quat local_rotation() const { return local_rotation_; }
    Vec3 local_scale() const { return local_scale_; }
    void set_local_position(Vec3 p);
    void set_local_rotation(Quat q);
    void set_local_scale(Vec3 s);
    Vec3 local_euler_angles() const { return to_euler(local_rotation_); }
    void set_local_euler_angles(Vec3 e) { set_local_rotation(euler(e)); }

    Vec3 position() const { return world().position; }
    Quat rotation() const { return world().rotation; }
    void set_position(Vec3 p);
    void set_rotation(Quat q);
    void set_position_and_rotation(Vec3 p, Quat q);
    Vec3 euler_angles() const { return to_euler(rotation()); }
    void set_euler_angles(Vec3 e) { set_rotation(euler(e)); }
    Vec3 lossy_scale() const { return world().scale; }

    Vec3 right() const { return rotation() * axis::right; }
    Vec3 up() const { return rotation() * axis::up; }
    Vec3 forward() const { return rotation() * axis::forward; }

    Mat4 local_matrix() const;
    Mat4 local_to_world() const { return world().matrix; }
    Mat4 world_to_local() const;
    Vec3 transform_point(Vec3 p) const;
    Vec3 inverse_transform_point(Vec3 p) const;
    Vec3 transform_direction(Vec3 d) const;          // rotation only
    Vec3 inverse_transform_direction(Vec3 d) const;  // rotation only
    Vec3 transform_vector(Vec3 v) const;             // rotation and scale

    void translate(Vec3 delta, bool world_space = false);
    void rotate(Vec3 euler_deg, bool world_space = false);
    void look_at(Vec3 target, Vec3 up = axis::up);

    // Incremented on every local transform change; lets systems notice teleports.
    uint64_t transform_version() const { return transform_version_; }
    // The sum of transform_version() + 1 over this object and its ancestors: grows
    // whenever this object's world transform may have changed (a reparent included).
    uint64_t world_version() const {
        if (version_dirty_) rebuild_version();
        return world_version_;
    }
    // Grows whenever a component is added to or removed from this object.
    uint64_t components_version() const { return components_version_; }
    // Grows on every transform change, reparenting or change of activity of any
    // object: while it holds, no world transform anywhere has changed.
    static uint64_t changes() { return changes_; }

    // Placement watching (the render grid): while watched, a transform change here
    // or above, a component added, removed or switched, or a change of activity puts
    // this object on the scene's moved list, once until the list is taken.
    void watch_moves(bool on);
    void notify_moved();

    // Components.
    template <class T, class... Args>
    T& add(Args&&... args) {
        auto c = std::make_unique<T>(std::forward<Args>(args)...);
        T& r = *c;
        if constexpr (std::is_base_of_v<Behaviour, T>) c->watches_visibility_ = declares_visibility_hooks<T>();
        attach(std::move(c));
        return r;
    }
    template <class T>
    T* get() const {
        for (const auto& c : components_)
            if (auto* t = cast<T>(c.get())) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> get_all() const {
        std::vector<T*> out;
        for (const auto& c : components_)
            if (auto* t = cast<T>(c.get())) out.push_back(t);
        return out;
    }
    // dynamic_cast, but a component without T's kind mark is ruled out at once
    // and one of exactly the marked class needs no cast at all.
    template <class T, class C>
    static T* cast(C* c) {
        if (!c) return nullptr;
        if constexpr (requires { T::kKind; typename T::KindRoot; }) {
            if constexpr (T::kKind != 0) {
                if (!c->is_kind(T::kKind)) return nullptr;
                if constexpr (std::is_same_v<std::remove_cv_t<T>, typename T::KindRoot>) return static_cast<T*>(c);
            }
        }
        return dynamic_cast<T*>(c);
    }
    // On this object or its descendants in hierarchy order; inactive ones only if asked.
    template <class T>
    T* get_in_children(bool include_inactive = false) const {
        if (!include_inactive && !active_in_hierarchy_) return nullptr;
        if (T* t = get<T>()) return t;
        for (Object* ch : children_)
            if (T* t = ch->get_in_children<T>(include_inactive)) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> get_all_in_children(bool include_inactive = false) const {
        std::vector<T*> out;
        collect_in_children(out, include_inactive);
        return out;
    }
    template <class T>
    T* get_in_parent() const {
        for (const Object* o = this; o; o = o->parent_)
            if (T* t = o->get<T>()) return t;
        return nullptr;
    }
    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }
    // The behaviours among them, in the same order.
    const std::vector<Behaviour*>& behaviours() const { return behaviours_; }

    // Calls `method` on every behaviour of this object that has it; returns how many did.
    int send(std::string_view method, const MethodArg& arg = {});
    // As send, but an operation without parameters is called without the argument
    // (what menu buttons do, whose argument is only for the operations that take one).
    int send_with_optional_arg(std::string_view method, const MethodArg& arg);

    void destroy();  // at the end of the frame, with everything under it
    bool destroy_pending() const { return destroy_pending_; }

private:
    friend class Scene;
    friend class Component;
    friend class Tag;

    void attach(std::unique_ptr<Component> c);
    int dispatch(std::string_view method, const MethodArg& arg, bool drop_arg_if_parameterless);
    void refresh_active(bool notify);
    template <class T>
    void collect_in_children(std::vector<T*>& out, bool include_inactive) const {
        if (!include_inactive && !active_in_hierarchy_) return;
        for (const auto& c : components_)
            if (auto* t = cast<T>(c.get())) out.push_back(t);
        for (Object* ch : children_) ch->collect_in_children(out, include_inactive);
    }
    void touch() {
        ++transform_version_;
        ++changes_;
        mark_dirty();
    }
    // This object and everything under it must rebuild its world values. A dirty
    // object's descendants are always dirty too, so the walk stops at one.
    void mark_dirty() {
        if (world_dirty_ && version_dirty_) return;
        if (move_watchers_) notify_moved();
        world_dirty_ = version_dirty_ = true;
        for (Object* c : children_) c->mark_dirty();
    }
    struct World {
        Mat4 matrix{1};
        Vec3 position{0};
        Quat rotation{1, 0, 0, 0};
        Vec3 scale{1};
    };
    const World& world() const {
        if (world_dirty_) rebuild_world();
        return world_;
    }
    void rebuild_world() const;
    void rebuild_version() const;

    Scene* scene_;
    Object* parent_ = nullptr;
    std::vector<Object*> children_;
    std::vector<std::unique_ptr<Component>> components_;
    std::vector<Behaviour*> behaviours_;
    Vec3 local_position_{0};
    Quat local_rotation_{1, 0, 0, 0};
    Vec3 local_scale_{1};
    uint64_t transform_version_ = 0;
    uint64_t components_version_ = 0;
    // Cached world values, rebuilt from the parent's on first read after a change.
    mutable World world_;
    mutable Mat4 world_inverse_{1};
    mutable uint64_t world_version_ = 0;
    mutable bool world_dirty_ = true;
    mutable bool version_dirty_ = true;
    mutable bool inverse_dirty_ = true;
    static inline uint64_t changes_ = 0;
    // When it last joined its parent's children (or the roots): siblings keep that order.
    uint64_t joined_ = 0;
    static inline uint64_t joins_ = 0;
    void join() { joined_ = ++joins_; }
    uint32_t move_watchers_ = 0;
    bool move_noted_ = false;
    bool active_self_ = true;
    bool active_in_hierarchy_ = true;
    bool destroy_pending_ = false;
};

}  // namespace kel
