#pragma once
// A scene owns a tree of objects, runs their behaviours and sequences, and
// deletes destroyed objects at the end of the frame.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/core/sequence.h"

namespace kel {

// A per-scene system (physics world, render lists) driven by the frame loop.
class SceneService {
public:
    virtual ~SceneService() = default;
    virtual void before_fixed_step(Scene&) {}  // before the behaviours' per-step hooks
    virtual void after_fixed_step(Scene&) {}
    virtual void before_update(Scene&) {}
    virtual void end_frame(Scene&) {}
    // The whole scene is going: after the behaviours' destruction hooks, before
    // every component detaches. A service may let go of everything at once here
    // so that the detaching components find nothing left to remove one by one.
    virtual void scene_closing(Scene&) {}
    // A behaviour with visibility hooks joined this object.
    virtual void visibility_watcher_added(Object&) {}
};

class Scene {
public:
    explicit Scene(std::string name);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& name() const { return name_; }

    Object& create(std::string name, Object* parent = nullptr);
    // Active objects only. A name with '/' is a path from a root object.
    Object* find(std::string_view name) const;
    Object* find_with_tag(std::string_view tag) const;
    std::vector<Object*> find_all_with_tag(std::string_view tag) const;
    // As find_all_with_tag, from the index of tagged objects rather than a walk
    // over the scene ("Untagged" is not indexed: nothing found).
    void active_with_tag(std::string_view tag, std::vector<Object*>& out);
    template <class T>
    T* find_component() const {  // first on an active object, in hierarchy order
        for (Object* r : roots_)
            if (T* t = r->get_in_children<T>()) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> find_components() const {
        std::vector<T*> out;
        for (Object* r : roots_) {
            auto v = r->get_all_in_children<T>();
            out.insert(out.end(), v.begin(), v.end());
        }
        return out;
    }
    // Every active object, in hierarchy order (an inactive object hides its children).
    template <class F>
    void for_each_active(F&& f) const {
        for (Object* r : roots_) visit_active(r, f);
    }
    const std::vector<Object*>& roots() const { return roots_; }
    // Counts the ends of frames that deleted objects or components: pointers taken
    // while it reads n stay valid as long as it still reads n.
    uint64_t removals() const { return removals_; }
    size_t object_count() const { return objects_.size(); }

    // Builds a fresh tree from a registered template; wake-ups run when it is complete.
    Object* instantiate(std::string_view template_name, Vec3 position, Quat rotation, Object* parent = nullptr);

    void destroy(Object* o);
    void destroy(Component* c);

    // Wake-ups wait while content is being built, so fields set after add<T>() are seen.
    struct BuildScope {
        explicit BuildScope(Scene& s) : s_(s) { ++s_.build_depth_; }
        ~BuildScope() {
            if (--s_.build_depth_ == 0) s_.flush_awake();
        }
        Scene& s_;
    };

    template <class T>
    T& service() {
        auto& slot = services_[std::type_index(typeid(T))];
        if (!slot) {
            slot = std::make_unique<T>(*this);
            service_order_.push_back(slot.get());
        }
        return static_cast<T&>(*slot);
    }
    template <class T>
    T* find_service() const {
        auto it = services_.find(std::type_index(typeid(T)));
        return it == services_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    SequenceScheduler& sequences() { return sequences_; }

    // Frame phases, called by the engine in this order.
    void start_pending();
    void fixed_step();
    void update();
    void run_sequences();
    void late_update();
    void gui();
    // Whether gui() would call any behaviour (one not yet called may still turn out
    // to have nothing to lay out).
    bool has_gui();
    void end_frame();

    // Watched objects that moved or changed components since the last take, each once.
    const std::vector<Object*>& moved() const { return moved_; }
    void take_moved(std::vector<Object*>& out);

    // Every started behaviour on an active object, enabled, in registration order.
    template <class F>
    void for_each_behaviour(F&& f) {
        for (size_t i = 0; i < behaviours_.size(); ++i) {
            Behaviour* b = behaviours_[i];
            if (b && b->started_ && b->active_and_enabled()) f(*b);
        }
    }

private:
    template <class F>
    static void visit_active(Object* o, F& f) {
        if (!o->active()) return;
        f(o);
        for (Object* c : o->children()) visit_active(c, f);
    }

    // As for_each_behaviour, over the behaviours that have the hook. Behaviours that
    // join during the pass are visited in it as before (not yet started, they are not).
    template <class F>
    void for_each_with_hook(Behaviour::FrameHook h, F&& f) {
        std::vector<Behaviour*>& list = hooked_[h];
        if (hooks_dropped_[h]) {
            hooks_dropped_[h] = false;
            std::erase_if(list, [h](const Behaviour* b) { return !(b->hooks_ & (1u << h)); });
        }
        for (size_t i = 0; i < list.size(); ++i) {
            Behaviour* b = list[i];
            if (b->started_ && b->active_and_enabled()) f(*b);
        }
    }

    friend class Object;
    friend class Component;
    friend class Behaviour;
    friend class Tag;

    static constexpr std::string_view kUntagged = "Untagged";
    void retag(Object* o, std::string_view old_tag, std::string_view new_tag);
    void untag(Object* o, std::string_view tag);
    struct TagHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // Objects by tag, in the order they took it.
    std::unordered_map<std::string, std::vector<Object*>, TagHash, std::equal_to<>> tagged_;
    bool tearing_down_ = false;
    std::vector<std::vector<uint64_t>> paths_;  // scratch for active_with_tag
    std::vector<size_t> order_;
    std::vector<Object*> sorted_;

    void register_component(Component& c);
    void flush_awake();
    void try_awake(Behaviour& b);
    void on_active_changed(Object& o, bool active);
    void on_enabled_changed(Component& c, bool enabled);
    void retire(Behaviour& b);
    void remove_root(Object* o);
    void add_root(Object* o);

    std::string name_;
    std::vector<std::unique_ptr<Object>> objects_;
    std::vector<Object*> roots_;
    std::vector<Behaviour*> behaviours_;
    // Per frame hook, the behaviours that have it, in registration order; a behaviour
    // leaves a list once its hook turns out to be the empty default.
    std::vector<Behaviour*> hooked_[Behaviour::kHookCount];
    bool hooks_dropped_[Behaviour::kHookCount] = {};
    std::vector<Behaviour*> pending_awake_;
    std::vector<Behaviour*> pending_start_;
    std::vector<Object*> moved_;
    std::vector<Object*> destroy_objects_;
    std::vector<Component*> destroy_components_;
    std::unordered_map<std::type_index, std::unique_ptr<SceneService>> services_;
    std::vector<SceneService*> service_order_;
    SequenceScheduler sequences_;
    int build_depth_ = 0;
    uint64_t removals_ = 0;
};

// Named factories that build an object tree; content registers them at start-up.
class Templates {
public:
    using Factory = std::function<Object&(Scene&)>;
    static void add(std::string name, Factory f);
    static bool has(std::string_view name);
    static const Factory* find(std::string_view name);
    static std::vector<std::string> names();
};

// Scenes by name; a builder fills a fresh scene with its content.
class SceneRegistry {
public:
    using Builder = std::function<void(Scene&)>;
    static void add(std::string name, Builder b);
    static bool has(std::string_view name);
    static const Builder* find(std::string_view name);
    static std::vector<std::string> names();
};

}  // namespace kel
