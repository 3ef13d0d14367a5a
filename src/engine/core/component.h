#pragma once
// Components live on objects. Behaviours are components with lifecycle hooks.
#include <cstdint>
#include <string>
#include <type_traits>

#include "engine/core/handle.h"
#include "engine/core/master_event.h"
#include "engine/core/methods.h"
#include "engine/core/remote.h"
#include "engine/core/sequence.h"

namespace kel {

class Object;
class Scene;
class Collider;
struct Collision;

// Marks for the component kinds that are looked up often: a lookup skips the
// components that cannot match without a dynamic_cast.
enum ComponentKind : uint8_t {
    kBehaviourKind = 1,
    kRendererKind = 2,
    kColliderKind = 4,
    kRigidBodyKind = 8,
    kLightKind = 16,
    kAudioSourceKind = 32,
    kMeshFilterKind = 64,
};

class Component : public Tracked {
public:
    // A marked class sets kKind to its mark and KindRoot to itself; classes
    // below it inherit both.
    static constexpr uint8_t kKind = 0;
    using KindRoot = Component;

    virtual ~Component() = default;
    Object& object() const { return *object_; }
    Scene& scene() const;
    bool enabled() const { return enabled_; }
    void set_enabled(bool on);
    // Enabled and on an object that is active in the hierarchy.
    bool active_and_enabled() const { return enabled_ && object_active_ && !destroy_pending_; }
    void destroy();  // this component alone, at the end of the frame
    bool is_kind(uint8_t k) const { return (kinds_ & k) != 0; }

protected:
    friend class Object;
    friend class Scene;
    bool attached() const { return object_ != nullptr; }
    virtual void on_attach() {}                  // just added to its object
    virtual void on_detach() {}                  // about to be deleted
    virtual void on_active_changed(bool) {}      // object's activity in the hierarchy changed
    virtual void on_enabled_changed(bool) {}
    void mark_kind(uint8_t k) { kinds_ |= k; }

private:
    Object* object_ = nullptr;
    uint8_t kinds_ = 0;
    // A copy of the object's flag in the hierarchy, kept by the object: the frame hooks
    // read it for every behaviour, and the object itself is rarely in cache.
    bool object_active_ = false;
    bool enabled_ = true;
    bool destroy_pending_ = false;
};

class Behaviour : public Component {
public:
    static constexpr uint8_t kKind = kBehaviourKind;
    using KindRoot = Behaviour;
    Behaviour() { mark_kind(kKind); }

    // Operations callable by name; see methods.h and KEL_METHODS.
    virtual const MethodTable* methods() const { return nullptr; }

    // Lifecycle, called by the scene. The frame hooks' own versions do nothing but
    // tell the scene so, which then stops calling them for this behaviour.
    virtual void awake() {}
    virtual void start() {}
    virtual void update();
    virtual void fixed_update();
    virtual void late_update();
    virtual void on_gui();
    virtual void on_enable() {}
    virtual void on_disable() {}
    virtual void on_destroy() {}

    // Physics events (the physics layer delivers them).
    virtual void on_trigger_enter(Collider&) {}
    virtual void on_trigger_exit(Collider&) {}
    virtual void on_collision_enter(const Collision&) {}
    virtual void on_collision_stay(const Collision&) {}
    virtual void on_collision_exit(const Collision&) {}

    // Renderer visibility (the renderer delivers them to its object's behaviours).
    virtual void on_became_visible() {}
    virtual void on_became_invisible() {}

    // Connection events (the network session delivers them to the behaviours of
    // the scene it serves). Host side: server initialised, a player connected or
    // disconnected; client side: connected, failed to connect, disconnected.
    virtual void on_server_initialized() {}
    virtual void on_player_connected(const NetPlayer&) {}
    virtual void on_player_disconnected(const NetPlayer&) {}
    virtual void on_connected_to_server() {}
    virtual void on_failed_to_connect(NetError) {}
    virtual void on_disconnected_from_server() {}
    // The master server's answers (the master-server client delivers them).
    virtual void on_master_server_event(MasterServerEvent) {}

    // Timed sequences owned by this behaviour. Starting runs the first step at once.
    // On an object inactive in the hierarchy nothing starts (logged).
    uint64_t start_sequence(std::string name, Sequence seq);
    void stop_sequence(const std::string& name);
    void stop_sequence(uint64_t id);
    void stop_all_sequences();
    bool sequence_running(const std::string& name) const;

    bool awoken() const { return awoken_; }
    bool started() const { return started_; }
    // Its type has its own visibility hooks (set when added to an object): a run that
    // draws nothing culls only the renderers whose objects have such a behaviour.
    bool watches_visibility() const { return watches_visibility_; }

    // The frame hooks, as bits: a behaviour starts with all of them.
    enum FrameHook : uint8_t { kFixedUpdateHook, kUpdateHook, kLateUpdateHook, kGuiHook, kHookCount };

private:
    friend class Scene;
    friend class Object;
    void skip_hook(FrameHook h);
    uint8_t hooks_ = (1u << kHookCount) - 1;
    bool watches_visibility_ = false;
    bool awoken_ = false;
    bool started_ = false;
    bool enable_called_ = false;  // on_enable delivered and on_disable not yet
};

// Whether T, or a class between it and Behaviour, declares either visibility hook.
template <class T>
constexpr bool declares_visibility_hooks() {
    using Plain = void (Behaviour::*)();
    return !std::is_same_v<decltype(&T::on_became_visible), Plain> ||
           !std::is_same_v<decltype(&T::on_became_invisible), Plain>;
}

// The component as a behaviour, or null.
inline Behaviour* as_behaviour(Component* c) {
    return c && c->is_kind(kBehaviourKind) ? static_cast<Behaviour*>(c) : nullptr;
}

}  // namespace kel
