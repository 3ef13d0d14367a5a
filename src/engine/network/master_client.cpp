/*
 * Keeps a game host listed on a master server and fetches host lists from it, over a single ENet
 * connection opened on demand. Requests are encoded into queue_ and go out once the connection is
 * up; poll drives the network, repeats the registration and reads the answers. Results are
 * gathered as events in events_ and handed to the scene's active behaviours at the end of poll, so
 * a caller learns the outcome later, not from the return value. MasterService runs this once per
 * frame and ties it to the current scene.
 */
#include "engine/network/master_client.h"

#include <enet/enet.h>

#include <charconv>

#include "engine/core/clock.h"
#include "engine/core/component.h"
#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/network/net_service.h"
#include "engine/platform/settings_store.h"

namespace kel {

namespace {

// The scene's link to the client serving it.
struct MasterLink : SceneService {
    explicit MasterLink(Scene&) {}
    MasterClient* client = nullptr;
};

constexpr size_t kChannels = 1;
constexpr double kLogEvery = 1.0;

}  // namespace

MasterClient::MasterClient() {
    if (enet_initialize() != 0) log::error("master server: ENet failed to initialise");
}

MasterClient::~MasterClient() {
    close();
    // The scene can outlive the client, so its link is emptied here; otherwise of() would hand out
    // a dangling pointer.
    attach_scene(nullptr);
}

MasterClient* MasterClient::of(const Scene& s) {
    auto* link = s.find_service<MasterLink>();
    return link ? link->client : nullptr;
}

void MasterClient::attach_scene(Scene* s) {
    if (scene_)
        if (auto* link = scene_->find_service<MasterLink>(); link && link->client == this) link->client = nullptr;
    scene_ = s;
    if (scene_) scene_->service<MasterLink>().client = this;
}

bool MasterClient::set_address(std::string_view text) {
    std::string host(text.substr(0, 255));
    uint16_t port = master::kDefaultPort;
    if (auto colon = host.rfind(':'); colon != std::string::npos) {
        std::string_view p(host.data() + colon + 1, host.size() - colon - 1);
        unsigned v = 0;
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
        // The number has to use up the rest of the text and fit a port: "host:80x", "host:",
        // "host:0" and "host:70000" are all refused, which clears the host instead of falling back
        // to the default port.
        if (ec != std::errc() || end != p.data() + p.size() || v == 0 || v > 65535) {
            log::warn("master server: '" + log::one_line(host) + "' is not host:port; no master server");
            host.clear();
        } else {
            port = static_cast<uint16_t>(v);
            host.resize(colon);
        }
    }
    // An unchanged address keeps the live connection and its queue. Empty text counts as success,
    // because it is the way to ask for no master server.
    if (host == host_ && port == port_) return enabled() || text.empty();
    // Closing drops what was queued for the old address. registration_ survives, so the next
    // refresh in poll registers with the new one.
    close();
    host_ = host;
    port_ = port;
    told_off_ = false;
    return enabled() || text.empty();
}

void MasterClient::off_notice(const char* what) {
    // Said once per address: set_address re-arms it when the address changes.
    if (told_off_) return;
    told_off_ = true;
    log::info(std::string("master server: no address set (setting \"") + kMasterServerSetting + "\"); " + what +
              " skipped, and so is everything else that needs it");
}

bool MasterClient::register_host(const std::string& game_type, const std::string& game_name,
                                 const std::string& comment, uint16_t game_port) {
    if (!enabled()) {
        off_notice("registration");
        return false;
    }
    // Kept after sending, since poll sends it again at each refresh and after a lost connection.
    registration_ = master::Register{game_type, game_name, comment, game_port};
    registered_ = false;
    send(*registration_);
    next_refresh_ = real_time() + refresh_seconds;
    // True means the request was taken on, even if connecting failed at once; success or failure
    // comes as an event.
    return true;
}

void MasterClient::unregister_host() {
    if (!registration_) return;
    registration_.reset();
    registered_ = false;
    if (connected_)
        send(master::Unregister{});
    else
        close();  // the registration may still be waiting to go out
}

bool MasterClient::request_host_list(const std::string& game_type) {
    if (!enabled()) {
        off_notice("host-list request");
        return false;
    }
    send(master::Request{game_type});
    return true;
}

void MasterClient::clear_host_list() {
    list_.clear();
    list_type_.clear();
}

// Starts a connection and returns without waiting for it: true means an attempt is under way or
// established, and connected_ turns true when poll sees the connect event. Resolving the host name
// can block.
bool MasterClient::connect() {
    if (enet_) return true;
    ENetAddress a{};
    if (enet_address_set_host(&a, host_.c_str()) != 0) {
        log::warn("master server: cannot resolve '" + log::one_line(host_) + "'");
        return false;
    }
    a.port = port_;
    // No listening address and a single peer make this a client-side host; the zeros leave
    // bandwidth unlimited.
    enet_ = enet_host_create(nullptr, 1, kChannels, 0, 0);
    if (!enet_) return false;
    enet_->maximumPacketSize = master::kMaxPacket;
    enet_->maximumWaitingData = 64 * 1024;
    peer_ = enet_host_connect(enet_, &a, kChannels, master::kProtocol);
    if (!peer_) {
        enet_host_destroy(enet_);
        enet_ = nullptr;
        return false;
    }
    // The times are in milliseconds: an unanswered attempt or a dead link ends as a disconnect
    // event after about six seconds at most, which poll turns into a failure.
    enet_peer_timeout(peer_, 32, 3000, 6000);
    connected_ = false;
    return true;
}

void MasterClient::send(const master::Message& m) {
    if (!connect()) {
        // A registration alone reports this failure; a host-list request that cannot connect
        // produces no event.
        if (std::holds_alternative<master::Register>(m)) deliver(MasterServerEvent::registration_failed);
        return;
    }
    // When the queue is full the oldest message gives way, so the latest request still goes out.
    if (queue_.size() >= kMaxQueued) queue_.erase(queue_.begin());
    queue_.push_back(master::encode(m));
    flush_queue();
}

void MasterClient::flush_queue() {
    if (!connected_ || !peer_) return;
    for (const auto& bytes : queue_) {
        ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        // ENet takes over the packet when the send succeeds; after a failure it is still ours to
        // free.
        if (p && enet_peer_send(peer_, 0, p) != 0) enet_packet_destroy(p);
        ++stats_.sent;
    }
    queue_.clear();
    enet_host_flush(enet_);
}

void MasterClient::close() {
    if (enet_ && peer_ && connected_) {
        // The immediate form tells the server without waiting for a reply and raises no disconnect
        // event here, so the host can be destroyed straight after.
        enet_peer_disconnect_now(peer_, 0);
        enet_host_flush(enet_);
    }
    forget_connection();
}

void MasterClient::forget_connection() {
    if (enet_) enet_host_destroy(enet_);
    enet_ = nullptr;
    peer_ = nullptr;
    connected_ = false;
    queue_.clear();
    // registration_ is left in place on purpose: with registered_ false, the answer to the next
    // refresh is announced as a fresh success.
    registered_ = false;
}

void MasterClient::poll() {
    if (registration_ && enabled() && real_time() >= next_refresh_) {
        // Moved on before sending, so an unreachable server is tried once per refresh interval and
        // not on every poll.
        next_refresh_ = real_time() + refresh_seconds;
        send(*registration_);  // also reconnects after a lost connection
    }
    if (enet_) {
        ENetEvent e;
        // enet_ is tested on each turn because the disconnect case destroys the host inside the
        // loop.
        while (enet_ && enet_host_service(enet_, &e, 0) > 0) {
            switch (e.type) {
                case ENET_EVENT_TYPE_CONNECT:
                    connected_ = true;
                    flush_queue();
                    break;
                case ENET_EVENT_TYPE_RECEIVE:
                    // The span points into the packet, so handling has to finish before the packet
                    // is destroyed.
                    handle(std::span<const uint8_t>(e.packet->data, e.packet->dataLength));
                    enet_packet_destroy(e.packet);
                    break;
                case ENET_EVENT_TYPE_DISCONNECT: {
                    // Read before forget_connection, which clears registered_ and would make an
                    // established registration look like a failed one.
                    bool was_registering = registration_ && !registered_;
                    log::warn(std::string("master server: ") + (connected_ ? "connection lost" : "cannot reach ") +
                              (connected_ ? "" : host_ + ":" + std::to_string(port_)));
                    forget_connection();
                    if (was_registering) deliver(MasterServerEvent::registration_failed);
                    break;
                }
                case ENET_EVENT_TYPE_NONE: break;
            }
        }
    }
    // With no scene attached, events wait here for a later poll.
    if (events_.empty() || !scene_) return;
    std::vector<MasterServerEvent> now;
    // Swapped out first, because a handler may call back into this client and raise new events;
    // those go to the next poll instead of growing the list being walked.
    now.swap(events_);
    std::vector<Behaviour*> hear;
    scene_->for_each_active([&](Object* o) {
        for (const auto& c : o->components())
            if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && b->awoken() && b->active_and_enabled())
                hear.push_back(b);
    });
    for (MasterServerEvent ev : now)
        for (Behaviour* b : hear) b->on_master_server_event(ev);
}

void MasterClient::handle(std::span<const uint8_t> bytes) {
    std::optional<master::Message> m = master::decode(bytes);
    if (m && std::holds_alternative<master::Registered>(*m) && registration_) {
        ++stats_.received;
        // Refreshes are answered too, so just the first confirmation raises an event.
        if (!registered_) {
            registered_ = true;
            deliver(MasterServerEvent::registration_succeeded);
        }
        return;
    }
    if (m && std::holds_alternative<master::Refused>(*m)) {
        ++stats_.received;
        log::warn(std::string("master server: registration refused (") +
                  master::refusal_name(std::get<master::Refused>(*m).why) + ")");
        // Dropping the registration stops the refreshes, so a refused game is not offered again
        // until register_host is called.
        registration_.reset();
        registered_ = false;
        deliver(MasterServerEvent::registration_failed);
        return;
    }
    if (m && std::holds_alternative<master::HostList>(*m)) {
        ++stats_.received;
        auto& l = std::get<master::HostList>(*m);
        list_type_ = std::move(l.game_type);
        list_ = std::move(l.hosts);
        deliver(MasterServerEvent::host_list_received);
        return;
    }
    if (m && std::holds_alternative<master::Registered>(*m)) {  // a late answer after unregistering
        ++stats_.received;
        return;
    }
    // Reached by bytes that do not decode and by valid messages of a kind not expected here. Each
    // is counted, but the log gets at most one line per second.
    ++stats_.malformed;
    if (real_time() - last_drop_log_ >= kLogEvery) {
        last_drop_log_ = real_time();
        log::warn("master server: dropped an answer that did not parse (" + std::to_string(stats_.malformed) +
                  " so far)");
    }
}

void MasterClient::deliver(MasterServerEvent e) {
    // The cap bounds the backlog while no scene is there to hear it; once full, new events are
    // dropped and the older ones kept.
    if (events_.size() < 32) events_.push_back(e);
}

void MasterService::begin_frame(Engine& e) {
    Scene* s = e.scene();
    // The address setting is read again just when the scene changes, so an edit takes effect with
    // the next scene. Attaching before poll lets waiting events reach the new scene.
    if (s != seen_) {
        seen_ = s;
        client_.set_address(settings().get_text(kMasterServerSetting));
        client_.attach_scene(s);
    }
    if (client_.has_registration())
        if (auto* net = e.service<NetService>(); net && !net->session().is_server()) client_.unregister_host();
    client_.poll();
}

}  // namespace kel
