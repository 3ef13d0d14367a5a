// World values are cached per object: every change above or at an object must
// reach it, with the same bits as composing the chain afresh.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/world.h"

using namespace kel;

namespace {

// The world values composed from the locals on the spot, in the engine's order.
struct Fresh {
    // The defaults are the identity pose: a unit matrix, no offset, no turn and a scale of 1.
    Mat4 matrix{1};
    Vec3 position{0};
    Quat rotation{1, 0, 0, 0};
    Vec3 scale{1};
};
// Recurses up to the root and combines on the way down, reading local values and parent links but
// none of the cached world values.
Fresh compose(const Object& o) {
    if (!o.parent()) return {o.local_matrix(), o.local_position(), o.local_rotation(), o.local_scale()};
    Fresh p = compose(*o.parent());
    // The results are compared bit for bit, so the grouping matters: (A * B) * C and A * (B * C)
    // can differ in the last bits of a float. The scale is a plain product per component, without
    // regard to rotation.
    return {p.matrix * o.local_matrix(), Vec3(p.matrix * Vec4(o.local_position(), 1)), p.rotation * o.local_rotation(),
            p.scale * o.local_scale()};
}

}  // namespace

TEST(TransformCache, FollowsEveryChangeOnTheChainAndItsVersionGrows) {
    test::World w([](Scene& s) {
        Object& top = s.create("top");
        top.set_position({3, 1, -2});
        Object& mid = s.create("mid", &top);
        mid.set_local_position({0, 0, 5});
        mid.set_local_euler_angles({10, 30, 0});
        s.create("leaf", &mid).set_local_position({1, 2, 3});
        s.create("other").set_position({-40, 0, 7});
    });
    Scene& s = w.scene();
    Object& top = *s.find("top");
    Object& mid = *s.find("mid");
    Object& leaf = *s.find("leaf");
    Object& other = *s.find("other");

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // Applied in order, each to the state the last one left: leaf goes from mid to other, then to
    // the root, then back under mid. Steps that move an ancestor depend on who the parent is at
    // that point.
    const Step steps[] = {
        {"grandparent moves", [&] { top.set_position({9, -1, 4}); }},
        {"grandparent turns", [&] { top.rotate({0, 45, 0}); }},
        {"parent scales", [&] { mid.set_local_scale({2, 0.5f, 3}); }},
        {"own local move", [&] { leaf.set_local_position({-1, 0, 2}); }},
        {"reparent keeping the world pose", [&] { leaf.set_parent(&other); }},
        {"old parent moves after the reparent", [&] { mid.set_position({100, 0, 0}); }},
        {"new parent moves", [&] { other.translate({0, 3, 0}); }},
        {"to the root, a shorter chain", [&] { leaf.set_parent(nullptr, false); }},
        {"back under a scaled parent", [&] { leaf.set_parent(&mid, false); }},
    };
    uint64_t version = leaf.world_version();
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        (void)leaf.position();  // the cache is filled before each change
        st.change();
        Fresh f = compose(leaf);
        // Exact equality on purpose; a tolerance would hide a value composed by another route.
        EXPECT_EQ(leaf.local_to_world(), f.matrix);
        EXPECT_EQ(leaf.position(), f.position);
        EXPECT_EQ(leaf.rotation(), f.rotation);
        EXPECT_EQ(leaf.lossy_scale(), f.scale);
        EXPECT_EQ(leaf.world_to_local(), glm::inverse(f.matrix));
        uint64_t now = leaf.world_version();
        // The one step that does not touch leaf's chain: leaf hangs under other by then, so moving
        // mid must leave its version alone.
        if (std::string(st.what) == "old parent moves after the reparent") {
            EXPECT_EQ(now, version) << "a former parent no longer counts";
        } else {
            // Any growth will do, since a single change may raise the version by more than one.
            EXPECT_GT(now, version);
        }
        version = now;
    }
    // Reads alone and moves elsewhere leave the version alone.
    (void)leaf.local_to_world();
    // leaf is back under mid, so other is no longer above it.
    other.set_position({0, 0, 0});
    EXPECT_EQ(leaf.world_version(), version);
}

// The scene-wide change count lets systems skip a whole pass when nothing moved.
TEST(TransformCache, EveryMoveReparentOrActivityChangeCountsAndNothingElseDoes) {
    test::World w([](Scene& s) {
        Object& top = s.create("top");
        s.create("leaf", &top).set_local_position({1, 2, 3});
        s.create("other");
    });
    Scene& s = w.scene();
    Object& top = *s.find("top");
    Object& leaf = *s.find("leaf");
    Object& other = *s.find("other");

    // counts says whether the change must move the scene-wide count or leave it exactly as it was.
    struct Case {
        const char* what;
        std::function<void()> change;
        bool counts;
    };
    // The order matters: "same parent again" repeats the earlier reparent to other, and "same
    // activity again" relies on top having stayed active.
    const Case cases[] = {
        {"local move", [&] { leaf.set_local_position({0, 1, 0}); }, true},
        {"world turn", [&] { top.set_rotation(euler({0, 30, 0})); }, true},
        {"scale", [&] { other.set_local_scale({2, 2, 2}); }, true},
        {"reparent", [&] { leaf.set_parent(&other); }, true},
        {"parent switched off", [&] { other.set_active(false); }, true},
        {"parent switched on", [&] { other.set_active(true); }, true},
        {"reads", [&] { (void)leaf.position(), (void)leaf.world_to_local(), (void)leaf.world_version(); }, false},
        {"same parent again", [&] { leaf.set_parent(&other); }, false},
        {"same activity again", [&] { top.set_active(true); }, false},
        {"layer and name", [&] { leaf.layer = 7, leaf.name = "renamed"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The count is static and covers all objects, so it is compared with its value just before
        // the change and not with a fixed number.
        uint64_t before = Object::changes();
        c.change();
        if (c.counts)
            EXPECT_GT(Object::changes(), before);
        else
            EXPECT_EQ(Object::changes(), before);
    }
}
