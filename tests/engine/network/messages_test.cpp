// The message reader and the remote-call whitelist: what another machine sends
// is decoded exactly or not at all, and a call runs only if the receiving
// behaviour declared it, with those argument types, from that sender.
#include <gtest/gtest.h>

#include <random>

#include "engine/core/log.h"
#include "engine/network/wire.h"
#include "net_fixture.h"
#include "support/event_listener.h"

namespace kel::test {
namespace {

using net::Target;
using Bytes = std::vector<uint8_t>;

// A well-formed text call that every NetRecorder accepts from anyone. Several hostile cases start
// from its bytes and spoil one thing, so that a drop can have only one cause.
net::Call say_call(uint8_t sender, std::string text, NetViewId view = NetViewId::scene(kMainView)) {
    return net::Call{sender, Target::all, 0, view, "say", {std::move(text)}};
}
Bytes bytes_of(const net::Message& m) { return net::encode(m); }

// Decoded messages are compared with ==, without a tolerance for floats, so the encoding must lose
// nothing. The calls cover five kinds of argument, an empty argument list and a text with a
// newline, which must pass although the escape character in the hostile cases must not.
TEST(NetWire, EveryMessageSurvivesARoundTrip) {
    const net::Message messages[] = {
        net::Welcome{3},
        net::Refuse{NetError::server_full, "The server is full"},
        net::Call{2, Target::one, 1, NetViewId{1, 9}, "actualiza",
                  {NetViewId{2, 4}, 3, std::string("Ana\nBo"), Vec3(0.5f, 0.25f, 1), 1.5f}},
        net::Call{0, Target::all_buffered, 0, NetViewId::scene(1), "StartGameNow", {}},
        net::Create{1, NetViewId{1, 5}, "car3", 0, Vec3(1, 2, 3), glm::normalize(Quat(0.9f, 0.1f, 0.3f, 0))},
        net::Destroy{1, NetViewId{1, 5}},
        net::State{1, NetViewId{1, 5}, 12.25, Vec3(4, 5, 6), Quat(1, 0, 0, 0), Vec3(-1, 0, 20), -12.5f, 900, 0x5},
    };
    for (const net::Message& m : messages) {
        auto back = net::decode(bytes_of(m));
        // A refused message comes back as an empty optional, so this has to stop the test before
        // the next line dereferences it.
        ASSERT_TRUE(back.has_value()) << "message type " << m.index();
        EXPECT_EQ(*back, m);
    }
}

// Where a hostile message is fed in, what it is, and how it must be counted.
struct Hostile {
    const char* name;
    bool at_client;  // else at the host, as if from client 1
    Bytes bytes;
    NetDrop drop;
};

// Works on its own copy, so one good message can be the base of many cases. at() throws for an
// offset past the end instead of writing outside the buffer.
Bytes patched(Bytes b, size_t at, uint8_t v) {
    b.at(at) = v;
    return b;
}

// Rows that expect malformed must fail while their bytes are read. The other rows are properly
// encoded messages, which have to get through the reader and be refused by a later check: the
// name, the argument types, the sender's rights or the template.
std::vector<Hostile> hostile_messages() {
    Bytes good = bytes_of(say_call(1, "hello"));
    // Call layout: type, sender, target, to, view owner, view number (4), method…
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes huge_view = good;
    // Bytes 5 to 8 are the four bytes of the view number, so setting all of them gives the same
    // pattern in either byte order.
    huge_view[5] = huge_view[6] = huge_view[7] = huge_view[8] = 0xff;
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    Bytes garbage(200);
    for (auto& b : garbage) b = static_cast<uint8_t>(rng());
    // Overwrites the random first byte, which is the message type, so the outcome does not depend
    // on the generator happening to produce a real type.
    garbage[0] = 0xEE;
    Bytes long_length = good;  // the text claims more bytes than there are
    // The argument types match NetRecorder::numbers, so once the float is patched it is the only
    // reason left to drop the call.
    Bytes nan_float = bytes_of(net::Call{1, Target::all, 0, NetViewId::scene(kMainView), "numbers",
                                         {1, 0.0f, Vec3(0), NetViewId{0, 1}}});
    // Counted back from the end: the view takes a tag and 5 bytes, the vector a tag and 12, then
    // come the float's own 4, so it starts 23 bytes before the end. Writing c0 and 7f into its
    // upper two bytes makes 0x7fc00000, a quiet NaN. Changing the argument list above means
    // redoing this sum.
    size_t float_at = nan_float.size() - (1 + 5) - (1 + 12) - 4;  // the float's 4 bytes
    nan_float[float_at + 2] = 0xc0;
    nan_float[float_at + 3] = 0x7f;

    // Some rows differ from valid input by as little as possible: kMaxText + 1 is one byte over
    // the cap, "caf\xc3" ends after a lead byte with no continuation, and c0 af is a two-byte
    // spelling of the slash, which UTF-8 allows only as one byte.
    return {
        {"unknown call", false, bytes_of(net::Call{1, Target::all, 0, NetViewId::scene(kMainView), "nosuch", {}}),
         NetDrop::unknown_call},
        {"a name callable only locally", false,
         bytes_of(net::Call{1, Target::all, 0, NetViewId::scene(kMainView), "local_only", {}}), NetDrop::unknown_call},
        {"int where text is declared", false,
         bytes_of(net::Call{1, Target::all, 0, NetViewId::scene(kMainView), "say", {5}}), NetDrop::wrong_args},
        {"one argument too many", false,
         bytes_of(net::Call{1, Target::all, 0, NetViewId::scene(kMainView), "say", {std::string("a"), 1}}),
         NetDrop::wrong_args},
        {"host-only call from a client", false,
         bytes_of(net::Call{1, Target::server, 0, NetViewId::scene(kMainView), "order", {1}}), NetDrop::not_allowed},
        {"host-only call from a client, relayed", true,
         bytes_of(net::Call{1, Target::all, 0, NetViewId::scene(kMainView), "order", {1}}), NetDrop::not_allowed},
        {"owner-only call on a scene view from a client", false,
         bytes_of(net::Call{1, Target::all, 0, NetViewId::scene(kMainView), "mine", {1}}), NetDrop::not_allowed},
        {"out-of-range view number", false, huge_view, NetDrop::malformed},
        {"view owned by a player that cannot exist", false, patched(good, 4, 40), NetDrop::malformed},
        {"sender out of range", true, patched(good, 1, 200), NetDrop::malformed},
        {"unknown target", false, patched(good, 2, 9), NetDrop::malformed},
        {"truncated", false, truncated, NetDrop::malformed},
        {"trailing bytes", false, trailing, NetDrop::malformed},
        {"1 MB text", false, bytes_of(say_call(1, std::string(1 << 20, 'x'))), NetDrop::malformed},
        {"text over the cap", false, bytes_of(say_call(1, std::string(net::kMaxText + 1, 'x'))), NetDrop::malformed},
        {"text length past the end", false, patched(long_length, 10, 0x7f), NetDrop::malformed},
        {"control character in a text", false, bytes_of(say_call(1, "a\x1b[2J")), NetDrop::malformed},
        {"broken UTF-8", false, bytes_of(say_call(1, "caf\xc3")), NetDrop::malformed},
        {"overlong UTF-8", false, bytes_of(say_call(1, "\xc0\xaf")), NetDrop::malformed},
        {"not a number", false, nan_float, NetDrop::malformed},
        {"garbage", false, garbage, NetDrop::malformed},
        {"empty", false, {}, NetDrop::malformed},
        {"creation from an unregistered template", false,
         bytes_of(net::Create{1, NetViewId{1, 1}, "rocket", 0, Vec3(0), Quat(1, 0, 0, 0)}), NetDrop::bad_template},
        {"creation of another player's view", false,
         bytes_of(net::Create{1, NetViewId{2, 1}, kBoxTemplate, 0, Vec3(0), Quat(1, 0, 0, 0)}), NetDrop::not_allowed},
        {"movement of another player's view", false,
         bytes_of(net::State{1, NetViewId{0, 1}, 1.0, Vec3(0), Quat(1, 0, 0, 0), Vec3(0), 0, 0, 0}),
         NetDrop::not_allowed},
        {"deletion of another player's object", true, bytes_of(net::Destroy{2, NetViewId{1, 1}}),
         NetDrop::not_allowed},
        {"a welcome from a client", false, bytes_of(net::Welcome{1}), NetDrop::not_allowed},
        {"a second welcome", true, bytes_of(net::Welcome{3}), NetDrop::not_allowed},
    };
}

TEST(NetWhitelist, HostileMessagesAreDroppedCountedAndNothingIsApplied) {
    NetPeer host{"host"}, c1{"c1"}, c2{"c2"};
    ASSERT_TRUE(host.session.start_server(4, 0));
    // The order of the joins matters: c1 has to become player 1, because the cases name 1 as
    // sender and the loop checks that number.
    ASSERT_TRUE(join(host, c1));
    ASSERT_TRUE(join(host, c2));
    pump_for({&host, &c1, &c2}, 0.05);
    // Taken once, before the first case, so an object created or deleted by any case also shows in
    // the cases after it.
    const size_t host_objects = host.scene.object_count(), client_objects = c1.scene.object_count();

    for (const Hostile& h : hostile_messages()) {
        SCOPED_TRACE(h.name);
        NetPeer& at = h.at_client ? c1 : host;
        // A copy, not a reference, since the counters change during the receive below.
        NetStats before = at.session.stats();
        // Hands the bytes straight to the session, past the socket. The first argument is the
        // player they count as coming from: 0 is the host, 1 is the first client.
        at.session.receive(h.at_client ? 0 : 1, h.bytes);
        pump_for({&host, &c1, &c2}, 0.02);  // nothing relayed arrives anywhere either
        EXPECT_EQ(at.session.stats().count(h.drop), before.count(h.drop) + 1);
        // Together with the line above, this shows that one bad message is counted once and under
        // one reason only.
        EXPECT_EQ(at.session.stats().dropped_total(), before.dropped_total() + 1);
        // The recorders are not cleared between cases, so a call that slips through keeps failing
        // from there on. The first failing trace names the culprit.
        for (NetPeer* p : {&host, &c1, &c2}) EXPECT_TRUE(p->rec->calls.empty()) << p->scene.name();
        EXPECT_EQ(host.scene.object_count(), host_objects);
        EXPECT_EQ(c1.scene.object_count(), client_objects);
        // If the host passed a bad message on, c2 would refuse it and count it here.
        EXPECT_EQ(c2.session.stats().dropped_total(), 0u);
        // The second welcome carries number 3, and c1 must not take it over.
        EXPECT_EQ(c1.session.my_id(), 1);
    }

    // The same channel still carries honest calls afterwards, with the sender the host saw.
    host.session.receive(1, bytes_of(say_call(2, "honest")));  // the claimed sender is overwritten
    EXPECT_TRUE(pump({&host, &c1, &c2}, [&] { return host.has("say honest from 1") && c2.has("say honest from 1"); }));
}

// Declares the same remote name as NetRecorder but with an int argument, so a text call fits one
// of the two and not the other.
class OtherSay : public Behaviour {
    KEL_METHODS(OtherSay)

public:
    static void describe_methods(MethodTable& t) { t.remote("say", &OtherSay::say, RemoteFrom::anyone); }
    void say(int) { ++runs; }
    int runs = 0;
};

TEST(NetWhitelist, ACallIsNeverHalfAppliedAcrossBehaviours) {
    // Two behaviours on one view declare "say", one with other argument types:
    // neither runs.
    NetPeer host{"host"};
    ASSERT_TRUE(host.session.start_server(4, 0));
    // Added to the object that already carries the view and the recorder, so one incoming "say"
    // concerns both. The types must be checked for both before either runs: the text would suit
    // the recorder, yet its list has to stay empty, and the call counts as one drop, not two.
    auto& other = host.main->add<OtherSay>();
    host.session.receive(1, bytes_of(say_call(1, "x")));
    EXPECT_EQ(host.session.stats().count(NetDrop::wrong_args), 1u);
    EXPECT_TRUE(host.rec->calls.empty());
    EXPECT_EQ(other.runs, 0);
}

}  // namespace
}  // namespace kel::test

namespace kel::test {
namespace {

TEST(NetWhitelist, AFloodOfDropsIsCountedInFullButLoggedAtMostOnceASecond) {
    NetPeer host{"host"};
    ASSERT_TRUE(host.session.start_server(4, 0));
    // Clears lines logged while the server started, so the counts below cover only the flood.
    log::clear_history();
    const Bytes junk = {0xEE, 1, 2, 3};
    const Bytes unknown = bytes_of(net::Call{1, Target::all, 0, NetViewId::scene(kMainView), "nosuch", {}});
    // Two kinds of drop alternate, 50 of each, and each kind must get its own single line. With
    // one limit shared by both, the second kind would log nothing. The expected 1 relies on the
    // loop finishing within a second.
    for (int i = 0; i < 50; ++i) {
        host.session.receive(1, junk);
        host.session.receive(1, unknown);
    }
    EXPECT_EQ(host.session.stats().count(NetDrop::malformed), 50u);
    EXPECT_EQ(host.session.stats().count(NetDrop::unknown_call), 50u);
    EXPECT_EQ(log::count_containing("dropped a malformed message"), 1);
    EXPECT_EQ(log::count_containing("dropped a unknown_call message"), 1);
}

TEST(NetEvents, ConnectionsLeavingAndDropsGoToTheEventStream) {
    EventListener heard;
    NetPeer host{"host"}, c1{"c1"};
    ASSERT_TRUE(host.session.start_server(4, 0));
    ASSERT_TRUE(join(host, c1));
    // Fed to the host alone, so this drop appears once in the stream.
    host.session.receive(1, Bytes{0xEE});
    c1.session.disconnect();
    // The host learns of the departure only through the network, so both peers are pumped until it
    // has, before the events are read.
    ASSERT_TRUE(pump({&host, &c1}, [&] { return host.has_event("player disconnected 1"); }));

    std::vector<std::string> kinds;
    for (const auto& e : heard.all())
        if (e.value("event", "") == "net") kinds.push_back(e.value("kind", "") + " " + std::to_string(e.value("player", -1)));
    // Both peers run in this process and report to the same stream, which is why joining and
    // leaving each appear twice for player 1, on either side of the single drop.
    EXPECT_EQ(kinds, (std::vector<std::string>{"connected 1", "connected 1", "dropped-message 1", "left 1", "left 1"}));
}

}  // namespace
}  // namespace kel::test
