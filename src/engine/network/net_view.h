#pragma once
// A network view names an object on every peer (owner + number) so remote calls,
// creation, deletion and movement can find it. Scene objects that talk over the
// network carry a view with a fixed scene identifier chosen by the content; give
// each scene's views numbers of their own, so a call meant for the next scene
// waits for it rather than reaching the current one.
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/remote.h"
#include "engine/core/scene.h"
#include "engine/network/wire.h"

namespace kel {

class NetSession;

class NetView : public Component {
public:
    explicit NetView(NetViewId id = {}, int group = 0) : id_(id), group_(group) {}

    NetViewId id() const { return id_; }
    int group() const { return group_; }
    // The player that owns the view; scene views belong to the host.
    int owner() const { return id_.is_scene() ? 0 : id_.owner; }
    bool network_created() const { return created_; }
    // Whether this peer owns it (and so simulates and sends it). A network-created
    // object stays its creator's after the connection is gone.
    bool is_mine() const;
    NetSession* session() const;

    // A remote call through this view: arguments are int, float, text, Vec3 or
    // NetViewId. False when it cannot be sent (no session, bad name or argument).
    template <class... A>
    bool rpc(std::string_view method, net::Target target, A&&... args) {
        return send(method, target, 0, {RemoteArg(std::forward<A>(args))...});
    }
    template <class... A>
    bool rpc_to(int player, std::string_view method, A&&... args) {
        return send(method, net::Target::one, player, {RemoteArg(std::forward<A>(args))...});
    }
    bool send(std::string_view method, net::Target target, int to, std::vector<RemoteArg> args);

protected:
    void on_attach() override;
    void on_detach() override;

private:
    friend class NetSession;
    void assign(NetViewId id, int group);  // re-registers under the new identifier
    NetViewId id_;
    int group_ = 0;
    bool created_ = false;
    bool mine_ = false;  // network-created here
    bool registered_ = false;
};

// The views of one scene by identifier, and the session serving the scene.
class NetViews : public SceneService {
public:
    explicit NetViews(Scene&) {}
    NetView* find(NetViewId id) const;
    std::vector<NetView*> all() const;
    NetSession* session = nullptr;

private:
    friend class NetView;
    static uint64_t key(NetViewId id) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(id.owner + 1)) << 32) | static_cast<uint32_t>(id.number);
    }
    std::unordered_map<uint64_t, NetView*> views_;
};

}  // namespace kel
