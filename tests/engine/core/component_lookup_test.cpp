// Component lookups skip components by their kind mark before any cast: a
// wrong or missing mark would find the wrong component or none.
#include <gtest/gtest.h>

#include "engine/audio/audio.h"
#include "engine/core/scene.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/render/effects.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"

using namespace kel;

namespace {

// Fills objects with components of many kinds and checks that lookups by base class, by exact
// class and through the hierarchy return the right one, or null when there is none. Adding order
// matters throughout, because a lookup by base class returns the first match and the list forms
// keep that order. Most checks compare addresses, so a component of the right type but from the
// wrong place fails too. The scenes stand alone, so a test that destroys something ends the frame
// itself.
class Plain : public Component {};
class Steer : public Behaviour {};
class Horn : public Behaviour {};

}  // namespace

TEST(ComponentLookup, EachKindFindsItsOwnAndSkipsTheOthers) {
    Scene s("lookup");
    Object& o = s.create("o");
    // The order of these adds decides the results below: sphere comes before box and text before
    // mesh, so they are the first collider and the first renderer.
    auto& plain = o.add<Plain>();
    auto& sphere = o.add<SphereCollider>();
    auto& box = o.add<BoxCollider>();
    auto& text = o.add<TextMesh>();
    auto& mesh = o.add<MeshRenderer>();
    auto& body = o.add<RigidBody>();
    auto& steer = o.add<Steer>();
    auto& light = o.add<Light>();
    auto& filter = o.add<MeshFilter>();
    auto& audio = o.add<AudioSource>();

    // Bases find the first of their kind; classes below a mark still need the exact one.
    EXPECT_EQ(o.get<Component>(), &plain);
    EXPECT_EQ(o.get<Plain>(), &plain);
    EXPECT_EQ(o.get<Collider>(), &sphere);
    EXPECT_EQ(o.get<BoxCollider>(), &box);
    // The object has two colliders, so the kind matches, but neither is a capsule: a shared kind
    // alone must not count as a find.
    EXPECT_EQ(o.get<CapsuleCollider>(), nullptr);
    EXPECT_EQ(o.get<Renderer>(), &text);
    EXPECT_EQ(o.get<MeshRenderer>(), &mesh);
    EXPECT_EQ(o.get<SkidMarks>(), nullptr);
    EXPECT_EQ(o.get<RigidBody>(), &body);
    EXPECT_EQ(o.get<Behaviour>(), &steer);
    EXPECT_EQ(o.get<Steer>(), &steer);
    // Steer is a Behaviour like Horn, so only the exact type check can turn it down.
    EXPECT_EQ(o.get<Horn>(), nullptr);
    EXPECT_EQ(o.get<Light>(), &light);
    EXPECT_EQ(o.get<MeshFilter>(), &filter);
    EXPECT_EQ(o.get<AudioSource>(), &audio);
    EXPECT_EQ(o.get<AudioListener>(), nullptr);

    EXPECT_EQ(o.get_all<Collider>(), (std::vector<Collider*>{&sphere, &box}));
    EXPECT_EQ(o.get_all<Renderer>(), (std::vector<Renderer*>{&text, &mesh}));

    EXPECT_EQ(as_behaviour(&steer), &steer);
    EXPECT_EQ(as_behaviour(&box), nullptr);
    EXPECT_EQ(as_behaviour(&plain), nullptr);
    // Null is valid input and gives null back, so callers need no check of their own.
    EXPECT_EQ(as_behaviour(nullptr), nullptr);
}

TEST(ComponentLookup, ChildrenAndParentsByKind) {
    Scene s("lookup");
    Object& root = s.create("root");
    Object& mid = s.create("mid", &root);
    Object& leaf = s.create("leaf", &mid);
    auto& body = root.add<RigidBody>();
    auto& horn = mid.add<Horn>();
    auto& a = mid.add<BoxCollider>();
    auto& b = leaf.add<SphereCollider>();

    EXPECT_EQ(leaf.get_in_parent<RigidBody>(), &body);
    // The search climbs from the leaf and stops at the nearest match, here the horn on mid.
    EXPECT_EQ(leaf.get_in_parent<Behaviour>(), &horn);
    // The walk down reaches mid before leaf, so its box is found first; asking for a sphere below
    // passes over that box and goes on to the leaf.
    EXPECT_EQ(root.get_in_children<Collider>(), &a);
    EXPECT_EQ(root.get_in_children<SphereCollider>(), &b);
    EXPECT_EQ(root.get_all_in_children<Collider>(), (std::vector<Collider*>{&a, &b}));
    EXPECT_EQ(root.get_in_children<Renderer>(), nullptr);
}

TEST(ComponentLookup, BehavioursListFollowsAddsAndDeletions) {
    Scene s("lookup");
    Object& o = s.create("o");
    auto& steer = o.add<Steer>();
    o.add<BoxCollider>();
    auto& horn = o.add<Horn>();
    auto& spare = o.add<Steer>();
    // The box collider added between them is left out, and the behaviours keep the order in which
    // they were added.
    EXPECT_EQ(o.behaviours(), (std::vector<Behaviour*>{&steer, &horn, &spare}));

    horn.destroy();
    // The horn's removal is completed at the end of the frame, so the list is compared only after
    // this call.
    s.end_frame();
    EXPECT_EQ(o.behaviours(), (std::vector<Behaviour*>{&steer, &spare}));
    auto& late = o.add<Horn>();
    // The new horn goes to the end and does not take the place of the deleted one.
    EXPECT_EQ(o.behaviours(), (std::vector<Behaviour*>{&steer, &spare, &late}));
}
