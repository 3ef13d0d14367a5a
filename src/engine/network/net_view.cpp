/*
 * Keeps a scene's table of views in step with the views themselves and sends remote calls through
 * the session kept in that table. Attaching enters a view under its identifier, detaching takes it
 * out, and assign does both around a change of identifier. A view that is not attached has no
 * session, so its calls are refused with a warning.
 */
#include "engine/network/net_view.h"

#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/network/net_session.h"

namespace kel {

NetSession* NetView::session() const {
    if (!attached()) return nullptr;
    auto* views = scene().find_service<NetViews>();
    return views ? views->session : nullptr;
}

bool NetView::is_mine() const {
    if (created_) return mine_;
    NetSession* s = session();
    return s && s->my_id() >= 0 && s->my_id() == owner();
}

bool NetView::send(std::string_view method, net::Target target, int to, std::vector<RemoteArg> args) {
    NetSession* s = session();
    if (!s) {
        log::warn("remote call '" + log::one_line(method) + "' from '" + object().name + "' not sent: no network session");
        return false;
    }
    return s->call(id_, method, target, std::move(args), to);
}

void NetView::on_attach() {
    if (!id_.valid()) return;
    auto& views = scene().service<NetViews>();
    auto [it, fresh] = views.views_.emplace(NetViews::key(id_), this);
    if (!fresh) {
        log::error("network view " + std::to_string(id_.owner) + ":" + std::to_string(id_.number) + " on '" +
                   object().name + "' already used by '" + it->second->object().name + "'");
        return;
    }
    registered_ = true;
}

void NetView::on_detach() {
    // A view refused as a duplicate was never entered, so it must not erase the entry of the view
    // holding that identifier.
    if (!registered_) return;
    registered_ = false;
    if (auto* views = scene().find_service<NetViews>()) views->views_.erase(NetViews::key(id_));
}

void NetView::assign(NetViewId id, int group) {
    // Leaves first, because on_detach erases by the identifier that is about to change.
    on_detach();
    id_ = id;
    group_ = group;
    on_attach();
}

NetView* NetViews::find(NetViewId id) const {
    auto it = views_.find(key(id));
    if (it == views_.end()) return nullptr;
    NetView* v = it->second;
    // An object awaiting destruction keeps its entry but is no longer found.
    return v->object().destroy_pending() ? nullptr : v;
}

std::vector<NetView*> NetViews::all() const {
    std::vector<NetView*> out;
    out.reserve(views_.size());
    for (auto& [k, v] : views_) out.push_back(v);
    return out;
}

}  // namespace kel
