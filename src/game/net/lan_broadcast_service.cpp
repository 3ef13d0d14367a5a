/*
 * Runs the search for a host on the local network as a small state machine driven by update on the
 * game clock. Starting a session closes the old link and opens a new one; a search also starts
 * receiving, and OnDatagram fills the message list from the receive thread. Update sends, drops
 * old entries and decides whether to join, start a server or wait. The list is shared under its
 * mutex, while the state, the session number and the last update time are atomics.
 */
#include "game/net/lan_broadcast_service.h"

#include <algorithm>
#include <charconv>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/network/udp_socket.h"

namespace kel::game {

namespace {

// Sends to and listens on the same port. It must be opened before use, which open_udp_lan_link
// does before handing it out.
class UdpLanLink : public LanLink {
public:
    explicit UdpLanLink(LanEndpoint at) : at_(std::move(at)) {}
    bool open() { return socket_.open(at_.port) && socket_.enable_broadcast(); }
    bool send(std::string_view payload) override { return socket_.send_to(at_.broadcast_address, at_.port, payload); }
    bool start_receiving(Receive on_datagram) override {
        return socket_.start_receiving(
            [fn = std::move(on_datagram)](const net::Datagram& d) { return fn(d.from, d.payload); }, kLanMaxDatagram);
    }

private:
    LanEndpoint at_;
    net::UdpSocket socket_;
};

const char* kSearching = "Searching for other players...";
const char* kSearchStopped = "Search stopped.";
const char* kAnnouncing = "Announcing we are a server...";
const char* kAnnouncementsStopped = "Announcements stopped.";
const char* kWeWillJoin = "We will join";
const char* kWeWillStart = "We will start server.";
const char* kFoundServer = "Found server. Waiting for server to get ready...";

float now_seconds() { return static_cast<float>(game_time()); }

}  // namespace

std::unique_ptr<LanLink> open_udp_lan_link(const LanEndpoint& at) {
    auto link = std::make_unique<UdpLanLink>(at);
    if (!link->open()) {
        log::error("LAN discovery: cannot open UDP port " + std::to_string(at.port));
        return nullptr;
    }
    return link;
}

std::string pick_own_address(const std::vector<std::string>& resolved, const std::vector<std::string>& interfaces) {
    std::string own;
    for (const auto& a : resolved)
        if (std::find(interfaces.begin(), interfaces.end(), a) != interfaces.end()) own = a;
    if (own.empty() && !interfaces.empty()) own = interfaces.back();
    return own.empty() ? "0.0.0.0" : own;
}

int64_t LANBroadcastService::ScoreOfIP(std::string_view strIP) {
    std::string digits;
    for (char c : strIP) {
        if (c == '.') continue;
        // A 19th digit is refused, which keeps the number within int64_t; a dotted IPv4 address
        // has at most 12.
        if (c < '0' || c > '9' || digits.size() >= 18) return -1;
        digits += c;
    }
    if (digits.empty()) return -1;
    int64_t score = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), score);
    return ec == std::errc() && end == digits.data() + digits.size() ? score : -1;
}

void LANBroadcastService::awake() {
    {
        std::lock_guard lock(list_mutex_);
        lstReceivedMessages.clear();
    }
    myIPAddress = pick_own_address(net::resolve_ipv4(net::host_name()), net::interface_ipv4_addresses());
    log::info("Local IP Address: " + myIPAddress);
}

LANBroadcastService::~LANBroadcastService() { CloseLink(); }

void LANBroadcastService::on_destroy() {
    StopBroadCasting();
    CloseLink();
}

// Call it without the list mutex and not from the receive thread: OnDatagram may be waiting for
// that mutex, and the join would then never end.
void LANBroadcastService::CloseLink() {
    // Bump first: a receive still finishing in the old session leaves no entry.
    ++session_;
    objUDPClient.reset();  // joins its receive thread; the list mutex is not held here
}

void LANBroadcastService::StartSearchBroadCasting(delJoinServer connectToServer, delStartServer startServer) {
    delWhenServerFound = std::move(connectToServer);
    delWhenServerMustStarted = std::move(startServer);
    StartBroadcastingSession();
    StartSearching();
}

void LANBroadcastService::StartAnnounceBroadCasting() {
    StartBroadcastingSession();
    StartAnnouncing();
}

// The link is closed even when the state is already NotActive, because a search that ended in
// update leaves its socket open.
void LANBroadcastService::StopBroadCasting() {
    if (currentState == enuState::Announcing) StopAnnouncing();
    else if (currentState == enuState::Searching) StopSearching();
    CloseLink();
}

void LANBroadcastService::StartBroadcastingSession() {
    if (currentState != enuState::NotActive) StopBroadCasting();
    // The old socket has to release the port before the factory binds it again.
    CloseLink();
    objUDPClient = open_link ? open_link(endpoint) : nullptr;
    if (objUDPClient) link_failure_logged_ = false;
    // Counts as a send, so the first broadcast goes out one interval after the start.
    fTimeLastMessageSent = now_seconds();
}

void LANBroadcastService::StartSearching() {
    {
        std::lock_guard lock(list_mutex_);
        lstReceivedMessages.clear();
    }
    fTimeSearchStarted = now_seconds();
    // Set before the receive starts, which re-arms only while searching.
    currentState = enuState::Searching;
    strMessage = kSearching;
    // Without a link the search still runs: nothing is heard, and after the window this device is
    // told to start the server.
    if (objUDPClient) {
        uint64_t session = session_.load();
        if (!objUDPClient->start_receiving([this, session](const std::string& from, std::string_view payload) {
                return OnDatagram(session, from, payload);
            }))
            log::error("LAN discovery: cannot listen for other players");
    }
}

void LANBroadcastService::StopSearching() {
    currentState = enuState::NotActive;
    strMessage = kSearchStopped;
}

void LANBroadcastService::StartAnnouncing() {
    currentState = enuState::Announcing;
    strMessage = kAnnouncing;
}

void LANBroadcastService::StopAnnouncing() {
    currentState = enuState::NotActive;
    strMessage = kAnnouncementsStopped;
}

// Reads myIPAddress and strServerReady without a lock, so neither may change while a receive is
// running.
bool LANBroadcastService::OnDatagram(uint64_t session, const std::string& from, std::string_view payload) {
    if (session != session_.load()) return false;  // the socket it came through is closed
    // Fifteen characters is the longest dotted address, as in 255.255.255.255. The last test drops
    // this device's own broadcasts when they come back to it.
    if (!payload.empty() && payload.size() <= kLanMaxDatagram && from.size() <= 15 && from != myIPAddress) {
        ReceivedMessage m;
        // Stamped with the time of the last update, the same clock that update later measures the
        // entry's age against.
        m.fTime = lastUpdateTime.load();
        m.strIP = from;
        m.bIsReady = payload == strServerReady;
        std::lock_guard lock(list_mutex_);
        if (lstReceivedMessages.size() >= kLanMaxEntries) lstReceivedMessages.erase(lstReceivedMessages.begin());
        lstReceivedMessages.push_back(std::move(m));
    }
    return currentState.load() == enuState::Searching;
}

std::vector<ReceivedMessage> LANBroadcastService::ReceivedMessages() const {
    std::lock_guard lock(list_mutex_);
    return lstReceivedMessages;
}

bool LANBroadcastService::Send(const std::string& payload) {
    if (!objUDPClient) {
        // Logged once, not at every interval; the next session that gets a link arms it again.
        if (!link_failure_logged_) log::error("LAN discovery: no open socket, nothing is sent");
        link_failure_logged_ = true;
        return false;
    }
    return objUDPClient->send(payload);
}

void LANBroadcastService::update() {
    const float now = now_seconds();
    if (currentState != enuState::NotActive) {
        if (now > fTimeLastMessageSent + fIntervalMessageSending) {
            Send(currentState == enuState::Announcing ? strServerReady : strServerNotReady);
            fTimeLastMessageSent = now;
            if (currentState == enuState::Searching) {
                std::lock_guard lock(list_mutex_);
                // Old entries go only when a message is sent, so they can outlive the limit a
                // little: one stamped 10.0 goes at the first send after 13.0.
                std::erase_if(lstReceivedMessages,
                              [&](const ReceivedMessage& m) { return now > m.fTime + fTimeMessagesLive; });
            }
        }
        if (currentState == enuState::Searching) {
            // The address is copied out so that the callback runs without the mutex; it may then
            // call StopBroadCasting, which joins the receive thread.
            std::string server;
            {
                std::lock_guard lock(list_mutex_);
                for (const auto& m : lstReceivedMessages)
                    if (m.bIsReady) {
                        server = m.strIP;
                        break;
                    }
            }
            if (!server.empty()) {
                // Set before the callback, so a session started inside it keeps its own state.
                currentState = enuState::NotActive;
                strMessage = kWeWillJoin;
                if (delWhenServerFound) delWhenServerFound(server);
            }
        }
        if (currentState == enuState::Searching && now > fTimeSearchStarted + fTimeToSearch) {
            std::string best = myIPAddress;
            {
                std::lock_guard lock(list_mutex_);
                for (const auto& m : lstReceivedMessages)
                    if (ScoreOfIP(m.strIP) > ScoreOfIP(best)) best = m.strIP;
            }
            if (best == myIPAddress) {
                currentState = enuState::NotActive;
                strMessage = kWeWillStart;
                if (delWhenServerMustStarted) delWhenServerMustStarted();
            } else {
                strMessage = kFoundServer;
                {
                    std::lock_guard lock(list_mutex_);
                    lstReceivedMessages.clear();
                }
                // Opens a fresh window with an empty list: if the better device falls silent, this
                // one starts the server when the window ends.
                fTimeSearchStarted = now;
            }
        }
    }
    // Stored in every state, so the first datagrams of a new search do not get an old stamp.
    lastUpdateTime = now;
}

}  // namespace kel::game
