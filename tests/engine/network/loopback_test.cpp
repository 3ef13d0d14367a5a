// Sessions talking over 127.0.0.1 in one process: numbering, routing of remote
// calls, buffered calls for late joiners, what a leaving player takes with it,
// and the connection limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/network/net_service.h"
#include "net_fixture.h"

namespace kel::test {
namespace {

using net::Target;

// A host and two clients, not yet connected: each test starts the server and joins the clients it
// needs. The pointers from all() point into this struct, so they hold as long as the Game does.
struct Game {
    NetPeer host{"host"}, c1{"c1"}, c2{"c2"};
    std::vector<NetPeer*> all() { return {&host, &c1, &c2}; }
};

// Numbers follow the order of joining, so each join is completed before the next begins: c1
// becomes 1 and c2 becomes 2, with the host at 0.
TEST(NetLoopback, PlayersAreNumberedAndEveryoneHearsTheConnectionEvents) {
    Game g;
    ASSERT_TRUE(g.host.session.start_server(4, 0));
    ASSERT_TRUE(join(g.host, g.c1));
    ASSERT_TRUE(join(g.host, g.c2));
    ASSERT_TRUE(pump(g.all(), [&] { return g.host.has_event("player connected 2 127.0.0.1"); }));

    EXPECT_TRUE(g.host.session.is_server());
    EXPECT_EQ(g.host.session.my_id(), 0);
    EXPECT_EQ(g.c1.session.my_id(), 1);
    EXPECT_EQ(g.c2.session.my_id(), 2);
    EXPECT_TRUE(g.c1.session.is_client());
    // Comparing the whole list also catches a repeated event or one out of order, which has_event
    // would let pass.
    EXPECT_EQ(g.host.rec->events,
              (std::vector<std::string>{"server initialized", "player connected 1 127.0.0.1",
                                        "player connected 2 127.0.0.1"}));
    // c1 was already connected when c2 joined, yet its list holds just its own connection: the
    // joining of other players is reported to the host.
    EXPECT_EQ(g.c1.rec->events, std::vector<std::string>{"connected"});

    g.c1.session.disconnect();
    ASSERT_TRUE(pump(g.all(), [&] { return g.host.has_event("player disconnected 1"); }));
    EXPECT_TRUE(g.c1.has_event("disconnected"));
    EXPECT_EQ(g.host.session.connections().size(), 1u);
}

// Sends one call for each row of the table and checks all three peers, both those that must hear
// it and those that must not.
TEST(NetLoopback, CallsReachTheirTargetsWithTheSender) {
    Game g;
    ASSERT_TRUE(g.host.session.start_server(4, 0));
    ASSERT_TRUE(join(g.host, g.c1));
    ASSERT_TRUE(join(g.host, g.c2));

    struct Case {
        int from;  // 0 host, 1, 2 clients
        Target target;
        // Read as a player number for Target::one; the rows with other targets leave it 0.
        int to;
        std::vector<int> receivers;
    };
    const Case cases[] = {
        {1, Target::server, 0, {0}},
        {0, Target::server, 0, {}},  // the host does not call itself through the network
        {1, Target::one, 2, {2}},
        {1, Target::one, 0, {0}},
        {0, Target::one, 2, {2}},
        {2, Target::one, 2, {2}},
        {1, Target::others, 0, {0, 2}},
        {0, Target::others, 0, {1, 2}},
        {1, Target::all, 0, {0, 1, 2}},
        {0, Target::all, 0, {0, 1, 2}},
    };
    NetPeer* peers[] = {&g.host, &g.c1, &g.c2};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(n));
        // Each case has its own text, m0, m1 and so on, so a line recorded in an earlier case
        // cannot pass for this one.
        std::string text = "m" + std::to_string(n++);
        ASSERT_TRUE(peers[c.from]->view().send("say", c.target, c.to, {text}));
        // The recorder adds " host" to lines whose sender is player 0.
        std::string line = "say " + text + " from " + std::to_string(c.from) + (c.from == 0 ? " host" : "");
        EXPECT_TRUE(pump(g.all(), [&] {
            for (int r : c.receivers)
                if (!peers[r]->has(line)) return false;
            return true;
        }));
        pump_for(g.all(), 0.05);  // time for a stray copy to show up
        for (int p = 0; p < 3; ++p) {
            bool expected = std::find(c.receivers.begin(), c.receivers.end(), p) != c.receivers.end();
            EXPECT_EQ(peers[p]->has(line), expected) << "peer " << p;
        }
    }
    // Routing a call past a peer that is not a target must not count as a drop on any side.
    for (NetPeer* p : peers) EXPECT_EQ(p->session.stats().dropped_total(), 0u);
}

TEST(NetLoopback, SeveralArgumentTypesTravelIntact) {
    Game g;
    ASSERT_TRUE(g.host.session.start_server(4, 0));
    ASSERT_TRUE(join(g.host, g.c1));
    ASSERT_TRUE(join(g.host, g.c2));
    // 2.5 and 3.25 are exact in binary, so the printed text can be compared as it stands with no
    // rounding tolerance.
    ASSERT_TRUE(g.c1.view().rpc("numbers", Target::others, -7, 2.5f, Vec3(1, -2, 3.25f), NetViewId{2, 17}));
    std::string line = "numbers -7 2.500000 1.000000,-2.000000,3.250000 view 2:17";
    EXPECT_TRUE(pump(g.all(), [&] { return g.host.has(line) && g.c2.has(line); }));
}

// Builds a buffer of three calls and one object from two players, then joins c2 before and c3
// after player 1 leaves, to compare what each is given.
TEST(NetLoopback, LateJoinerGetsBufferedCallsAndObjectsInOrderUntilTheirPlayerLeaves) {
    NetPeer host{"host"}, c1{"c1"}, c2{"c2"}, c3{"c3"};
    ASSERT_TRUE(host.session.start_server(4, 0));
    ASSERT_TRUE(join(host, c1));

    host.view().rpc("say", Target::all_buffered, std::string("a"));
    // Waiting here fixes the order in the host's buffer: "a" is through before the client sends
    // "b", and "b" and the box are through before the host sends "c".
    ASSERT_TRUE(pump({&host, &c1}, [&] { return c1.has("say a from 0 host"); }));
    c1.view().rpc("say", Target::all_buffered, std::string("b"));
    Object* box = c1.session.instantiate(kBoxTemplate, Vec3(1, 2, 3), Quat(1, 0, 0, 0));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->get<NetView>()->is_mine());
    ASSERT_TRUE(pump({&host, &c1}, [&] { return host.has("say b from 1") && host.objects_named("box") == 1; }));
    host.view().rpc("say", Target::all_buffered, std::string("c"));
    pump_for({&host, &c1}, 0.05);
    // Three calls, a, b and c, plus the creation of the box.
    EXPECT_EQ(host.session.buffered_count(), 4u);

    ASSERT_TRUE(join(host, c2));
    ASSERT_TRUE(pump({&host, &c1, &c2}, [&] { return c2.rec->calls.size() >= 3 && c2.objects_named("box") == 1; }));
    EXPECT_EQ(c2.rec->calls, (std::vector<std::string>{"say a from 0 host", "say b from 1", "say c from 0 host"}));
    // The object has the same view id on every peer, so the host's copy can be found by the id the
    // owner's object carries.
    auto* copy_view = host.session.find_view(box->get<NetView>()->id());
    ASSERT_NE(copy_view, nullptr);
    EXPECT_FALSE(copy_view->is_mine());
    EXPECT_EQ(copy_view->object().position(), Vec3(1, 2, 3));

    c1.session.disconnect();
    ASSERT_TRUE(pump({&host, &c2},
                     [&] { return host.objects_named("box") == 0 && c2.objects_named("box") == 0; }));
    // The call "b" and the box went with player 1, which leaves the host's own "a" and "c": 4 - 2
    // = 2.
    EXPECT_EQ(host.session.buffered_count(), 2u);

    ASSERT_TRUE(join(host, c3));
    ASSERT_TRUE(pump({&host, &c2, &c3}, [&] { return c3.rec->calls.size() >= 2; }));
    // Two calls have arrived by now; the extra time lets a stray "b" or box show up before the
    // exact comparison.
    pump_for({&host, &c2, &c3}, 0.05);
    EXPECT_EQ(c3.rec->calls, (std::vector<std::string>{"say a from 0 host", "say c from 0 host"}));
    EXPECT_EQ(c3.objects_named("box"), 0);
}

TEST(NetLoopback, DeletingAnObjectOverTheNetworkRemovesItEverywhereAndFromTheBuffer) {
    Game g;
    ASSERT_TRUE(g.host.session.start_server(4, 0));
    ASSERT_TRUE(join(g.host, g.c1));
    ASSERT_TRUE(join(g.host, g.c2));
    // Created by c2, so c2 is the owner and both the host and c1 hold copies.
    Object* box = g.c2.session.instantiate(kBoxTemplate, Vec3(0), Quat(1, 0, 0, 0));
    ASSERT_TRUE(pump(g.all(), [&] { return g.host.objects_named("box") == 1 && g.c1.objects_named("box") == 1; }));

    // Not the owner: refused where it is asked, nothing sent.
    Object* copy = &g.c1.session.find_view(box->get<NetView>()->id())->object();
    // The id is the shared one but the object is c1's own copy, so this asks for the removal of
    // something c1 does not own.
    EXPECT_FALSE(g.c1.session.destroy(*copy));
    EXPECT_TRUE(g.c2.session.destroy(*box));
    ASSERT_TRUE(pump(g.all(), [&] {
        return g.host.objects_named("box") == 0 && g.c1.objects_named("box") == 0 && g.c2.objects_named("box") == 0;
    }));
    // The creation must leave the buffer along with the object, or a later joiner would be given a
    // box that is gone.
    EXPECT_EQ(g.host.session.buffered_count(), 0u);
}

TEST(NetLoopback, AFifthPlayerIsRefusedWithItsReasonOnBothSides) {
    // The limit of 4 counts the host as a player: with three clients joined the server is full,
    // and c4 is the fifth.
    NetPeer host{"host"}, c1{"c1"}, c2{"c2"}, c3{"c3"}, c4{"c4"};
    ASSERT_TRUE(host.session.start_server(4, 0));
    for (NetPeer* c : {&c1, &c2, &c3}) ASSERT_TRUE(join(host, *c));
    // The log is shared by all peers in this process, so it is emptied here to make the counts
    // below cover the refused attempt alone.
    log::clear_history();

    // True means that the attempt has begun; the refusal arrives later as an event, which the next
    // line waits for.
    ASSERT_TRUE(c4.session.connect("127.0.0.1", host.session.port()));
    ASSERT_TRUE(pump({&host, &c1, &c2, &c3, &c4}, [&] { return !c4.rec->events.empty(); }));
    EXPECT_EQ(c4.rec->events, std::vector<std::string>{"failed server_full"});
    EXPECT_FALSE(c4.session.connected());
    EXPECT_EQ(c4.session.role(), NetRole::none);
    EXPECT_EQ(log::count_containing("refused a player from 127.0.0.1"), 1);
    EXPECT_EQ(log::count_containing("the server refused us: The server is full"), 1);
    EXPECT_EQ(host.session.connections().size(), 3u);
    EXPECT_FALSE(host.has_event("player connected 4 127.0.0.1"));
}

// Lowering the limit below the number already connected affects joining alone, so c1 must still be
// able to send.
TEST(NetLoopback, ALimitOfZeroAtRunTimeRefusesNewPlayersAndKeepsThoseConnected) {
    Game g;
    ASSERT_TRUE(g.host.session.start_server(4, 0));
    ASSERT_TRUE(join(g.host, g.c1));
    g.host.session.set_connection_limit(0);

    ASSERT_TRUE(g.c2.session.connect("127.0.0.1", g.host.session.port()));
    ASSERT_TRUE(pump(g.all(), [&] { return !g.c2.rec->events.empty(); }));
    // Zero gives a reason of its own, joins_closed, where a full server gives server_full.
    EXPECT_EQ(g.c2.rec->events, std::vector<std::string>{"failed joins_closed"});

    EXPECT_TRUE(g.c1.session.connected());
    g.c1.view().rpc("say", Target::server, std::string("still here"));
    EXPECT_TRUE(pump(g.all(), [&] { return g.host.has("say still here from 1"); }));

    g.host.session.set_connection_limit(4);  // and open again
    NetPeer c3{"c3"};
    EXPECT_TRUE(join(g.host, c3));
}

TEST(NetLoopback, ClosingAConnectionDisconnectsThatPlayerOnly) {
    Game g;
    ASSERT_TRUE(g.host.session.start_server(4, 0));
    ASSERT_TRUE(join(g.host, g.c1));
    ASSERT_TRUE(join(g.host, g.c2));
    // The argument is the player number, here c1 since it joined first.
    g.host.session.close_connection(1);
    ASSERT_TRUE(pump(g.all(), [&] { return g.c1.has_event("disconnected") && g.host.has_event("player disconnected 1"); }));
    EXPECT_TRUE(g.c2.session.connected());

    g.host.session.disconnect();
    // When the host ends the session, both the remaining client and the host itself get the event.
    ASSERT_TRUE(pump(g.all(), [&] { return g.c2.has_event("disconnected") && g.host.has_event("disconnected"); }));
    EXPECT_FALSE(g.host.session.is_server());
}

// An address that cannot be used fails in both ways: connect returns false, and the behaviours
// still get a failure event with a name.
TEST(NetLoopback, ConnectingNowhereFailsWithAnErrorName) {
    NetPeer c{"c"};
    EXPECT_FALSE(c.session.connect("no such host name.invalid", 22079));
    pump_for({&c}, 0.01);
    EXPECT_EQ(c.rec->events, std::vector<std::string>{"failed bad_address"});
}

TEST(NetLoopback, CallsForAViewStillLoadingWaitThenArriveOrAreDroppedAndCounted) {
    NetPeer host{"host"}, c1{"c1"};
    ASSERT_TRUE(host.session.start_server(4, 0));
    ASSERT_TRUE(join(host, c1));
    // Shortened so the last part of the test need not wait long, yet longer than the 0.1 s for
    // which the first call is held below.
    c1.session.pending_seconds = 0.3;
    Object& later = c1.scene.create("later");
    // The object has a recorder but no view yet, so nothing on the client answers to scene view 2.
    auto& rec = later.add<NetRecorder>();

    // View 2 is not on the client yet, as while its scene loads.
    ASSERT_TRUE(host.session.call(NetViewId::scene(2), "say", Target::others, {std::string("waits")}));
    pump_for({&host, &c1}, 0.1);
    EXPECT_TRUE(rec.calls.empty());
    // Adding the view is what releases the waiting call; the host does not send it again.
    later.add<NetView>(NetViewId::scene(2));
    ASSERT_TRUE(pump({&host, &c1}, [&] { return !rec.calls.empty(); }));
    EXPECT_EQ(rec.calls, std::vector<std::string>{"say waits from 0 host"});
    EXPECT_EQ(c1.session.stats().dropped_total(), 0u);

    // One whose view never comes is dropped after the wait.
    ASSERT_TRUE(host.session.call(NetViewId::scene(3), "say", Target::others, {std::string("never")}));
    ASSERT_TRUE(pump({&host, &c1}, [&] { return c1.session.stats().count(NetDrop::no_view) == 1; }));

    // The queue is bounded.
    for (size_t i = 0; i < NetSession::kMaxPending + 5; ++i)
        host.session.call(NetViewId::scene(4), "say", Target::others, {std::string("flood")});
    // One drop is counted already, and the 5 calls beyond the queue's size bring it to 6. More may
    // follow as queued calls run out of time, hence the >=.
    ASSERT_TRUE(pump({&host, &c1}, [&] { return c1.session.stats().count(NetDrop::no_view) >= 6; }));
}

// Records its own start among the calls, to show which came first.
class StartsLate : public NetRecorder {
public:
    // Writes into the same list as the received calls, so the order of the two can be read from
    // it.
    void start() override { calls.push_back("start"); }
};

TEST(NetLoopback, ACallWaitsForTheBehaviourThatTakesItToStart) {
    NetPeer host{"host"}, c1{"c1"};
    ASSERT_TRUE(host.session.start_server(4, 0));
    ASSERT_TRUE(join(host, c1));
    // As in a scene's first frame: the object is there, its start still to come.
    Object& late = c1.scene.create("late");
    late.add<NetView>(NetViewId::scene(2));
    auto& rec = late.add<StartsLate>();
    ASSERT_TRUE(host.session.call(NetViewId::scene(2), "say", Target::others, {std::string("hello")}));
    // The call is sent and given time to arrive before the client runs a frame with the new
    // object. Otherwise start might run first simply because the call was late, and the order
    // would prove nothing.
    host.session.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(pump({&host, &c1}, [&] { return rec.calls.size() == 2; }));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"start", "say hello from 0 host"}));
}

// Three times the share of one frame is sent by c1 and a single call by c2, and the host then
// takes it all in one frame.
TEST(NetLoopback, AClientFloodingTheHostIsCutAtItsShareOfAFrameAndCounted) {
    Game g;
    ASSERT_TRUE(g.host.session.start_server(4, 0));
    ASSERT_TRUE(join(g.host, g.c1));
    ASSERT_TRUE(join(g.host, g.c2));
    const int sent = 3 * NetSession::kMaxPerPeerFrame;
    for (int i = 0; i < sent; ++i)
        g.c1.session.call(NetViewId::scene(kMainView), "say", Target::server, {std::to_string(i)});
    g.c2.session.call(NetViewId::scene(kMainView), "say", Target::server, {std::string("still heard")});
    // Both clients send and the messages get time to arrive before the host runs. If they were
    // spread over several host frames, each would bring a fresh share and the drop count would be
    // smaller.
    g.c1.session.poll();
    g.c2.session.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g.host.frame();  // all of it in one frame
    const NetStats& st = g.host.session.stats();
    // One share is taken and the other two are dropped, since three were sent.
    EXPECT_EQ(st.count(NetDrop::flood), uint64_t(sent - NetSession::kMaxPerPeerFrame));
    EXPECT_TRUE(g.host.has("say 0 from 1"));
    // Calls are taken in the order sent, so the first gets through and the last is among those
    // cut.
    EXPECT_FALSE(g.host.has("say " + std::to_string(sent - 1) + " from 1"));
    // The share is counted for each client, so c1's flood does not use up c2's.
    EXPECT_TRUE(g.host.has("say still heard from 2"));
    // The next frame takes that client's messages again.
    g.c1.session.call(NetViewId::scene(kMainView), "say", Target::server, {std::string("after")});
    ASSERT_TRUE(pump(g.all(), [&] { return g.host.has("say after from 1"); }));
}

// Each refused call reports false to the caller at once, so no frame has to be run here.
TEST(NetLoopback, WhatCannotTravelIsNotSent) {
    NetPeer host{"host"};
    EXPECT_FALSE(host.view().rpc("say", Target::all, std::string("before the server")));
    ASSERT_TRUE(host.session.start_server(4, 0));
    EXPECT_FALSE(host.view().rpc("say", Target::all, std::string(1 << 20, 'x')));
    // A bell character is refused while the line break in the last check is accepted, so control
    // characters are not all treated alike.
    EXPECT_FALSE(host.view().rpc("say", Target::all, std::string("bell\a")));
    EXPECT_FALSE(host.view().rpc("no spaces", Target::all));
    // Of the four arguments just the NaN is at fault; one bad value refuses the whole call.
    EXPECT_FALSE(host.view().rpc("numbers", Target::all, 1, std::numeric_limits<float>::quiet_NaN(), Vec3(0),
                                 NetViewId{0, 1}));
    EXPECT_EQ(host.session.instantiate("no_such_template", Vec3(0), Quat(1, 0, 0, 0)), nullptr);
    EXPECT_TRUE(host.view().rpc("say", Target::all, std::string("fine\nwith a line break")));
}

}  // namespace
}  // namespace kel::test

namespace kel::test {
namespace {

// The engine's session, polled by the frame loop, across a scene load: a call
// for the next scene's view waits until that scene is there.
TEST(NetLoopback, TheEngineSessionOutlivesSceneLoadsAndCallsWaitForTheNextScene) {
    // Returns a function that builds a scene around one view. The number is captured by value
    // because the function runs later, when the scene is loaded.
    auto scene_with_view = [](int number) {
        return [number](Scene& s) {
            Object& o = s.create("zzMain");
            o.add<NetView>(NetViewId::scene(number));
            o.add<NetRecorder>();
        };
    };
    SceneRegistry::add("net_test_menu", scene_with_view(1));
    SceneRegistry::add("net_test_race", scene_with_view(2));
    Engine engine;
    // The session belongs to the engine's service and not to a scene, so this reference stays good
    // across the scene load below.
    NetSession& host = engine.add_service(std::make_unique<NetService>()).session();
    engine.load_scene("net_test_menu");
    // Looks the recorder up anew each time: loading a scene replaces the object, and a kept
    // pointer would refer to the old one.
    auto recorder = [&] { return engine.scene()->find("zzMain")->get<NetRecorder>(); };
    NetPeer c1{"c1"};
    // Steps the engine and the client together for up to 3000 rounds. The condition is tested
    // after the frames, so even one that is true from the start runs a single round.
    auto run_until = [&](auto done) {
        for (int i = 0; i < 3000; ++i) {
            engine.frame(1.0 / 60.0);
            c1.frame();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };

    ASSERT_TRUE(host.start_server(4, 0));
    ASSERT_TRUE(c1.session.connect("127.0.0.1", host.port()));
    ASSERT_TRUE(run_until([&] { return c1.session.connected() && recorder()->events.size() == 2; }));
    EXPECT_EQ(recorder()->events, (std::vector<std::string>{"server initialized", "player connected 1 127.0.0.1"}));

    // Meant for view 2, which the menu scene lacks: it has view 1.
    ASSERT_TRUE(c1.session.call(NetViewId::scene(2), "say", Target::server, {std::string("for the race")}));
    // Thirty rounds give the call ample time to arrive, so the empty list shows that it is being
    // held and was not handed to view 1.
    for (int i = 0; i < 30; ++i) run_until([] { return true; });
    EXPECT_TRUE(recorder()->calls.empty());

    engine.load_scene("net_test_race");
    ASSERT_TRUE(run_until([&] { return !recorder()->calls.empty(); }));
    EXPECT_EQ(engine.scene()->name(), "net_test_race");
    EXPECT_EQ(recorder()->calls, std::vector<std::string>{"say for the race from 1"});
    // The connection made in the menu must still stand: the scene changed, but the client did not
    // have to join again.
    EXPECT_TRUE(host.connected());
    EXPECT_EQ(host.connections().size(), 1u);
}

}  // namespace
}  // namespace kel::test
