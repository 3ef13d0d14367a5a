/*
 * Runs one networked game over ENet, either as the server, which is player 0, or as a client whose
 * only peer sits in slot 0. poll() drives a frame: it runs the calls this player made to itself,
 * reads ENet's events, retries messages that wait for a view, tells the behaviours what happened
 * and flushes. Received bytes pass through receive() and handle() to one handler per kind. The
 * server relays what it accepts to the other clients and keeps creations and buffered calls to
 * replay to later joiners. Every ending goes through teardown(), which leaves posted events in
 * place so they are still heard.
 */
#include "engine/network/net_session.h"

#include <enet/enet.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/core/scene.h"
#include "engine/network/net_sync.h"
#include "engine/network/net_view.h"
#include "engine/platform/event_stream.h"

namespace kel {

namespace {

constexpr int kChannels = 2;  // 0 reliable and ordered, 1 unreliable movement
constexpr int kSparePeers = 2;  // room to tell a refused player why

// ENet is set up once per process, however many sessions are made.
void init_enet() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (enet_initialize() != 0) log::error("network: ENet failed to initialise");
        std::atexit(enet_deinitialize);
    });
}

std::string address_text(const ENetAddress& a) {
    char buf[64] = {};
    if (enet_address_get_host_ip(&a, buf, sizeof buf) != 0) return "?";
    return buf;
}

std::string view_text(NetViewId v) { return std::to_string(v.owner) + ":" + std::to_string(v.number); }

const char* refusal_text(NetError e) {
    switch (e) {
        case NetError::server_full: return "The server is full";
        case NetError::joins_closed: return "The server takes no more players";
        case NetError::protocol_mismatch: return "Another version of the game";
        default: return "Refused";
    }
}

// Checks an argument before call() sends it: numbers must be finite, and texts and view ids must
// pass the net:: rules. Kinds without a case of their own pass as they are.
bool valid_arg(const RemoteArg& a) {
    switch (kind_of(a)) {
        case RemoteKind::none: return false;
        case RemoteKind::real: return std::isfinite(std::get<float>(a));
        case RemoteKind::text: return net::valid_text(std::get<std::string>(a), net::kMaxText);
        case RemoteKind::vec3: {
            Vec3 v = std::get<Vec3>(a);
            return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
        }
        case RemoteKind::view: return net::valid_view(std::get<NetViewId>(a));
        default: return true;
    }
}

}  // namespace

const char* drop_name(NetDrop d) {
    switch (d) {
        case NetDrop::malformed: return "malformed";
        case NetDrop::unknown_call: return "unknown_call";
        case NetDrop::wrong_args: return "wrong_args";
        case NetDrop::not_allowed: return "not_allowed";
        case NetDrop::no_view: return "no_view";
        case NetDrop::bad_template: return "bad_template";
        case NetDrop::flood: return "flood";
        case NetDrop::count: break;
    }
    return "?";
}

NetSession::NetSession() { init_enet(); }

NetSession::~NetSession() {
    // Teardown tells the other side nothing; call disconnect() first for that. Detaching
    // afterwards clears the scene's pointer to this session, which of() would otherwise go on
    // returning.
    teardown();
    attach_scene(nullptr);
}

NetSession* NetSession::of(const Scene& s) {
    auto* views = s.find_service<NetViews>();
    return views ? views->session : nullptr;
}

// ---- connections -------------------------------------------------------------

bool NetSession::start_server(int limit, uint16_t port, bool nat_punch) {
    if (role_ != NetRole::none) {
        log::warn("network: already " + std::string(is_server() ? "hosting" : "a client") + "; server not started");
        return false;
    }
    if (nat_punch) log::info("network: NAT punch-through is not used on a local network; ignored");
    ENetAddress a{};
    a.host = ENET_HOST_ANY;
    a.port = port;
    // One peer fewer than there are players, since the host is player 0 without a connection. The
    // spare ones let a refused player connect long enough to hear the reason.
    host_ = enet_host_create(&a, net::kMaxPlayers - 1 + kSparePeers, kChannels, 0, 0);
    if (!host_) {
        log::error("network: cannot start a server on port " + std::to_string(port));
        last_error_ = NetError::create_failed;
        return false;
    }
    // Both caps bound how much memory a peer can make ENet hold for it.
    host_->maximumPacketSize = net::kMaxPacket;
    host_->maximumWaitingData = kMaxWaitingData;
    host_->duplicatePeers = host_->peerCount;  // every test player comes from one address
    ENetAddress bound{};
    // With port 0 the system picks a free port, so the real one is asked of the socket.
    port_ = enet_socket_get_address(host_->socket, &bound) == 0 ? bound.port : port;
    role_ = NetRole::server;
    my_id_ = 0;
    set_connection_limit(limit);
    log::info("network: server on port " + std::to_string(port_) + " for " + std::to_string(limit_) + " players");
    // Only queued here; behaviours hear it at the next poll().
    post({EventKind::server_initialized, {0, "127.0.0.1", port_}});
    return true;
}

// The limit counts the host, so 4 leaves room for three clients. 0 closes the game to newcomers,
// and lowering the limit removes nobody who is already in.
void NetSession::set_connection_limit(int limit) { limit_ = std::clamp(limit, 0, net::kMaxPlayers); }

// True means only that the attempt has begun. Success comes later as a connected event, once the
// server's welcome has given a number, and failure as a failed event.
bool NetSession::connect(const std::string& address, uint16_t port) {
    if (role_ != NetRole::none) {
        log::warn("network: already " + std::string(is_server() ? "hosting" : "a client") + "; not connecting to " +
                  log::one_line(address));
        post({EventKind::failed, {}, NetError::already_connected});
        return false;
    }
    ENetAddress a{};
    // Resolving a host name can block the calling thread.
    if (address.size() > 255 || enet_address_set_host(&a, address.c_str()) != 0) {
        log::warn("network: cannot resolve '" + log::one_line(address.substr(0, 255)) + "'");
        post({EventKind::failed, {}, NetError::bad_address});
        return false;
    }
    a.port = port;
    // No address, as nobody connects to a client, and a single peer for the server.
    host_ = enet_host_create(nullptr, 1, kChannels, 0, 0);
    if (!host_) {
        post({EventKind::failed, {}, NetError::create_failed});
        return false;
    }
    host_->maximumPacketSize = net::kMaxPacket;
    host_->maximumWaitingData = kMaxWaitingData;
    // kProtocol travels as the connect data, which on_connect() on the server compares with its
    // own.
    server_peer_ = enet_host_connect(host_, &a, kChannels, net::kProtocol);
    if (!server_peer_) {
        enet_host_destroy(host_);
        host_ = nullptr;
        post({EventKind::failed, {}, NetError::create_failed});
        return false;
    }
    // Gives up on a silent server within 3 to 6 seconds; ENet's own default allows up to 30.
    enet_peer_timeout(server_peer_, 32, 3000, 6000);
    role_ = NetRole::client;
    my_id_ = -1;
    // A refusal left from an earlier attempt would otherwise be reported as the reason this one
    // failed.
    refused_ = NetError::none;
    // Slot 0 stands for the server, so id_of() gives 0 for its packets and send_to_host() finds
    // its peer.
    slots_[0] = {server_peer_, {0, address_text(a), port}};
    return true;
}

void NetSession::disconnect() {
    if (role_ == NetRole::none) return;
    // Read before teardown() resets the role and number. Giving up an attempt that never got
    // through posts no event.
    bool was_up = connected();
    if (was_up) events::emit_kind("net", "left", {{"player", my_id_}});
    if (host_) {
        // ENet raises no disconnect event on this side for disconnect_now, which is why the event
        // is posted below.
        for (int i = 0; i < net::kMaxPlayers; ++i)
            if (slots_[i].peer) enet_peer_disconnect_now(slots_[i].peer, 0);
        for (size_t i = 0; i < host_->peerCount; ++i)  // refused ones still waiting for their notice
            if (host_->peers[i].state != ENET_PEER_STATE_DISCONNECTED) enet_peer_disconnect_now(&host_->peers[i], 0);
        enet_host_flush(host_);
    }
    teardown();
    if (was_up) post({EventKind::disconnected, {}});
}

void NetSession::close_connection(int player, bool send_notice) {
    // A client has only one connection, so whatever player is named, it leaves the game.
    if (is_client()) {
        disconnect();
        return;
    }
    if (!is_server() || player <= 0 || player >= net::kMaxPlayers || !slots_[player].peer) return;
    if (send_notice) {
        enet_peer_disconnect_later(slots_[player].peer, 0);  // the event follows once it is acknowledged
        return;
    }
    // A reset is silent on both sides: ENet raises no event here, so player_left() is called
    // directly, and the other end finds out by its own time-out.
    enet_peer_reset(slots_[player].peer);
    player_left(player);
}

void NetSession::teardown() {
    // Destroying the host frees its peers, so server_peer_ and the slots must be emptied along
    // with it.
    if (host_) enet_host_destroy(host_);
    host_ = nullptr;
    server_peer_ = nullptr;
    for (Slot& s : slots_) s = {};
    role_ = NetRole::none;
    my_id_ = -1;
    port_ = 0;
    buffered_.clear();
    pending_.clear();
    local_.clear();
}

// Lists the other ends of this machine's own connections: the clients on a server, and only the
// server on a client.
std::vector<NetPlayer> NetSession::connections() const {
    std::vector<NetPlayer> out;
    if (is_client()) {
        if (connected()) out.push_back(slots_[0].info);
        return out;
    }
    for (int i = 1; i < net::kMaxPlayers; ++i)
        if (slots_[i].peer) out.push_back(slots_[i].info);
    return out;
}

std::optional<NetPlayer> NetSession::player(int id) const {
    if (id < 0 || id >= net::kMaxPlayers) return std::nullopt;
    // The host has no slot of its own, so its entry is made up here.
    if (is_server() && id == 0) return NetPlayer{0, "127.0.0.1", port_};
    if (!slots_[id].peer) return std::nullopt;
    return slots_[id].info;
}

int NetSession::client_count() const {
    int n = 0;
    for (int i = 1; i < net::kMaxPlayers; ++i) n += slots_[i].peer != nullptr;
    return n;
}

// Gives the lowest free number from 1, so numbers are reused: when player 1 leaves, the next to
// join becomes player 1.
int NetSession::free_slot() const {
    for (int i = 1; i < net::kMaxPlayers; ++i)
        if (!slots_[i].peer) return i;
    return -1;
}

// Estimates how old a message from `owner` is on arrival. ENet keeps the round trip in
// milliseconds, so dividing by 2000 gives half of it in seconds: 80 ms makes 0.04 s, and a leg
// counts for 0.2 s at most. Between two clients a message crosses the host, so a client doubles
// its own leg to 0.08 s, as it does not know the other one.
double NetSession::one_way_seconds(int owner) const {
    auto leg = [](const ENetPeer* p) { return p ? std::min(0.2, p->roundTripTime / 2000.0) : 0.0; };
    if (is_server()) return owner > 0 && owner < net::kMaxPlayers ? leg(slots_[owner].peer) : 0.0;
    if (!server_peer_ || owner == my_id_) return 0.0;
    return owner == 0 ? leg(server_peer_) : 2 * leg(server_peer_);
}

// Gives -1 for a peer without a slot, such as a refused one. The peer must not be null, since an
// empty slot would match it.
int NetSession::id_of(ENetPeer* peer) const {
    for (int i = 0; i < net::kMaxPlayers; ++i)
        if (slots_[i].peer == peer) return i;
    return -1;
}

// ---- the frame's work ----------------------------------------------------------

void NetSession::poll() {
    // Taken out first, so a method that calls itself remotely runs again next frame instead of
    // looping here.
    std::vector<net::Call> mine;
    mine.swap(local_);
    for (net::Call& c : mine) handle_call(my_id_, std::move(c));
    service();
    // After service(), so a view created by this frame's messages can release what waited for it.
    retry_pending();
    deliver_events();
    if (host_) {
        // Sends what this frame queued now instead of at the next poll(). ENet leaves resetting
        // its 32-bit totals to the user, so they are added to the statistics and zeroed before
        // they can wrap.
        enet_host_flush(host_);
        stats_.udp_bytes_sent += host_->totalSentData;
        stats_.udp_bytes_received += host_->totalReceivedData;
        host_->totalSentData = host_->totalReceivedData = 0;
    }
}

void NetSession::service() {
    std::fill(std::begin(taken_this_frame_), std::end(taken_this_frame_), 0);
    ENetEvent ev;
    // Bounded: a flood cannot hold the frame.
    for (int n = 0; host_ && n < 1024 && enet_host_service(host_, &ev, 0) > 0; ++n) {
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT: on_connect(ev.peer, ev.data); break;
            case ENET_EVENT_TYPE_DISCONNECT: on_disconnect(ev.peer, ev.data); break;
            case ENET_EVENT_TYPE_RECEIVE: {
                // A refused peer gives -1; its packets are counted and then thrown away.
                int from = id_of(ev.peer);
                ++stats_.packets_received;
                stats_.bytes_received += ev.packet->dataLength;
                // Clients only: the host's replay to a late joiner comes in one burst.
                if (from > 0 && is_server() && ++taken_this_frame_[from] > kMaxPerPeerFrame)
                    drop(NetDrop::flood, from, std::to_string(ev.packet->dataLength) + " bytes");
                else if (from >= 0)
                    receive(from, {ev.packet->data, ev.packet->dataLength});
                // A received packet belongs to the caller, and receive() only looks into it, so it
                // is freed after handling.
                enet_packet_destroy(ev.packet);
                break;
            }
            default: break;
        }
        // Delivered after each ENet event, so a join is heard before that player's first call is
        // handled. A behaviour may disconnect from here, which is why the loop tests host_ on
        // every turn.
        deliver_events();
    }
}

void NetSession::on_connect(ENetPeer* peer, uint32_t data) {
    if (is_client()) return;  // numbered by the welcome, not by the transport
    if (!is_server()) return;
    NetError refuse = NetError::none;
    if (data != net::kProtocol) refuse = NetError::protocol_mismatch;
    else if (limit_ == 0) refuse = NetError::joins_closed;
    else if (1 + client_count() >= limit_ || free_slot() < 0) refuse = NetError::server_full;
    std::string where = address_text(peer->address) + ":" + std::to_string(peer->address.port);
    if (refuse != NetError::none) {
        log::warn("network: refused a player from " + where + ": " + refusal_text(refuse) + " (" +
                  net_error_name(refuse) + ")");
        // The reason goes out twice, as a message with its text and as the disconnect code. The
        // later disconnect lets the queued message leave first. No slot is filled, so this peer
        // never counts as a player.
        net::encode(net::Refuse{refuse, refusal_text(refuse)}, scratch_);
        ENetPacket* p = enet_packet_create(scratch_.data(), scratch_.size(), ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(peer, 0, p) != 0) enet_packet_destroy(p);
        enet_peer_disconnect_later(peer, static_cast<uint32_t>(refuse));
        return;
    }
    int id = free_slot();
    // The slot comes first because send_to() skips players without a peer.
    slots_[id] = {peer, {id, address_text(peer->address), peer->address.port}};
    enet_peer_timeout(peer, 32, 3000, 6000);
    // The welcome must be the first message, as a client ignores the others until it has its
    // number. The replay follows on the same ordered channel, so it cannot overtake it.
    send_to(id, net::encode(net::Welcome{static_cast<uint8_t>(id)}), true);
    replay_to(id);
    log::info("network: player " + std::to_string(id) + " connected from " + where);
    events::emit_kind("net", "connected", {{"player", id}, {"from", where}});
    post({EventKind::player_connected, slots_[id].info});
}

void NetSession::on_disconnect(ENetPeer* peer, uint32_t data) {
    if (is_client()) {
        bool was_up = connected();
        // The server's refusal message is the best reason, then a disconnect code within the range
        // of NetError, and a time-out when there is neither.
        NetError why = refused_ != NetError::none ? refused_ : NetError::timed_out;
        if (refused_ == NetError::none && data > 0 && data <= static_cast<uint32_t>(NetError::create_failed))
            why = static_cast<NetError>(data);
        teardown();
        if (was_up) {
            log::info("network: disconnected from the server");
            events::emit_kind("net", "left", {{"player", 0}});
            post({EventKind::disconnected, {}});
        } else {
            last_error_ = why;
            log::warn(std::string("network: could not connect: ") + net_error_name(why));
            post({EventKind::failed, {}, why});
        }
        return;
    }
    int id = id_of(peer);
    if (id > 0) player_left(id);  // refused peers were never players
}

void NetSession::player_left(int id) {
    // Copied because the next line clears the slot. Clearing it before the rest also keeps the
    // deletions below from being sent to the player who left.
    NetPlayer who = slots_[id].info;
    slots_[id] = {};
    log::info("network: player " + std::to_string(id) + " left (" + who.address + ":" + std::to_string(who.port) + ")");
    events::emit_kind("net", "left", {{"player", id}});
    // Queued, so by the time behaviours hear it the player's objects have already been taken out
    // of the view lookup.
    post({EventKind::player_disconnected, who});
    remove_rpcs(id);
    destroy_player_objects(id);
}

void NetSession::post(Event e) { events_.push_back(std::move(e)); }

void NetSession::deliver_events() {
    if (events_.empty()) return;
    if (!scene_) {  // kept for the next scene, a few only
        if (events_.size() > 32) events_.erase(events_.begin(), events_.end() - 32);
        return;
    }
    std::vector<Event> now;
    // Swapped out first, so an event posted by a handler waits for the next delivery instead of
    // growing the list being walked.
    now.swap(events_);
    // Awake is enough: an event in a scene's first frame comes before its starts.
    std::vector<Behaviour*> hear;
    // Listeners are gathered before any handler runs, since a handler may create or destroy
    // objects. A behaviour added by one does not hear this batch.
    scene_->for_each_active([&](Object* o) {
        for (const auto& c : o->components())
            if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && b->awoken() && b->active_and_enabled())
                hear.push_back(b);
    });
    for (const Event& e : now) {
        for (Behaviour* bp : hear) {
            Behaviour& b = *bp;
            switch (e.kind) {
                case EventKind::server_initialized: b.on_server_initialized(); break;
                case EventKind::player_connected: b.on_player_connected(e.player); break;
                case EventKind::player_disconnected: b.on_player_disconnected(e.player); break;
                case EventKind::connected: b.on_connected_to_server(); break;
                case EventKind::failed: b.on_failed_to_connect(e.error); break;
                case EventKind::disconnected: b.on_disconnected_from_server(); break;
            }
        }
    }
}

void NetSession::attach_scene(Scene* s) {
    // The old scene's pointer is cleared only if it is still ours, as another session may have
    // been attached there since. Waiting messages and stored calls are kept, so they carry over to
    // the next scene.
    if (scene_)
        if (auto* views = scene_->find_service<NetViews>(); views && views->session == this) views->session = nullptr;
    scene_ = s;
    if (scene_) scene_->service<NetViews>().session = this;
}

NetView* NetSession::find_view(NetViewId id) const {
    if (!scene_) return nullptr;
    auto* views = scene_->find_service<NetViews>();
    return views ? views->find(id) : nullptr;
}

// ---- sending -------------------------------------------------------------------

void NetSession::send_to(int player, const std::vector<uint8_t>& bytes, bool reliable) {
    // An empty slot is skipped without a word, which lets send_to_clients() simply try each
    // number.
    if (player < 0 || player >= net::kMaxPlayers || !slots_[player].peer) return;
    ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    // Movement has its own channel, so a reliable packet being sent again does not hold it up.
    // ENet takes over the packet only on success; after a failure it is still ours to free.
    if (enet_peer_send(slots_[player].peer, reliable ? 0 : 1, p) != 0) {
        enet_packet_destroy(p);
        return;
    }
    ++stats_.packets_sent;
    stats_.bytes_sent += bytes.size();
}

// Relays pass the sender as `except`, since it has already done on its own side what it sent.
void NetSession::send_to_clients(const std::vector<uint8_t>& bytes, bool reliable, int except) {
    for (int i = 1; i < net::kMaxPlayers; ++i)
        if (i != except) send_to(i, bytes, reliable);
}

void NetSession::send_to_host(const std::vector<uint8_t>& bytes, bool reliable) { send_to(0, bytes, reliable); }

void NetSession::store(int owner, net::MsgType type, NetViewId view, const std::vector<uint8_t>& bytes) {
    // When the store is full the new entry is given up and the older ones stay. The message itself
    // is still sent to those already connected.
    if (buffered_.size() >= kMaxBuffered) {
        log::warn("network: buffered calls full (" + std::to_string(kMaxBuffered) + "); not kept for later joiners");
        return;
    }
    buffered_.push_back({owner, type, view, bytes});
}

void NetSession::replay_to(int player) {
    // In the order stored, so an object's creation comes before the calls made on it.
    for (const Buffered& b : buffered_) send_to(player, b.bytes, true);
}

// Checks a call, sends it on its way and queues this player's own copy. A client sends only to the
// host, which relays it; the host sends to the clients directly. True means the call was accepted
// here, not that it ran anywhere.
bool NetSession::call(NetViewId view, std::string_view method, net::Target target, std::vector<RemoteArg> args,
                      int to) {
    auto refuse = [&](const std::string& why) {
        log::warn("remote call '" + log::one_line(method.substr(0, net::kMaxName + 8)) + "' not sent: " + why);
        return false;
    };
    if (!connected()) return refuse("not connected");
    if (!net::valid_name(method)) return refuse("not a method name");
    if (!net::valid_view(view)) return refuse("no such view " + view_text(view));
    if (args.size() > net::kMaxArgs) return refuse("more than " + std::to_string(net::kMaxArgs) + " arguments");
    for (const RemoteArg& a : args)
        if (!valid_arg(a)) return refuse(std::string("a ") + kind_name(kind_of(a)) + " argument it cannot carry");
    if (target == net::Target::one && (to < 0 || to >= net::kMaxPlayers)) return refuse("no such player");

    net::Call c{static_cast<uint8_t>(my_id_), target, static_cast<uint8_t>(target == net::Target::one ? to : 0),
                view, std::string(method), std::move(args)};
    std::vector<uint8_t> bytes = net::encode(c);
    bool to_self = target == net::Target::all || target == net::Target::all_buffered ||
                   (target == net::Target::one && to == my_id_);
    if (is_server()) {
        switch (target) {
            case net::Target::server: break;  // the host's own behaviours call directly
            case net::Target::one:
                if (to != 0) send_to(to, bytes, true);
                break;
            default: send_to_clients(bytes, true); break;
        }
        // Only the host keeps calls for later joiners; a client's buffered call is stored when it
        // gets there.
        if (net::buffered(target)) store(0, net::MsgType::call, view, bytes);
    } else if (!(target == net::Target::one && to == my_id_)) {
        send_to_host(bytes, true);
    }
    // The own copy runs at the next poll(), not inside this call, so the caller finishes first.
    if (to_self) local_.push_back(std::move(c));
    return true;
}

Object* NetSession::instantiate(std::string_view template_name, Vec3 position, Quat rotation, int group) {
    if (!connected() || !scene_) {
        log::warn("network: cannot create '" + log::one_line(template_name.substr(0, 64)) + "': " +
                  (scene_ ? "not connected" : "no scene"));
        return nullptr;
    }
    if (!net::valid_name(template_name) || !Templates::has(template_name)) {
        log::error("network: no template named '" + log::one_line(template_name.substr(0, 64)) + "'");
        return nullptr;
    }
    if (group < 0 || group > net::kMaxGroup || next_view_ > net::kMaxViewNumber) return nullptr;
    // The id joins the player's number to its own counter, so two players can create objects at
    // the same moment without agreeing on ids. A number is used up even if the creation then
    // fails.
    net::Create c{static_cast<uint8_t>(my_id_), NetViewId{my_id_, next_view_++}, std::string(template_name),
                  static_cast<uint8_t>(group), position, glm::normalize(rotation)};
    // Made here first: if that fails, the others are told nothing.
    Object* o = create_object(c, true);
    if (!o) return nullptr;
    std::vector<uint8_t> bytes = net::encode(c);
    if (is_server()) {
        send_to_clients(bytes, true);
        store(0, net::MsgType::create, c.view, bytes);
    } else {
        send_to_host(bytes, true);
    }
    return o;
}

bool NetSession::destroy(Object& o) {
    NetView* v = o.get<NetView>();
    // Only objects made by instantiate() on some machine can go this way, not those that came with
    // the scene.
    if (!v || !v->network_created()) {
        log::warn("network: '" + o.name + "' was not created over the network; not deleted");
        return false;
    }
    // The host may delete the objects of others; a client only its own.
    if (!connected() || (!is_server() && v->owner() != my_id_)) {
        log::warn("network: '" + o.name + "' belongs to player " + std::to_string(v->owner()) + "; not deleted");
        return false;
    }
    std::vector<uint8_t> bytes = net::encode(net::Destroy{static_cast<uint8_t>(my_id_), v->id()});
    if (is_server()) send_to_clients(bytes, true);
    else send_to_host(bytes, true);
    destroy_view(*v);
    return true;
}

void NetSession::destroy_view(NetView& v) {
    NetViewId id = v.id();
    // Later joiners must not be given an object that is already gone.
    std::erase_if(buffered_, [&](const Buffered& b) { return b.type == net::MsgType::create && b.view == id; });
    v.on_detach();  // gone from lookups at once; the object goes at the end of the frame
    v.object().destroy();
}

void NetSession::remove_rpcs(int player) {
    // Drops the player's stored calls on whatever view, but keeps its creations.
    std::erase_if(buffered_, [&](const Buffered& b) { return b.owner == player && b.type == net::MsgType::call; });
}

void NetSession::destroy_player_objects(int player) {
    if (!scene_) return;
    auto* views = scene_->find_service<NetViews>();
    if (!views) return;
    for (NetView* v : views->all()) {
        if (!v->network_created() || v->id().owner != player) continue;
        // Sent with sender 0, because a client accepts a deletion only from the host or from the
        // view's owner, and the owner has left.
        if (is_server()) send_to_clients(net::encode(net::Destroy{0, v->id()}), true);
        destroy_view(*v);
    }
    // Takes out the rest that was stored for this player, so the next one given this number does
    // not inherit it.
    std::erase_if(buffered_, [&](const Buffered& b) { return b.owner == player; });
}

void NetSession::send_state(const net::State& s) {
    // Movement is sent by the owner of a view alone; receivers drop the rest.
    if (!connected() || s.view.owner != my_id_) return;
    net::State m = s;
    m.sender = static_cast<uint8_t>(my_id_);
    // scratch_ is reused for states and refusals, so its bytes count only until the next encode
    // into it.
    net::encode(m, scratch_);
    if (is_server()) send_to_clients(scratch_, false);
    else send_to_host(scratch_, false);
}

// ---- receiving -----------------------------------------------------------------

void NetSession::drop(NetDrop why, int from, std::string_view detail) {
    // The reason indexes both the counters and the log limiters, so NetDrop::count is not a valid
    // one.
    int k = static_cast<int>(why);
    ++stats_.dropped[k];
    // At most a line (and an event) a second per kind; the ones between are counted.
    if (!drop_log_[k].warn([&] {
            // The detail may hold names sent by another machine, so it is cut to 96 bytes and put
            // on one line.
            return "network: dropped a " + std::string(drop_name(why)) + " message from player " +
                   std::to_string(from) + ": " + log::one_line(detail.substr(0, 96));
        }))
        return;
    events::emit_kind("net", "dropped-message",
             {{"reason", drop_name(why)}, {"player", from}, {"count", stats_.dropped[k]}});
}

void NetSession::receive(int from, std::span<const uint8_t> bytes) {
    if (from < 0 || from >= net::kMaxPlayers) return;
    std::optional<net::Message> m = net::decode(bytes);
    if (!m) {
        drop(NetDrop::malformed, from, std::to_string(bytes.size()) + " bytes");
        return;
    }
    // A client hears only the host; the host stamps every message with its sender.
    if (is_client() && from != 0) return;
    handle(from, std::move(*m));
}

void NetSession::handle(int from, net::Message msg) {
    if (auto* w = std::get_if<net::Welcome>(&msg)) {
        // Accepted once, by a client, from the server. Number 0 is the host's own and cannot be
        // handed out.
        if (!is_client() || from != 0 || connected() || w->player == 0) {
            drop(NetDrop::not_allowed, from, "a welcome");
            return;
        }
        my_id_ = w->player;
        log::info("network: connected to the server as player " + std::to_string(my_id_));
        events::emit_kind("net", "connected", {{"player", my_id_}});
        post({EventKind::connected, {}});
        return;
    }
    if (auto* r = std::get_if<net::Refuse>(&msg)) {
        if (!is_client() || from != 0) {
            drop(NetDrop::not_allowed, from, "a refusal");
            return;
        }
        // on_disconnect() takes NetError::none to mean no refusal came, so a refusal without a
        // reason is stored as server_full. The failed event follows when the server closes the
        // connection.
        refused_ = r->error == NetError::none ? NetError::server_full : r->error;
        log::warn("network: the server refused us: " + log::one_line(r->reason));
        return;
    }
    if (!connected()) return;  // nothing but the welcome counts before it
    if (is_server()) {
        // What a client says about the sender is not trusted.
        std::visit([&](auto& m) {
            // Stamped before any check or relay, so the ownership tests here and on the other
            // clients see the true sender. Kinds without that field are left alone.
            if constexpr (requires { m.sender; }) m.sender = static_cast<uint8_t>(from);
        }, msg);
    }
    // From here `from` is who handed over the message and `sender` who started it. On a client
    // they differ: what player 2 did arrives from 0 with sender 2.
    if (auto* c = std::get_if<net::Call>(&msg)) handle_call(from, std::move(*c));
    else if (auto* cr = std::get_if<net::Create>(&msg)) handle_create(from, *cr);
    else if (auto* d = std::get_if<net::Destroy>(&msg)) handle_destroy(from, *d);
    else if (auto* s = std::get_if<net::State>(&msg)) handle_state(from, *s);
}

// Checks a call against each behaviour on the view that declares the method, and one that does not
// accept it is enough to refuse the call. `why` is set only when the result is false.
bool NetSession::allowed_here(const net::Call& c, NetDrop& why) const {
    NetView* v = find_view(c.view);
    if (!v) return true;  // cannot tell yet; every receiver checks for itself
    bool declared = false;
    for (const auto& comp : v->object().components()) {
        auto* b = dynamic_cast<Behaviour*>(comp.get());
        const MethodTable* t = b ? b->methods() : nullptr;
        const MethodTable::RemoteEntry* e = t ? t->find_remote(c.method) : nullptr;
        if (!e) continue;
        declared = true;
        // Number and kinds of the arguments must match exactly; nothing is converted, so a whole
        // number sent where a real is declared is refused.
        if (e->kinds.size() != c.args.size()) return why = NetDrop::wrong_args, false;
        for (size_t i = 0; i < e->kinds.size(); ++i)
            if (e->kinds[i] != kind_of(c.args[i])) return why = NetDrop::wrong_args, false;
        // The owner is the view's, so an owner-only method refuses even the host when the view
        // belongs to a client.
        bool ok = e->from == RemoteFrom::anyone || (e->from == RemoteFrom::host && c.sender == 0) ||
                  (e->from == RemoteFrom::owner && c.sender == v->owner());
        if (!ok) return why = NetDrop::not_allowed, false;
    }
    if (!declared) return why = NetDrop::unknown_call, false;
    return true;
}

void NetSession::handle_call(int from, net::Call c) {
    // Only calls from clients are checked and relayed here; the host's own were sent by call()
    // already. When player 2 calls everyone, the host sends it to the others, runs it itself and
    // leaves 2 out, as 2 runs its own copy.
    if (is_server() && from != 0) {
        // The range is tested before the slot is looked up; 0 is the host itself and has no peer.
        if (c.target == net::Target::one && (c.to >= net::kMaxPlayers || (c.to != 0 && !slots_[c.to].peer))) {
            drop(NetDrop::not_allowed, from, "'" + c.method + "' to player " + std::to_string(c.to) + ", not here");
            return;
        }
        NetDrop why;
        if (!allowed_here(c, why)) {  // not relayed either
            drop(why, from, "'" + c.method + "' on view " + view_text(c.view));
            return;
        }
        bool here = c.target != net::Target::one || c.to == 0;
        std::vector<uint8_t> bytes;
        if (c.target != net::Target::server && !(c.target == net::Target::one && c.to == 0)) {
            bytes = net::encode(c);
            if (c.target == net::Target::one) send_to(c.to, bytes, true);
            else send_to_clients(bytes, true, from);
        }
        // Stored under the caller's number, so it goes when that player leaves.
        if (net::buffered(c.target)) store(from, net::MsgType::call, c.view, bytes);
        if (!here) return;
    }
    if (!deliverable(c)) {
        wait_for_view(from, std::move(c));
        return;
    }
    deliver(c);
}

// A call waits for its view and for the behaviours that take it to have started:
// a scene's objects exist from its load, but what their start sets up (a race's
// arrival count, say) must not overwrite what a call did a frame before.
bool NetSession::ready_for(const net::Call& c) const {
    NetView* v = find_view(c.view);
    if (!v) return false;
    for (const auto& comp : v->object().components()) {
        auto* b = dynamic_cast<Behaviour*>(comp.get());
        const MethodTable* t = b ? b->methods() : nullptr;
        // A disabled behaviour does not hold the call back, since its start may never come.
        if (t && t->find_remote(c.method) && b->active_and_enabled() && !b->started()) return false;
    }
    return true;
}

bool NetSession::deliverable(const net::Message& m) const {
    if (!pending_.empty()) return false;  // keep the order behind what already waits
    if (auto* c = std::get_if<net::Call>(&m)) return ready_for(*c);
    if (auto* d = std::get_if<net::Destroy>(&m)) return find_view(d->view) != nullptr;
    // A creation needs no view, only a scene to put the object in.
    return scene_ != nullptr;
}

void NetSession::wait_for_view(int from, net::Message m) {
    if (pending_.size() >= kMaxPending) {
        drop(NetDrop::no_view, from, "too many messages waiting for their views");
        return;
    }
    pending_.push_back({from, std::move(m), std::chrono::steady_clock::now()});
}

void NetSession::retry_pending() {
    if (pending_.empty()) return;
    auto now = std::chrono::steady_clock::now();
    std::vector<Pending> waiting;
    // Emptied first, because a delivery may bring new messages into pending_.
    waiting.swap(pending_);
    std::vector<Pending> still;
    // Each message is tested alone, so one without its view does not hold up those behind it. They
    // still go in order: a waiting creation is carried out before the deletion of the same view
    // behind it is tested.
    for (Pending& p : waiting) {
        bool ready = false;
        if (auto* c = std::get_if<net::Call>(&p.msg)) ready = ready_for(*c);
        else if (auto* d = std::get_if<net::Destroy>(&p.msg)) ready = find_view(d->view) != nullptr;
        else ready = scene_ != nullptr;
        if (ready) {
            if (auto* c = std::get_if<net::Call>(&p.msg)) deliver(*c);
            else if (auto* d = std::get_if<net::Destroy>(&p.msg)) destroy_view(*find_view(d->view));
            else if (auto* cr = std::get_if<net::Create>(&p.msg)) create_object(*cr);
        } else if (now - p.since > std::chrono::duration<double>(pending_seconds)) {
            std::string what = "a message";
            if (auto* c = std::get_if<net::Call>(&p.msg)) what = "'" + c->method + "' for view " + view_text(c->view);
            drop(NetDrop::no_view, p.from, what + " waited too long");
        } else {
            still.push_back(std::move(p));
        }
    }
    // Anything that arrived while delivering goes behind what still waits.
    still.insert(still.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_.swap(still);
}

bool NetSession::deliver(const net::Call& c) {
    NetView* v = find_view(c.view);
    // False only when the view is missing. A call dropped below gives true, as it has been dealt
    // with.
    if (!v) return false;
    NetDrop why;
    // Checked for every receiver first, so a call is never half applied.
    if (!allowed_here(c, why)) {
        drop(why, c.sender, "'" + c.method + "' on view " + view_text(c.view));
        return true;
    }
    // Gathered before any of them runs, as a method may change the object's components.
    std::vector<std::pair<Behaviour*, const MethodTable::RemoteEntry*>> run;
    for (const auto& comp : v->object().components()) {
        auto* b = dynamic_cast<Behaviour*>(comp.get());
        const MethodTable* t = b ? b->methods() : nullptr;
        if (const MethodTable::RemoteEntry* e = t ? t->find_remote(c.method) : nullptr) run.emplace_back(b, e);
    }
    RemoteInfo info{c.sender, c.sender == 0, c.view, real_time()};
    for (auto& [b, e] : run) e->call(*b, c.args, info);
    // Counts calls, not behaviours: one call heard by two of them adds 1.
    ++stats_.delivered;
    return true;
}

Object* NetSession::create_object(const net::Create& c, bool mine) {
    if (!scene_) return nullptr;
    // Lookups by id need a single object per view, so the first one stays.
    if (find_view(c.view)) {
        drop(NetDrop::not_allowed, c.sender, "a second object for view " + view_text(c.view));
        return nullptr;
    }
    Scene::BuildScope scope(*scene_);  // wake-ups see the view and its movement
    Object* o = scene_->instantiate(c.template_name, c.position, c.rotation);
    if (!o) return nullptr;
    NetView* v = o->get<NetView>();
    // A template without a view of its own is given one, so any template can be created over the
    // network.
    if (!v) v = &o->add<NetView>();
    v->assign(c.view, c.group);
    // destroy() refuses views without this mark.
    v->created_ = true;
    v->mine_ = mine;
    // handle_state() hands movement to this component, and without it the object would stay where
    // it was created.
    if (!o->get<NetSync>()) o->add<NetSync>();
    return o;
}

void NetSession::handle_create(int from, const net::Create& c) {
    // A client may create only under its own number, or it could take ids another player will use.
    if (is_server() && c.view.owner != from) {
        drop(NetDrop::not_allowed, from, "creation of view " + view_text(c.view) + " owned by another");
        return;
    }
    // Tested before the relay, so a template unknown to the host is not passed on.
    if (!Templates::has(c.template_name)) {
        drop(NetDrop::bad_template, from, "'" + c.template_name + "'");
        return;
    }
    if (is_server()) {
        // Relayed and stored even if the host has no scene yet, so the other players do not wait
        // for its loading.
        std::vector<uint8_t> bytes = net::encode(c);
        send_to_clients(bytes, true, from);
        store(from, net::MsgType::create, c.view, bytes);
    }
    if (!deliverable(c)) {
        wait_for_view(from, c);
        return;
    }
    create_object(c);
}

void NetSession::handle_destroy(int from, const net::Destroy& d) {
    // The host may delete any view, a player only its own. A client can check this too, because
    // the sender was stamped by the host.
    if (d.sender != 0 && d.view.owner != d.sender) {
        drop(NetDrop::not_allowed, from, "deletion of view " + view_text(d.view) + " owned by another");
        return;
    }
    if (is_server()) {
        send_to_clients(net::encode(d), true, from);
        // Forgotten now, because the deletion itself may have to wait and someone could join in
        // the meantime.
        std::erase_if(buffered_, [&](const Buffered& b) { return b.type == net::MsgType::create && b.view == d.view; });
    }
    if (!deliverable(d)) {
        wait_for_view(from, d);
        return;
    }
    destroy_view(*find_view(d.view));
}

void NetSession::handle_state(int from, const net::State& s) {
    if (s.view.owner != s.sender) {
        drop(NetDrop::not_allowed, from, "movement of view " + view_text(s.view) + " owned by another");
        return;
    }
    if (is_server()) {
        // Passed on before the lookup, so the other clients get the movement even while the host
        // lacks the view.
        net::encode(s, scratch_);
        send_to_clients(scratch_, false, from);
    }
    NetView* v = find_view(s.view);
    if (!v) return;  // movement is sent again soon; nothing waits for it
    // A view of our own is moved here, so movement coming in for it is ignored.
    if (auto* sync = v->object().get<NetSync>(); sync && !v->is_mine()) sync->receive(s, real_time());
}

}  // namespace kel
