// LAN discovery logic against a stand-in link: the game clock is set by hand
// and datagrams are handed to the receive completion directly, so every time
// and every entry is exact.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "game/net/lan_broadcast_service.h"

using namespace kel;
using namespace kel::game;

namespace {

// A power of two, so that every frame time is exact in the service's float fields.
constexpr double kFrame = 1.0 / 64.0;

// What one opened link saw; it outlives the link, so a receive completion of a
// closed session can still be played.
struct LinkLog {
    std::vector<std::string> sent;
    std::vector<double> sent_at;
    LanLink::Receive receive;
    bool closed = false;
};

class FakeLink : public LanLink {
public:
    explicit FakeLink(std::shared_ptr<LinkLog> log) : log_(std::move(log)) {}
    ~FakeLink() override { log_->closed = true; }
    bool send(std::string_view payload) override {
        log_->sent.emplace_back(payload);
        log_->sent_at.push_back(kel::clock().game_time);
        return true;
    }
    bool start_receiving(Receive r) override {
        log_->receive = std::move(r);
        return true;
    }

private:
    std::shared_ptr<LinkLog> log_;
};

// One device: its service, the links it opened and what its callbacks were told.
struct Device {
    LANBroadcastService svc;
    std::vector<std::shared_ptr<LinkLog>> links;
    std::vector<std::string> joined;
    int starts = 0;

    explicit Device(std::string own, double t0 = 0) {
        reset_clock();
        kel::clock().game_time = t0;
        svc.myIPAddress = std::move(own);
        svc.open_link = [this](const LanEndpoint&) {
            links.push_back(std::make_shared<LinkLog>());
            return std::make_unique<FakeLink>(links.back());
        };
    }
    void search() {
        svc.StartSearchBroadCasting([this](const std::string& ip) { joined.push_back(ip); }, [this] { ++starts; });
    }
    // Frames until the clock reaches `t`.
    void run_to(double t) {
        while (kel::clock().game_time + kFrame <= t + 1e-9) {
            kel::clock().game_time += kFrame;
            svc.update();
        }
    }
    bool hear(const std::string& from, std::string_view payload) { return links.back()->receive(from, payload); }
    const LinkLog& link() const { return *links.back(); }
};

TEST(LanScore, DigitsOfTheAddressReadAsOneNumber) {
    struct Case {
        const char* ip;
        int64_t score;
    } cases[] = {
        {"192.168.1.5", 19216815},   {"192.168.1.20", 192168120}, {"10.0.0.12", 100012},
        {"255.255.255.255", 255255255255}, {"", -1}, {"10.0.x.1", -1}, {"1.2.3.4 ", -1},
        {"99999999999999999999.1", -1},  // too long to be an address
    };
    for (const auto& c : cases) EXPECT_EQ(LANBroadcastService::ScoreOfIP(c.ip), c.score) << c.ip;
}

// Two devices asking, nobody announcing: at the end of the window the higher
// score starts the server; the other waits and begins a new window.
TEST(LanElection, HigherScoreStartsTheServerTheOtherWaits) {
    struct Case {
        const char* own;
        const char* other;
        bool own_wins;
    } cases[] = {
        {"192.168.1.20", "192.168.1.5", true},
        {"192.168.1.5", "192.168.1.20", false},
        {"10.0.0.120", "9.0.0.1", true},  // by number, not by text
        {"9.0.0.1", "10.0.0.120", false},
        {"1.22.3.4", "12.2.3.4", true},   // equal scores: the own address stays best
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.own) + " vs " + c.other);
        Device d(c.own, 100);
        d.search();
        for (double t = 100.5; t < 105; t += 1) {
            d.run_to(t);
            EXPECT_TRUE(d.hear(c.other, "wanttobeaserver"));
        }
        d.run_to(105.0);
        EXPECT_EQ(d.svc.CurrentState(), enuState::Searching);  // not before just over 5 s
        d.run_to(105.0 + kFrame);
        if (c.own_wins) {
            EXPECT_EQ(d.svc.Message(), "We will start server.");
            EXPECT_EQ(d.svc.CurrentState(), enuState::NotActive);
            EXPECT_EQ(d.starts, 1);
        } else {
            EXPECT_EQ(d.svc.Message(), "Found server. Waiting for server to get ready...");
            EXPECT_EQ(d.svc.CurrentState(), enuState::Searching);
            EXPECT_TRUE(d.svc.ReceivedMessages().empty());
            EXPECT_EQ(d.starts, 0);
        }
        EXPECT_TRUE(d.joined.empty());
    }
}

// The loser's new window: once the winner falls silent (it now announces, or
// vanished), the next window ends with the loser starting the server itself.
TEST(LanElection, LoserStartsItsOwnServerWhenTheWinnerFallsSilent) {
    Device d("192.168.1.5");
    d.search();
    d.run_to(2.5);
    d.hear("192.168.1.20", "wanttobeaserver");
    d.run_to(5.0 + kFrame);
    ASSERT_EQ(d.svc.Message(), "Found server. Waiting for server to get ready...");
    d.run_to(10.0 + kFrame);
    EXPECT_EQ(d.svc.CurrentState(), enuState::Searching);  // the window restarted at just over 5 s
    d.run_to(10.0 + 2 * kFrame + 1e-6);
    EXPECT_EQ(d.svc.Message(), "We will start server.");
    EXPECT_EQ(d.starts, 1);
    size_t sent = d.link().sent.size();
    d.run_to(14);
    EXPECT_EQ(d.link().sent.size(), sent);  // stopped: nothing more is sent
}

TEST(LanTiming, LoneSearcherAsksOnceASecondAndStartsTheServerAfterFiveSeconds) {
    Device d("10.0.0.2", 10);
    d.search();
    EXPECT_EQ(d.svc.Message(), "Searching for other players...");
    d.run_to(15.0);
    ASSERT_EQ(d.link().sent.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d.link().sent[i], "wanttobeaserver");
        double due = (i == 0 ? 10.0 : d.link().sent_at[i - 1]) + 1.0;
        EXPECT_GT(d.link().sent_at[i], due);
        EXPECT_LE(d.link().sent_at[i], due + kFrame + 1e-6);
    }
    EXPECT_EQ(d.svc.CurrentState(), enuState::Searching);
    d.run_to(15.0 + kFrame);
    EXPECT_EQ(d.svc.Message(), "We will start server.");
    EXPECT_EQ(d.starts, 1);
}

TEST(LanTiming, HostAnnouncesJustOverASecondAfterStartingAndDoesNotListen) {
    Device d("10.0.0.1", 2);
    d.svc.StartAnnounceBroadCasting();
    EXPECT_EQ(d.svc.Message(), "Announcing we are a server...");
    EXPECT_EQ(d.svc.CurrentState(), enuState::Announcing);
    d.run_to(3.0);
    EXPECT_TRUE(d.link().sent.empty());
    d.run_to(3.0 + kFrame);
    ASSERT_EQ(d.link().sent.size(), 1u);
    EXPECT_EQ(d.link().sent[0], "iamaserver");
    d.run_to(8);
    EXPECT_EQ(d.link().sent.size(), 5u);
    EXPECT_FALSE(d.link().receive);  // an announcer never receives
}

// What a searcher records from each datagram, and that the first announcement
// in the list is joined on the next frame.
TEST(LanReceive, OnlyTheExactAnnouncementCountsAsAServer) {
    struct Case {
        const char* from;
        std::string payload;
        bool entry;
        bool ready;
    } cases[] = {
        {"10.0.0.9", "iamaserver", true, true},
        {"10.0.0.9", "IAmAServer", true, false},
        {"10.0.0.9", "iamaserver ", true, false},
        {"10.0.0.9", std::string("iamaserver\0", 11), true, false},
        {"10.0.0.9", "wanttobeaserver", true, false},
        {"10.0.0.9", "x", true, false},
        {"10.0.0.9", "", false, false},                                  // empty
        {"192.168.1.5", "iamaserver", false, false},                      // its own broadcast
        {"10.0.0.3", "iamaserver", true, true},                           // its other address is somebody
        {"10.0.0.9", std::string(kLanMaxDatagram + 1, 'a'), false, false},  // longer than any payload
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " '" + log::one_line(c.payload) + "'");
        Device d("192.168.1.5");
        d.search();
        d.run_to(0.5);
        EXPECT_TRUE(d.hear(c.from, c.payload));
        auto heard = d.svc.ReceivedMessages();
        ASSERT_EQ(heard.size(), c.entry ? 1u : 0u);
        if (c.entry) {
            EXPECT_EQ(heard[0].strIP, c.from);
            EXPECT_EQ(heard[0].bIsReady, c.ready);
            EXPECT_FLOAT_EQ(heard[0].fTime, 0.5f);  // the clock of the last frame
        }
        d.run_to(0.5 + kFrame);
        EXPECT_EQ(d.svc.CurrentState(), c.ready ? enuState::NotActive : enuState::Searching);
        EXPECT_EQ(d.joined, c.ready ? std::vector<std::string>{c.from} : std::vector<std::string>{});
        if (c.ready) {
            EXPECT_EQ(d.svc.Message(), "We will join");
        }
    }
}

TEST(LanReceive, JoinsTheFirstAnnouncerInArrivalOrderAndStopsReceiving) {
    Device d("10.0.0.2");
    d.search();
    d.run_to(0.3);
    EXPECT_TRUE(d.hear("10.0.0.8", "wanttobeaserver"));
    EXPECT_TRUE(d.hear("10.0.0.7", "iamaserver"));
    EXPECT_TRUE(d.hear("10.0.0.9", "iamaserver"));
    d.run_to(0.3 + kFrame);
    EXPECT_EQ(d.joined, std::vector<std::string>{"10.0.0.7"});
    EXPECT_EQ(d.svc.ReceivedMessages().size(), 3u);  // kept for the menu's polling
    // A receive already under way still lands, but does not start another.
    EXPECT_FALSE(d.hear("10.0.0.9", "iamaserver"));
    d.run_to(10);
    EXPECT_EQ(d.svc.ReceivedMessages().size(), 4u);  // no pruning once stopped
    EXPECT_EQ(d.joined.size(), 1u);
    EXPECT_FALSE(d.link().closed);  // the socket stays open until the next start
}

TEST(LanReceive, OldEntriesGoOnlyOnFramesThatSend) {
    Device d("10.0.0.2");
    d.search();
    d.run_to(0.5);
    d.hear("10.0.0.8", "wanttobeaserver");  // recorded at 0.5
    d.run_to(2.5);
    d.hear("10.0.0.9", "wanttobeaserver");  // recorded at 2.5
    d.run_to(3.6);                           // 0.5 + 3 has passed, but no send since just after 3
    EXPECT_EQ(d.svc.ReceivedMessages().size(), 2u);
    d.run_to(4.05);  // the send just after 4.06 prunes
    EXPECT_EQ(d.svc.ReceivedMessages().size(), 2u);
    d.run_to(4.1);
    auto left = d.svc.ReceivedMessages();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].strIP, "10.0.0.9");
}

TEST(LanReceive, ListIsBoundedUnderAFlood) {
    Device d("10.0.0.2");
    d.search();
    d.run_to(0.1);
    for (size_t i = 0; i < kLanMaxEntries + 50; ++i) d.hear("10.0.0." + std::to_string(i % 250), "wanttobeaserver");
    d.hear("10.0.1.1", "iamaserver");
    auto heard = d.svc.ReceivedMessages();
    EXPECT_EQ(heard.size(), kLanMaxEntries);
    EXPECT_EQ(heard.back().strIP, "10.0.1.1");  // the oldest went, the newest stayed
    d.run_to(0.1 + kFrame);
    EXPECT_EQ(d.joined, std::vector<std::string>{"10.0.1.1"});
}

TEST(LanReceive, ReceiveFromAClosedSessionLeavesNoEntry) {
    Device d("10.0.0.2");
    d.search();
    auto old_receive = d.link().receive;
    d.svc.StopBroadCasting();
    EXPECT_TRUE(d.links[0]->closed);
    d.search();
    EXPECT_FALSE(old_receive("10.0.0.7", "iamaserver"));
    EXPECT_TRUE(d.svc.ReceivedMessages().empty());
    d.run_to(0.5);
    EXPECT_TRUE(d.joined.empty());
}

TEST(LanStates, StartAndStopMoveBetweenStatesWithTheirTexts) {
    Device d("10.0.0.2");
    d.svc.StopBroadCasting();  // from not active: nothing changes
    EXPECT_EQ(d.svc.Message(), "");
    EXPECT_EQ(d.svc.CurrentState(), enuState::NotActive);

    d.search();
    EXPECT_EQ(d.svc.CurrentState(), enuState::Searching);
    d.run_to(0.5);
    d.hear("10.0.0.8", "wanttobeaserver");
    d.svc.StartAnnounceBroadCasting();  // a running search is stopped first, on a new socket
    EXPECT_TRUE(d.links[0]->closed);
    EXPECT_EQ(d.links.size(), 2u);
    EXPECT_EQ(d.svc.CurrentState(), enuState::Announcing);
    EXPECT_EQ(d.svc.Message(), "Announcing we are a server...");
    d.run_to(5);
    EXPECT_EQ(d.svc.ReceivedMessages().size(), 1u);  // pruning is for searching only
    d.svc.StopBroadCasting();
    EXPECT_EQ(d.svc.Message(), "Announcements stopped.");
    EXPECT_EQ(d.svc.CurrentState(), enuState::NotActive);
    EXPECT_TRUE(d.links[1]->closed);
    EXPECT_FALSE(d.svc.objUDPClient);

    d.search();
    EXPECT_TRUE(d.svc.ReceivedMessages().empty());  // a new search starts with an empty list
    d.svc.StopBroadCasting();
    EXPECT_EQ(d.svc.Message(), "Search stopped.");
    size_t sends = d.links[2]->sent.size();
    d.run_to(9);
    EXPECT_EQ(d.links[2]->sent.size(), sends);
}

// A search with the menu's use (no callbacks) still follows the rules.
TEST(LanStates, MissingCallbacksAreSkipped) {
    Device d("10.0.0.2");
    d.svc.StartSearchBroadCasting(nullptr, nullptr);
    d.run_to(5.1);
    EXPECT_EQ(d.svc.Message(), "We will start server.");
    d.svc.StartSearchBroadCasting(nullptr, nullptr);
    d.run_to(5.5);
    d.hear("10.0.0.9", "iamaserver");
    d.run_to(5.6);
    EXPECT_EQ(d.svc.Message(), "We will join");
}

// Without a socket (the port could not be opened) the states still run and the
// failure is logged once, not once a second.
TEST(LanStates, NoSocketIsLoggedOnceAndNothingBreaks) {
    Device d("10.0.0.2");
    d.svc.open_link = [](const LanEndpoint&) { return std::unique_ptr<LanLink>(); };
    log::clear_history();
    d.svc.StartAnnounceBroadCasting();
    d.run_to(4);
    EXPECT_EQ(log::count_containing("no open socket"), 1);
    EXPECT_EQ(d.svc.CurrentState(), enuState::Announcing);
}

TEST(LanOwnAddress, ResolvedAddressOnAnInterfaceWinsElseTheLastInterface) {
    using V = std::vector<std::string>;
    struct Case {
        V resolved, interfaces;
        const char* own;
    } cases[] = {
        {{"192.168.1.5", "10.0.0.3"}, {"10.0.0.3", "192.168.1.5"}, "10.0.0.3"},  // the resolver's last
        {{"127.0.1.1"}, {"10.77.0.2"}, "10.77.0.2"},                             // loopback name
        {{"172.17.0.5"}, {"10.1.1.1", "10.2.2.2"}, "10.2.2.2"},                  // a name from elsewhere
        {{}, {}, "0.0.0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_own_address(c.resolved, c.interfaces), c.own);
}

}  // namespace
