// Whether a component counts as active and enabled follows its object's place
// in the hierarchy at every moment, hooks included.
#include <gtest/gtest.h>

#include <functional>

#include "support/world.h"

using namespace kel;

namespace {

// Moves one object through a chain of activations and parent changes and checks after each that
// its components agree with it about being active. Two components sit on that object: the first
// looks at the second from its enable hook, which catches a state that is updated one component at
// a time. The test then covers the component's own enabled flag and its destruction.
class Peer : public Component {};

// Reads a sibling that comes after it on the same object from its enable hook.
class Looker : public Behaviour {
public:
    Peer* peer = nullptr;
    int enabled_calls = 0, peer_seen_active = 0;
    void on_enable() override {
        ++enabled_calls;
        if (peer && peer->active_and_enabled()) ++peer_seen_active;
    }
};

}  // namespace

TEST(Activity, ComponentsFollowTheirObjectsActivityThroughTheHierarchy) {
    test::World w([](Scene& s) {
        Object& top = s.create("top");
        s.create("mid", &top);
        s.create("spare").set_active(false);
    });
    Scene& s = w.scene();
    Object& top = *s.find("top");
    Object& mid = *s.find("mid");
    // Must come before the components are added: an enable hook that ran while peer was still null
    // would raise enabled_calls alone and break the equality at the end.
    top.set_active(false);
    Object& leaf = s.create("leaf", &mid);
    auto& looker = leaf.add<Looker>();
    auto& peer = leaf.add<Peer>();
    looker.peer = &peer;

    struct Step {
        const char* what;
        std::function<void()> change;
        bool active;
    };
    Object* spare = nullptr;
    for (Object* r : s.roots())
        if (r->name == "spare") spare = r;
    ASSERT_NE(spare, nullptr);
    // The steps run in order and each starts from the state the last one left. Moving back under
    // mid gives true only because top was activated in the second step and has stayed so.
    const Step steps[] = {
        {"added under an inactive ancestor", [] {}, false},
        {"ancestor activated", [&] { top.set_active(true); }, true},
        {"own flag off", [&] { leaf.set_active(false); }, false},
        {"own flag on", [&] { leaf.set_active(true); }, true},
        {"moved under an inactive root", [&] { leaf.set_parent(spare); }, false},
        {"that root activated", [&] { spare->set_active(true); }, true},
        {"parent deactivated", [&] { spare->set_active(false); }, false},
        {"moved back under an active parent", [&] { leaf.set_parent(&mid); }, true},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        st.change();
        EXPECT_EQ(leaf.active(), st.active);
        EXPECT_EQ(peer.active_and_enabled(), st.active);
        EXPECT_EQ(looker.active_and_enabled(), st.active);
    }
    peer.set_enabled(false);
    EXPECT_FALSE(peer.active_and_enabled());
    peer.set_enabled(true);
    // Every enable hook saw the sibling after it already active.
    EXPECT_GT(looker.enabled_calls, 0);
    // The leaf turns from inactive to active four times in the table, and equal counts mean that
    // no hook ran before its sibling was up to date.
    EXPECT_EQ(looker.peer_seen_active, looker.enabled_calls);
    peer.destroy();
    EXPECT_FALSE(peer.active_and_enabled()) << "destroyed, though still there until the end of the frame";
}
