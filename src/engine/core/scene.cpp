/*
 * Owns the objects of a scene and drives their behaviours through awake, enable, start, the
 * per-frame hooks and destruction. New behaviours wait in pending_awake_ and then pending_start_;
 * their awoken_, enable_called_ and started_ flags keep the hooks paired and stop repeats.
 * fixed_step, update and late_update run the services and hooks in a set order. destroy() only
 * marks and queues, and end_frame runs the farewell hooks, clears the raw pointers from the lists
 * and then frees the memory. The name lookups and the template and scene registries are here too.
 */
#include "engine/core/scene.h"

#include <algorithm>
#include <map>

#include "engine/core/log.h"
#include "engine/core/profile.h"

namespace kel {

// ---- Component ------------------------------------------------------------

Scene& Component::scene() const { return object_->scene(); }

void Component::set_enabled(bool on) {
    if (enabled_ == on) return;
    // Set before the scene is told, so hooks see the new state and a nested call with the same
    // value returns at once.
    enabled_ = on;
    object_->scene().on_enabled_changed(*this, on);
}

void Component::destroy() { object_->scene().destroy(this); }

// These base versions run when a type does not override the hook, and the first such call takes
// the behaviour out of it. An override must therefore not call its base version, or it would be
// dropped as well.
void Behaviour::update() { skip_hook(kUpdateHook); }
void Behaviour::fixed_update() { skip_hook(kFixedUpdateHook); }
void Behaviour::late_update() { skip_hook(kLateUpdateHook); }
void Behaviour::on_gui() { skip_hook(kGuiHook); }

void Behaviour::skip_hook(FrameHook h) {
    if (!(hooks_ & (1u << h))) return;
    // Clears one bit and leaves the others: for h = 2 the mask is 4.
    hooks_ &= uint8_t(~(1u << h));
    // Tells the scene that this hook's list now holds a behaviour without the hook. A behaviour
    // not yet attached has no scene to tell.
    if (attached()) scene().hooks_dropped_[h] = true;
}

// Returns 0 when the object is inactive. The behaviour's own enabled flag is not looked at here.
uint64_t Behaviour::start_sequence(std::string name, Sequence seq) {
    if (!object().active()) {
        log::warn("sequence '" + name + "' not started: '" + object().name + "' is inactive");
        return 0;
    }
    return scene().sequences().start(this, std::move(name), std::move(seq));
}
void Behaviour::stop_sequence(const std::string& name) { scene().sequences().stop(this, name); }
void Behaviour::stop_sequence(uint64_t id) { scene().sequences().stop(id); }
void Behaviour::stop_all_sequences() { scene().sequences().stop_all(this); }
bool Behaviour::sequence_running(const std::string& name) const { return scene().sequences().running(this, name); }

// ---- Scene ----------------------------------------------------------------

Scene::Scene(std::string name) : name_(std::move(name)) {}

Scene::~Scene() {
    sequences_.clear();
    // Every awoken behaviour gets its last hooks before any component is detached, so these hooks
    // can still reach other objects and the services.
    for (auto& o : objects_)
        for (auto& c : o->components_)
            if (auto* b = as_behaviour(c.get()); b && b->awoken_) {
                if (b->enable_called_) b->on_disable();
                b->on_destroy();
            }
    for (SceneService* s : service_order_) s->scene_closing(*this);
    for (auto& o : objects_)
        for (auto& c : o->components_) c->on_detach();
    behaviours_.clear();
    for (auto& list : hooked_) list.clear();
    roots_.clear();
    // From here untag() returns at once, so the index is left alone while the objects are freed.
    // The services go last and outlive the objects.
    tearing_down_ = true;
    tagged_.clear();
    objects_.clear();
    services_.clear();
}

Object& Scene::create(std::string name, Object* parent) {
    objects_.push_back(std::make_unique<Object>(*this, std::move(name)));
    Object& o = *objects_.back();
    if (parent) {
        o.parent_ = parent;
        parent->children_.push_back(&o);
        // Takes on the parent's activity quietly, as the new object has no components to tell yet.
        o.refresh_active(false);
    } else {
        roots_.push_back(&o);
    }
    // Stamped as it is appended, so stamps rise along the list of siblings; active_with_tag sorts
    // by them.
    o.join();
    return o;
}

// Objects with the default tag are not indexed. Each list is in the order of tagging, not of the
// hierarchy.
void Scene::retag(Object* o, std::string_view old_tag, std::string_view new_tag) {
    untag(o, old_tag);
    if (new_tag == kUntagged) return;
    auto it = tagged_.find(new_tag);
    if (it == tagged_.end()) it = tagged_.emplace(std::string(new_tag), std::vector<Object*>{}).first;
    it->second.push_back(o);
}

void Scene::untag(Object* o, std::string_view tag) {
    if (tearing_down_ || tag == kUntagged) return;
    if (auto it = tagged_.find(tag); it != tagged_.end()) std::erase(it->second, o);
}

void Scene::active_with_tag(std::string_view tag, std::vector<Object*>& out) {
    out.clear();
    auto it = tagged_.find(tag);
    if (it == tagged_.end()) return;
    for (Object* o : it->second)
        if (o->active()) out.push_back(o);
    if (out.size() < 2) return;
    // Hierarchy order: compare the join stamps on the way down from the roots, as
    // siblings keep the order they joined in.
    paths_.resize(out.size());
    order_.resize(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        std::vector<uint64_t>& path = paths_[i];
        path.clear();
        // Collected from the object up to its root, then reversed so that the root's stamp is
        // compared first.
        for (const Object* x = out[i]; x; x = x->parent_) path.push_back(x->joined_);
        std::reverse(path.begin(), path.end());
        order_[i] = i;
    }
    // Vectors compare element by element and a prefix sorts first, so a parent precedes its
    // children: {3}, {3, 7}, {3, 9}, {5}.
    std::sort(order_.begin(), order_.end(), [this](size_t a, size_t b) { return paths_[a] < paths_[b]; });
    sorted_.clear();
    for (size_t i : order_) sorted_.push_back(out[i]);
    out.swap(sorted_);
}

// Swaps buffers, so the caller's old storage is reused for the next list. Clearing move_noted_
// lets each object be listed again on its next move.
void Scene::take_moved(std::vector<Object*>& out) {
    out.swap(moved_);
    moved_.clear();
    for (Object* o : out) o->move_noted_ = false;
}

void Scene::add_root(Object* o) { roots_.push_back(o); }
void Scene::remove_root(Object* o) { roots_.erase(std::remove(roots_.begin(), roots_.end(), o), roots_.end()); }

// The first active object under `o`, in hierarchy order, that `match` accepts.
template <class Match>
static Object* first_active(Object* o, const Match& match) {
    // active() includes the parents' flags, so nothing below an inactive object can match and the
    // branch ends here.
    if (!o->active()) return nullptr;
    if (match(*o)) return o;
    for (Object* c : o->children())
        if (Object* f = first_active(c, match)) return f;
    return nullptr;
}

// A name without a slash is searched for at every level. "a/b/c" looks for "b/c" below each active
// root named "a", going on to the next root if one lacks it. Leading slashes are skipped.
Object* Scene::find(std::string_view name) const {
    if (size_t slash = name.find('/'); slash != std::string_view::npos) {
        std::string_view first = name.substr(0, slash);
        if (first.empty()) return find(name.substr(1));
        for (Object* r : roots_)
            if (r->name == first && r->active())
                if (Object* c = r->find_child(name.substr(slash + 1)); c && c->active()) return c;
        return nullptr;
    }
    for (Object* r : roots_)
        if (Object* f = first_active(r, [name](const Object& o) { return o.name == name; })) return f;
    return nullptr;
}

// Walks the hierarchy instead of using the tag index, so it also works for the default tag, which
// the index leaves out.
Object* Scene::find_with_tag(std::string_view tag) const {
    for (Object* r : roots_)
        if (Object* f = first_active(r, [tag](const Object& o) { return o.tag == tag; })) return f;
    return nullptr;
}

std::vector<Object*> Scene::find_all_with_tag(std::string_view tag) const {
    std::vector<Object*> out;
    for_each_active([&](Object* o) {
        if (o->tag == tag) out.push_back(o);
    });
    return out;
}

Object* Scene::instantiate(std::string_view template_name, Vec3 position, Quat rotation, Object* parent) {
    const Templates::Factory* f = Templates::find(template_name);
    if (!f) {
        log::error("no object template named '" + std::string(template_name) + "'");
        return nullptr;
    }
    // Lasts to the end of the function and so covers the factory, the parenting and the placement.
    // Wake-ups are held back while build_depth_ is above zero.
    BuildScope scope(*this);
    Object& o = (*f)(*this);
    if (parent) o.set_parent(parent, false);
    // Position and rotation are world values even under a parent, so they are set after the
    // parent, on which the local values depend.
    o.set_position_and_rotation(position, rotation);
    return &o;
}

// Marks the whole subtree at once but queues only its top. A later destroy() of something below it
// then returns early.
void Scene::destroy(Object* o) {
    if (!o || o->destroy_pending_) return;
    for (Object* x : o->all_under()) x->destroy_pending_ = true;
    destroy_objects_.push_back(o);
}

void Scene::destroy(Component* c) {
    if (!c || c->destroy_pending_) return;
    c->destroy_pending_ = true;
    c->object().notify_moved();  // no longer drawn, though still there until the end of the frame
    destroy_components_.push_back(c);
}

void Scene::register_component(Component& c) {
    if (auto* b = as_behaviour(&c)) {
        behaviours_.push_back(b);
        // Joins every hook list to begin with; skip_hook drops it from those it does not
        // implement.
        for (auto& list : hooked_) list.push_back(b);
        pending_awake_.push_back(b);
        if (build_depth_ == 0) flush_awake();
    }
}

void Scene::try_awake(Behaviour& b) {
    if (b.awoken_ || !b.object().active() || b.destroy_pending_) return;
    // Set before the call, so that anything awake() triggers cannot wake it a second time.
    b.awoken_ = true;
    b.awake();
    // Checked again because awake() may have disabled or deactivated it, or switched enabled off
    // and on, in which case on_enabled_changed has already called on_enable and queued the start.
    if (b.enabled() && b.object().active() && !b.enable_called_) {
        b.enable_called_ = true;
        b.on_enable();
        pending_start_.push_back(&b);
    }
}

void Scene::flush_awake() {
    // Wake-ups may create more objects; those join the same pass.
    for (size_t i = 0; i < pending_awake_.size(); ++i)
        if (Behaviour* b = pending_awake_[i]) try_awake(*b);
    // Behaviours on inactive objects stay queued. Those woken by on_active_changed in the meantime
    // are removed here.
    std::erase_if(pending_awake_, [](Behaviour* b) { return !b || b->awoken_; });
}

void Scene::on_active_changed(Object& o, bool active) {
    o.notify_moved();
    // Goes by index because a hook may add components and move the vector's storage.
    for (size_t i = 0; i < o.components_.size(); ++i) {
        Component& c = *o.components_[i];
        c.on_active_changed(active);
        auto* b = as_behaviour(&c);
        if (!b) continue;
        if (active) {
            if (!b->awoken_) {
                // During a build it stays in pending_awake_ and is woken by a later flush.
                if (build_depth_ == 0) try_awake(*b);
            } else if (b->enabled() && !b->enable_called_) {
                b->enable_called_ = true;
                b->on_enable();
                // started_ survives deactivation, so start() is not repeated when the object comes
                // back.
                if (!b->started_) pending_start_.push_back(b);
            }
        } else {
            if (b->enable_called_) {
                b->enable_called_ = false;
                b->on_disable();
            }
            sequences_.stop_all(b);  // an inactive object runs no sequences
        }
    }
}

// On an inactive object only the component's own callback runs; on_active_changed calls on_enable
// later. Unlike deactivation, disabling does not stop the sequences here.
void Scene::on_enabled_changed(Component& c, bool enabled) {
    c.object().notify_moved();
    c.on_enabled_changed(enabled);
    auto* b = as_behaviour(&c);
    if (!b || !b->awoken_ || !b->object().active()) return;
    if (enabled && !b->enable_called_) {
        b->enable_called_ = true;
        b->on_enable();
        if (!b->started_) pending_start_.push_back(b);
    } else if (!enabled && b->enable_called_) {
        b->enable_called_ = false;
        b->on_disable();
    }
}

void Scene::start_pending() {
    if (pending_start_.empty()) return;
    // start() may create behaviours, which are appended and started in this same pass, hence the
    // index.
    for (size_t i = 0; i < pending_start_.size(); ++i) {
        Behaviour* b = pending_start_[i];
        // Enabling, disabling and enabling again before the start queues a behaviour twice;
        // started_ makes the second entry harmless. One that is disabled now stays queued for a
        // later pass.
        if (!b || b->started_ || !b->active_and_enabled()) continue;
        b->started_ = true;
        b->start();
    }
    std::erase_if(pending_start_, [](Behaviour* b) { return !b || b->started_ || b->destroy_pending_; });
}

void Scene::fixed_step() {
    {
        profile::Scope timed(profile::kPhysicsStep);
        for (SceneService* s : service_order_) s->before_fixed_step(*this);
    }
    // Stays open to the end of the function, so the services' after_fixed_step is charged to this
    // slot too, except for scopes they open themselves.
    profile::Scope timed(profile::kFixedUpdate);
    start_pending();
    for_each_with_hook(Behaviour::kFixedUpdateHook, [](Behaviour& b) {
        profile::TypeScope by_type(typeid(b), profile::Hook::fixed_update);
        b.fixed_update();
    });
    for (SceneService* s : service_order_) s->after_fixed_step(*this);
}

void Scene::update() {
    // Runs before the services' before_update, so they see what start() has moved or created.
    start_pending();
    {
        profile::Scope timed(profile::kPhysicsSync);
        for (SceneService* s : service_order_) s->before_update(*this);
    }
    profile::Scope timed(profile::kUpdate);
    for_each_with_hook(Behaviour::kUpdateHook, [](Behaviour& b) {
        profile::TypeScope by_type(typeid(b), profile::Hook::update);
        b.update();
    });
}

void Scene::run_sequences() { sequences_.resume_due(); }

void Scene::late_update() {
    profile::Scope timed(profile::kLateUpdate);
    for_each_with_hook(Behaviour::kLateUpdateHook, [](Behaviour& b) {
        profile::TypeScope by_type(typeid(b), profile::Hook::late_update);
        b.late_update();
    });
}

void Scene::gui() {
    for_each_with_hook(Behaviour::kGuiHook, [](Behaviour& b) { b.on_gui(); });
}

// Runs no hook. A behaviour without on_gui still counts until its first on_gui() call drops it, so
// this may be true before the first gui() pass.
bool Scene::has_gui() {
    bool any = false;
    for_each_with_hook(Behaviour::kGuiHook, [&any](Behaviour&) { any = true; });
    return any;
}

void Scene::retire(Behaviour& b) {
    sequences_.stop_all(&b);
    // One that never woke gets neither on_disable nor on_destroy.
    if (!b.awoken_) return;
    if (b.enable_called_) {
        b.enable_called_ = false;
        b.on_disable();
    }
    b.on_destroy();
}

void Scene::end_frame() {
    // The services run first, so what they destroy here goes in this same frame.
    for (SceneService* s : service_order_) s->end_frame(*this);
    if (destroy_objects_.empty() && destroy_components_.empty()) return;
    // Grows once for a frame that removes something, not once for each object.
    ++removals_;
    // Destruction hooks may destroy more; keep going until nothing is left.
    std::vector<Object*> dead_objects;
    std::vector<Component*> dead_components;
    while (!destroy_objects_.empty() || !destroy_components_.empty()) {
        // The batch is moved out first because hooks push onto these queues while it is being
        // walked.
        auto objs = std::move(destroy_objects_);
        auto comps = std::move(destroy_components_);
        destroy_objects_.clear();
        destroy_components_.clear();
        for (Component* c : comps) {
            if (c->object().destroy_pending_) continue;  // goes with its object
            if (auto* b = as_behaviour(c)) retire(*b);
            c->on_detach();
            dead_components.push_back(c);
        }
        for (Object* root : objs) {
            for (Object* o : root->all_under()) {
                for (auto& c : o->components_) {
                    // Marks the components too, so that the clean-up of the behaviour lists below
                    // catches them.
                    c->destroy_pending_ = true;
                    if (auto* b = as_behaviour(c.get())) retire(*b);
                    c->on_detach();
                }
            }
            dead_objects.push_back(root);
        }
    }
    // The lists hold raw pointers and this test reads the behaviour, so they must be cleaned
    // before anything is freed.
    auto dying = [](Behaviour* b) { return !b || b->destroy_pending_; };
    std::erase_if(behaviours_, dying);
    for (auto& list : hooked_) std::erase_if(list, dying);
    std::erase_if(pending_awake_, dying);
    std::erase_if(pending_start_, dying);

    for (Component* c : dead_components) {
        Object& o = c->object();
        // Taken off the raw list first, since the next line frees the component.
        if (Behaviour* b = as_behaviour(c)) std::erase(o.behaviours_, b);
        std::erase_if(o.components_, [c](const std::unique_ptr<Component>& p) { return p.get() == c; });
        ++o.components_version_;
        o.notify_moved();
    }
    // Only the tops of dead trees are unlinked. Their descendants carry the same mark and are
    // freed with them below.
    for (Object* root : dead_objects) {
        if (Object* p = root->parent_)
            std::erase(p->children_, root);
        else
            remove_root(root);
        root->parent_ = nullptr;
    }
    // After the component loop, whose notify_moved may add entries, and before the objects are
    // freed, since the test reads them.
    std::erase_if(moved_, [](Object* o) { return o->destroy_pending_; });
    std::erase_if(objects_, [](const std::unique_ptr<Object>& o) { return o->destroy_pending_; });
}

// ---- registries -----------------------------------------------------------

namespace {
// A function-local static is built on first use, so templates can be added during static
// initialisation. std::less<> allows lookups by string_view without building a string.
std::map<std::string, Templates::Factory, std::less<>>& template_map() {
    static std::map<std::string, Templates::Factory, std::less<>> m;
    return m;
}
std::map<std::string, SceneRegistry::Builder, std::less<>>& scene_map() {
    static std::map<std::string, SceneRegistry::Builder, std::less<>> m;
    return m;
}
template <class M>
std::vector<std::string> keys(const M& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
}
}  // namespace

// Adding a name again replaces its factory.
void Templates::add(std::string name, Factory f) { template_map()[std::move(name)] = std::move(f); }
bool Templates::has(std::string_view name) { return template_map().count(name) > 0; }
// Map nodes do not move, so the pointer stays valid when more templates are added.
const Templates::Factory* Templates::find(std::string_view name) {
    auto it = template_map().find(name);
    return it == template_map().end() ? nullptr : &it->second;
}
std::vector<std::string> Templates::names() { return keys(template_map()); }

void SceneRegistry::add(std::string name, Builder b) { scene_map()[std::move(name)] = std::move(b); }
bool SceneRegistry::has(std::string_view name) { return scene_map().count(name) > 0; }
const SceneRegistry::Builder* SceneRegistry::find(std::string_view name) {
    auto it = scene_map().find(name);
    return it == scene_map().end() ? nullptr : &it->second;
}
// Sorted by name, as the map keeps its keys in order.
std::vector<std::string> SceneRegistry::names() { return keys(scene_map()); }

}  // namespace kel
