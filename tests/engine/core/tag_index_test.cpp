// The scene's index of tagged objects must answer as a walk over the scene
// would, in the same order, through tag changes, moves in the hierarchy,
// activity changes and deletions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/scene.h"

using namespace kel;

namespace {

// Compares by name and in order, and makes a mismatch readable where pointers would not be.
std::vector<std::string> names(const std::vector<Object*>& v) {
    std::vector<std::string> out;
    for (Object* o : v) out.push_back(o->name);
    return out;
}

}  // namespace

TEST(TagIndex, AgreesWithAWalkOverTheSceneThroughEveryKindOfChange) {
    // A bare Scene without a World, so end_frame() has to be called by hand to delete what was
    // destroyed.
    Scene s("tags");
    Object& a = s.create("a");
    Object& b = s.create("b");
    Object& a1 = s.create("a1", &a);
    Object& a2 = s.create("a2", &a);
    Object& b1 = s.create("b1", &b);
    Object& c = s.create("c");
    a2.tag = "car";
    b1.tag = "car";
    c.tag = "car";
    // Tagged last but first in the hierarchy, so an index that kept tagging order would answer
    // wrongly.
    a.tag = "car";

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The steps build on one another, so inserting or moving one changes the scene the later ones
    // see and the final list below.
    const Step steps[] = {
        {"as built", [] {}},
        {"tagged late, first in the hierarchy", [&] { a1.tag = "car"; }},
        {"untagged", [&] { a.tag = "Untagged"; }},
        {"retagged to another", [&] { a2.tag = "robot"; }},
        {"tag copied from another object", [&] { b.tag = a2.tag; }},
        {"moved before its old elder sibling", [&] { b1.set_parent(&a); }},
        {"moved to the roots, now last", [&] { a1.set_parent(nullptr); }},
        {"parent made inactive", [&] { a.set_active(false); }},
        {"parent active again", [&] { a.set_active(true); }},
        {"created and tagged", [&] { s.create("d", &b).tag = "car"; }},
        {"destroyed and deleted", [&] {
             c.destroy();
             s.end_frame();
         }},
    };
    for (const Step& step : steps) {
        step.change();
        for (const char* tag : {"car", "robot"}) {
            std::vector<Object*> indexed;
            s.active_with_tag(tag, indexed);
            EXPECT_EQ(names(indexed), names(s.find_all_with_tag(tag))) << step.what << ", tag " << tag;
        }
    }
    std::vector<Object*> cars;
    s.active_with_tag("car", cars);
    // a is untagged, b and a2 are robots and c is deleted. That leaves b1 under a, d under b, and
    // a1 as the last root.
    EXPECT_EQ(names(cars), (std::vector<std::string>{"b1", "d", "a1"}));
    s.active_with_tag("Untagged", cars);
    // cars held three entries before the call, so the vector is cleared first; a carries
    // "Untagged" and is still not listed.
    EXPECT_TRUE(cars.empty());
}
