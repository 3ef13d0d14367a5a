#pragma once
// Finding the other players on the local network. A host announces itself with
// a broadcast once a second; a joining device listens (and asks once a second
// itself), keeps a short list of what it heard and joins the first announcer.
// When nobody announces, the asker whose address scores highest starts the
// server after the search window and the others wait for it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"

namespace kel::game {

enum class enuState : int32_t { NotActive = 0, Searching = 1, Announcing = 2 };

// One datagram heard.
struct ReceivedMessage {
    float fTime = 0;      // game clock when it was recorded
    std::string strIP;    // sender, dotted decimal
    bool bIsReady = false;  // the payload was exactly the announcement
};

using delJoinServer = std::function<void(const std::string& ip)>;
using delStartServer = std::function<void()>;

// What the service sends and hears through: a UDP socket in the game, a
// stand-in in tests.
class LanLink {
public:
    // Runs on the receive thread; returning false ends receiving.
    using Receive = std::function<bool(const std::string& from, std::string_view payload)>;
    virtual ~LanLink() = default;
    virtual bool send(std::string_view payload) = 0;  // to the broadcast address
    virtual bool start_receiving(Receive on_datagram) = 0;
};

struct LanEndpoint {
    std::string broadcast_address = "255.255.255.255";
    uint16_t port = 22043;
};

// Opens a link bound to the endpoint's port on every local address, broadcast
// on; nullptr (after a log line) when that fails.
using LanLinkFactory = std::function<std::unique_ptr<LanLink>(const LanEndpoint&)>;
std::unique_ptr<LanLink> open_udp_lan_link(const LanEndpoint& at);

// Longest datagram kept: the longer payload with room to spare; anything longer
// is nobody's discovery datagram.
inline constexpr size_t kLanMaxDatagram = 32;
// A flood of datagrams must not grow the list without end: past this, the
// oldest entry goes.
inline constexpr size_t kLanMaxEntries = 256;

class LANBroadcastService : public Behaviour {
public:
    std::string strMessage;
    std::atomic<enuState> currentState{enuState::NotActive};
    std::unique_ptr<LanLink> objUDPClient;
    std::vector<ReceivedMessage> lstReceivedMessages;  // under the list mutex
    delJoinServer delWhenServerFound;
    delStartServer delWhenServerMustStarted;
    std::string strServerNotReady = "wanttobeaserver";
    std::string strServerReady = "iamaserver";
    float fTimeLastMessageSent = 0;
    float fIntervalMessageSending = 1;
    float fTimeMessagesLive = 3;
    float fTimeToSearch = 5;
    float fTimeSearchStarted = 0;
    std::string myIPAddress = "0.0.0.0";
    std::atomic<float> lastUpdateTime{0};

    // Where datagrams go; tests on their own subnet set the broadcast address.
    LanEndpoint endpoint;
    LanLinkFactory open_link = open_udp_lan_link;

    LANBroadcastService() = default;
    ~LANBroadcastService() override;  // closes the socket before the list it fills goes
    LANBroadcastService(const LANBroadcastService&) = delete;
    LANBroadcastService& operator=(const LANBroadcastService&) = delete;

    void awake() override;
    void update() override;
    void on_destroy() override;

    void StartSearchBroadCasting(delJoinServer connectToServer, delStartServer startServer);
    void StartAnnounceBroadCasting();
    void StopBroadCasting();
    // A copy taken under the list mutex.
    std::vector<ReceivedMessage> ReceivedMessages() const;
    const std::string& Message() const { return strMessage; }
    enuState CurrentState() const { return currentState.load(); }

    // Digits of the address read as one number: 192.168.1.5 scores 19216815.
    // Text that is not digits and dots scores -1, below every address.
    static int64_t ScoreOfIP(std::string_view strIP);

    // The receive completion, on the receive thread. `session` is the session the
    // receive was started in; a late one from a closed session is dropped.
    // Returns whether to receive again.
    bool OnDatagram(uint64_t session, const std::string& from, std::string_view payload);

private:
    void StartBroadcastingSession();
    void StartSearching();
    void StopSearching();
    void StartAnnouncing();
    void StopAnnouncing();
    void CloseLink();
    bool Send(const std::string& payload);

    mutable std::mutex list_mutex_;
    std::atomic<uint64_t> session_{0};
    bool link_failure_logged_ = false;
};

// This device's own address, from the host name's addresses that belong to one
// of its interfaces that is up (the last one wins), else the last interface
// address; "0.0.0.0" when there is none. A host name that resolves only to a
// loopback or foreign address (common on desktops and in containers) would make
// the device hear itself as another player.
std::string pick_own_address(const std::vector<std::string>& resolved, const std::vector<std::string>& interfaces);

}  // namespace kel::game
