/*
 * Builds small scenes through test::World, steps them a frame at a time and checks hook order,
 * fixed-step catch-up, deferred deletion, lookups, transforms, templates, calls by name and scene
 * loading. A test usually hands World a builder lambda, then calls frame() or frames() and
 * inspects objects or a log. The probe behaviours write into one global list, g_events, which
 * outlives a test, so a test that compares its whole content clears it first. The time scale and
 * the log history are shared in the same way and are put back or cleared where a test depends on
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/periodic.h"
#include "support/world.h"

using namespace kel;

namespace {

// One list for all probes, so the order of hooks across different objects can be compared and not
// just the hooks of one.
std::vector<std::string> g_events;

class Lifecycle : public Behaviour {
public:
    // Read when a hook runs, not when the component is added, so it must be assigned before the
    // wake-up to show in the awake entry.
    std::string id;
    int setting = 0;
    // Counters instead of log entries: the lifecycle test compares g_events exactly after a frame,
    // and an entry per update or step would upset that.
    int updates = 0, steps = 0;
    void awake() override { g_events.push_back(id + ":awake:" + std::to_string(setting)); }
    void start() override { g_events.push_back(id + ":start"); }
    void update() override { ++updates; }
    void fixed_update() override { ++steps; }
    void on_destroy() override { g_events.push_back(id + ":destroy"); }
};

// Target for Object::send(). describe_methods() ties each callable name to a member function, and
// each handler appends its argument as text, so a test can see both that it ran and what value
// arrived.
class Receiver : public Behaviour {
    KEL_METHODS(Receiver)
public:
    std::vector<std::string> calls;
    void ping() { calls.push_back("ping"); }
    void take_int(int v) { calls.push_back("int:" + std::to_string(v)); }
    // std::to_string prints a float with six decimals, so 1.5f is recorded as "float:1.500000".
    void take_float(float v) { calls.push_back("float:" + std::to_string(v)); }
    void take_text(std::string v) { calls.push_back("text:" + v); }
    static void describe_methods(MethodTable& t) {
        t.add("ping", &Receiver::ping);
        t.add("take_int", &Receiver::take_int);
        t.add("take_float", &Receiver::take_float);
        t.add("take_text", &Receiver::take_text);
    }
};

// A variant keeps its base's operations and adds its own.
class LoudReceiver : public Receiver {
    KEL_METHODS(LoudReceiver)
public:
    void shout() { calls.push_back("shout"); }
    static void describe_methods(MethodTable& t) {
        // This static function hides the base's one instead of overriding it, so without this call
        // the inherited names would be missing from the table filled here.
        Receiver::describe_methods(t);
        t.add("shout", &LoudReceiver::shout);
    }
};

// Frame hooks log "id:hook"; each type has only some of them.
class Stepping : public Behaviour {
public:
    std::string id;
    void fixed_update() override { g_events.push_back(id + ":step"); }
};
class Drawing : public Behaviour {
public:
    std::string id;
    void update() override { g_events.push_back(id + ":update"); }
    void on_gui() override { g_events.push_back(id + ":gui"); }
};
// Inherits update and on_gui and adds late_update, so a single component takes part in three
// passes and its place can be checked in each.
class Following : public Drawing {
public:
    void late_update() override { g_events.push_back(id + ":late"); }
};
// Overrides no hook, so it must leave no trace in the frame log. It also serves as a component
// that can be destroyed on its own.
class Silent : public Behaviour {};

}  // namespace

TEST(Scene, WakeUpSeesContentFieldsAndStartPrecedesTheFirstFrame) {
    g_events.clear();
    test::World w([](Scene& s) {
        auto& l = s.create("a").add<Lifecycle>();
        l.id = "a";
        l.setting = 7;  // set after add: the wake-up must see it
        auto& hidden = s.create("b").add<Lifecycle>();
        hidden.id = "b";
        // Switched off while still being built, so b gets neither awake nor start until it is
        // activated further down.
        hidden.object().set_active(false);
    });
    EXPECT_EQ(g_events, (std::vector<std::string>{"a:awake:7"}));
    w.frame();
    EXPECT_EQ(g_events, (std::vector<std::string>{"a:awake:7", "a:start"}));
    auto* a = w.scene().find("a")->get<Lifecycle>();
    // The start and the first update share a frame: a single frame() gave both.
    EXPECT_EQ(a->updates, 1);
    // An inactive object wakes when it is first activated.
    Object* b = w.scene().roots()[1];
    // find() passes over inactive objects, which is why b was taken from the root list, where it
    // stands second by creation order.
    EXPECT_EQ(w.scene().find("b"), nullptr);
    b->set_active(true);
    // The wake-up happens inside set_active(), before another frame. setting was not assigned on
    // b, hence the 0.
    EXPECT_EQ(g_events.back(), "b:awake:0");
    w.frame();
    EXPECT_EQ(g_events.back(), "b:start");
}

TEST(Scene, PhysicsStepsComeFromAFixedStepAccumulator) {
    test::World w([](Scene& s) { s.create("a").add<Lifecycle>(); });
    auto* a = w.scene().find("a")->get<Lifecycle>();
    w.frames(60, 1.0 / 60.0);  // one second
    // One second gives 50 steps, so a step is 0.02 s and some of the 1/60 s frames run none.
    EXPECT_EQ(a->steps, 50);
    w.frame(0.1);  // a long frame catches up with several steps
    // 0.1 s holds five steps of 0.02 s: 50 + 5.
    EXPECT_EQ(a->steps, 55);
    set_time_scale(0.5);
    w.frames(60, 1.0 / 60.0);
    // A second of frames at half scale is 0.5 s of game time, or 25 steps: 55 + 25.
    EXPECT_EQ(a->steps, 80);
    // The scale is not a member of w, so it is put back by hand for the tests that follow.
    set_time_scale(1);
}

TEST(Scene, DeferredDestroyAndWeakHandles) {
    g_events.clear();
    test::World w([](Scene& s) {
        Object& parent = s.create("parent");
        s.create("child", &parent).add<Lifecycle>().id = "child";
    });
    Object* parent = w.scene().find("parent");
    // A Ref tests false and yields null once its target is deleted. The plain pointer parent gives
    // no such sign and must not be used after the frame that deletes it.
    Ref<Object> pref = parent;
    Ref<Lifecycle> cref = parent->child(0)->get<Lifecycle>();
    // Nothing is called on the child: it and its component go because the parent does, which cref
    // and the last event confirm.
    parent->destroy();
    EXPECT_TRUE(pref);  // still there until the end of the frame
    EXPECT_TRUE(cref);
    w.frame();
    EXPECT_FALSE(pref);
    EXPECT_FALSE(cref);
    EXPECT_EQ(cref.get(), nullptr);
    EXPECT_EQ(g_events.back(), "child:destroy");
    EXPECT_EQ(w.scene().object_count(), 0u);
    EXPECT_TRUE(w.scene().roots().empty());
}

TEST(Scene, ActiveInHierarchyAndLookups) {
    test::World w([](Scene& s) {
        Object& root = s.create("root");
        // Contains "postes" in other letter case and comes before b in the hierarchy, so a loose
        // match for "POSTES" would return root instead of b.
        root.tag = "Padre_postes";
        Object& a = s.create("a", &root);
        Object& b = s.create("b", &a);
        b.tag = "POSTES";
        s.create("c", &b).add<Lifecycle>();
    });
    Object* root = w.scene().find("root");
    ASSERT_NE(root, nullptr);
    // A find_child() path starts below the object it is called on, while a path given to
    // Scene::find() starts with the root's own name.
    EXPECT_EQ(root->find_child("a/b/c")->name, "c");
    EXPECT_EQ(root->find_child("a/x"), nullptr);
    EXPECT_EQ(w.scene().find("root/a/b")->name, "b");
    EXPECT_EQ(w.scene().find_with_tag("POSTES")->name, "b");
    // The object itself is included: root, a, b and c.
    EXPECT_EQ(root->all_under().size(), 4u);
    EXPECT_NE(root->get_in_children<Lifecycle>(), nullptr);

    root->find_child("a")->set_active(false);
    // Unlike Scene::find(), find_child() still reaches objects in an inactive branch.
    Object* c = root->find_child("a/b/c");
    EXPECT_TRUE(c->active_self());
    // c's own flag is still on, but active() needs the ancestors on as well, and a is off.
    EXPECT_FALSE(c->active());
    EXPECT_EQ(w.scene().find("c"), nullptr);
    EXPECT_EQ(root->get_in_children<Lifecycle>(), nullptr);
    // Passing true lets the search take in inactive objects.
    EXPECT_NE(root->get_in_children<Lifecycle>(true), nullptr);
}

TEST(Transform, WorldAndLocalThroughParents) {
    test::World w([](Scene& s) {
        Object& p = s.create("p");
        p.set_position({10, 0, 0});
        p.set_rotation(euler(0, 90, 0));
        p.set_local_scale({2, 2, 2});
        s.create("c", &p).set_local_position({0, 0, 1});
    });
    Object* c = w.scene().find("c");
    // The local offset (0, 0, 1) is scaled by 2 to (0, 0, 2), turned by 90 degrees about Y to (2,
    // 0, 0) and added to the parent's (10, 0, 0), giving (12, 0, 0).
    Vec3 pos = c->position();
    EXPECT_NEAR(pos.x, 12, 1e-4);
    EXPECT_NEAR(pos.z, 0, 1e-4);
    EXPECT_NEAR(c->forward().x, 1, 1e-4);
    c->set_position({10, 0, 4});
    // The world offset from the parent is (0, 0, 4). Along the parent's X that is −4, and dividing
    // by its scale of 2 gives −2.
    EXPECT_NEAR(c->local_position().x, -2, 1e-4);  // parent's +X points to world −Z
    // Reparenting keeps the world pose.
    Vec3 before = c->position();
    c->set_parent(nullptr);
    EXPECT_NEAR(distance(c->position(), before), 0, 1e-4);
    // Under a parent scaled by 2 the child's local scale was 1; without the parent it takes 2 to
    // keep the same world size.
    EXPECT_NEAR(c->local_scale().x, 2, 1e-4);
}

TEST(Templates, InstantiateBuildsAFreshTreeAtAPose) {
    g_events.clear();
    // Templates are registered by name before a world exists, and the builder runs again at each
    // instantiate(), so a and b share no objects.
    Templates::add("test-car", [](Scene& s) -> Object& {
        Object& car = s.create("car");
        s.create("body", &car);
        // Set after add(), yet "car:awake:0" carries it: a template's components wake after its
        // builder has returned.
        car.add<Lifecycle>().id = "car";
        return car;
    });
    test::World w;
    Object* a = w.scene().instantiate("test-car", {1, 2, 3}, euler(0, 90, 0));
    Object* b = w.scene().instantiate("test-car", {5, 0, 0}, quat_identity());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_NEAR(a->position().y, 2, 1e-5);
    // The body has no pose of its own, so facing +X shows that the yaw given to the car reaches
    // its children.
    EXPECT_NEAR(a->find_child("body")->forward().x, 1, 1e-4);
    // No frame has run yet, so instantiate() itself wakes the new tree, once per copy.
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "car:awake:0"), 2);
    EXPECT_EQ(w.scene().instantiate("no-such-template", {}, quat_identity()), nullptr);
}

TEST(Methods, CallByNameWithEachArgumentKind) {
    test::World w([](Scene& s) {
        Object& o = s.create("o");
        o.add<Receiver>();
        // With both behaviours on one object, a shared name reaches two receivers and "shout" one.
        // send() returns how many handled the call.
        o.add<LoudReceiver>();
        s.create("empty");
    });
    Object* o = w.scene().find("o");
    EXPECT_EQ(o->send("ping"), 2);  // every behaviour that has the name
    EXPECT_EQ(o->send("take_int", 3), 2);
    EXPECT_EQ(o->send("take_float", 1.5f), 2);
    EXPECT_EQ(o->send("take_text", std::string("go")), 2);
    EXPECT_EQ(o->send("shout"), 1);
    // Picks the component added first, the plain Receiver, so its list has no "shout" entry.
    auto* r = o->get<Receiver>();
    EXPECT_EQ(r->calls, (std::vector<std::string>{"ping", "int:3", "float:1.500000", "text:go"}));

    // No receiver is not an error; a wrong argument kind is logged and ignored.
    log::clear_history();
    EXPECT_EQ(w.scene().find("empty")->send("ping"), 0);
    EXPECT_EQ(o->send("nothing-here"), 0);
    EXPECT_EQ(log::count_containing("ignored"), 0);
    EXPECT_EQ(o->send("take_int", std::string("3")), 0);
    EXPECT_EQ(o->send("ping", 1), 0);
    // Two rejected calls, each reaching two behaviours that know the name, give 2 × 2 lines. The
    // unknown name adds none.
    EXPECT_EQ(log::count_containing("ignored"), 4);
    EXPECT_EQ(r->calls.size(), 4u);
    // An inactive object receives nothing.
    o->set_active(false);
    EXPECT_EQ(o->send("ping"), 0);
}

TEST(Periodic, DueTimeAdvancesByItsPeriodAndCatchesUp) {
    // First due at 0.1, then every 0.25.
    Periodic p{0.1, 0.25};
    std::vector<double> fired;
    // Steps of 0.02 s, with one stall from 0.2 s to 1.0 s.
    std::vector<double> times = {0.0, 0.02, 0.1, 0.12, 0.2, 1.0, 1.02, 1.04, 1.06, 1.08};
    // A true answer from due() also moves next_due on by one period, so a call can fire once at
    // most. At 1.0 three firings are owed (0.35, 0.6 and 0.85); they go out at 1.0, 1.02 and 1.04,
    // and 1.06 is quiet again.
    for (double t : times)
        if (p.due(t)) fired.push_back(t);
    // Due at 0.1, 0.35, 0.6, 0.85, 1.1: the stalled ones fire on consecutive steps.
    EXPECT_EQ(fired, (std::vector<double>{0.1, 1.0, 1.02, 1.04}));
    // Four firings after the first due time: 0.1 + 4 × 0.25. Counting from the due time and not
    // from t keeps a stall from shifting the schedule.
    EXPECT_NEAR(p.next_due, 1.1, 1e-9);
}

TEST(Engine, SceneLoadReplacesTheSceneAtTheEndOfTheFrame) {
    g_events.clear();
    SceneRegistry::add("first", [](Scene& s) { s.create("x").add<Lifecycle>().id = "first"; });
    SceneRegistry::add("second", [](Scene& s) { s.create("y").add<Lifecycle>().id = "second"; });
    static int survives = 0;  // static state outlives scenes
    test::World w([](Scene&) {});
    w.engine.load_scene_now("first");
    survives = 41;
    w.frame();
    w.engine.load_scene("second");
    EXPECT_EQ(w.scene().name(), "first");  // still the old one during this frame
    w.frame();
    EXPECT_EQ(w.scene().name(), "second");
    EXPECT_EQ(++survives, 42);
    // Replacing the scene destroys its objects with their on_destroy hooks, as an ordinary destroy
    // would.
    EXPECT_NE(std::find(g_events.begin(), g_events.end(), "first:destroy"), g_events.end());
    log::clear_history();
    w.engine.load_scene("missing");
    // The complaint comes with the request, before the frame ends, and the current scene then
    // stays loaded.
    EXPECT_EQ(log::count_containing("no scene named 'missing'"), 1);
    w.frame();
    EXPECT_EQ(w.scene().name(), "second");
}

// Behaviours without a hook drop out of its pass; the others keep their order
// through later arrivals, destruction and being switched off and on.
TEST(Scene, FrameHooksRunInRegistrationOrderOverTheBehavioursThatHaveThem) {
    g_events.clear();
    test::World w([](Scene& s) {
        Object& o = s.create("o");
        o.add<Silent>();
        o.add<Following>().id = "f";
        o.add<Stepping>().id = "s";
        s.create("p").add<Drawing>().id = "d";
    });
    // Clears the log first and returns a copy, so each result holds the events of exactly one
    // frame.
    auto frame = [&] {
        g_events.clear();
        w.frame(0.02);  // one physics step
        w.scene().gui();  // a windowed run's GUI pass
        return g_events;
    };
    using Log = std::vector<std::string>;
    // Each pass finishes over all objects before the next begins: step, update, late update, GUI.
    // Within a pass f precedes d because it was added first.
    const Log both = {"s:step", "f:update", "d:update", "f:late", "f:gui", "d:gui"};
    EXPECT_EQ(frame(), both);
    EXPECT_EQ(frame(), both);  // after the empty hooks have dropped out

    Scene& s = w.scene();
    auto* f = s.find("o")->get<Following>();
    // Disables one component and not its object, so s on the same object keeps stepping.
    f->set_enabled(false);
    EXPECT_EQ(frame(), (Log{"s:step", "d:update", "d:gui"}));
    f->set_enabled(true);
    EXPECT_EQ(frame(), both);

    // A newcomer goes last; a destroyed one runs out its frame, then is gone.
    s.create("q").add<Stepping>().id = "t";
    // d still gets its update, but the deletion at the end of w.frame() comes before the separate
    // gui() call, so "d:gui" is already missing from the next log.
    s.find("p")->destroy();
    EXPECT_EQ(frame(), (Log{"s:step", "t:step", "f:update", "d:update", "f:late", "f:gui"}));
    EXPECT_EQ(frame(), (Log{"s:step", "t:step", "f:update", "f:late", "f:gui"}));
    // Switching off the object silences f and s together; t lives on another object.
    s.find("o")->set_active(false);
    EXPECT_EQ(frame(), (Log{"t:step"}));
}

TEST(Scene, AllWithTagInHierarchyOrderSkippingInactiveBranches) {
    test::World w([](Scene& s) {
        Object& a = s.create("a");
        a.tag = "car";
        Object& hidden = s.create("hidden", &a);
        // Active by its own flag but below an inactive parent, so the lookup must leave it out.
        s.create("under_hidden", &hidden).tag = "car";
        s.create("a2", &a).tag = "car";
        hidden.set_active(false);
        s.create("b").tag = "car";
        s.create("c").tag = "other";
    });
    std::vector<std::string> names;
    for (Object* o : w.scene().find_all_with_tag("car")) names.push_back(o->name);
    // A parent comes before its children and a whole branch before the next root: a, then a2, then
    // b.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a2", "b"}));
    EXPECT_EQ(w.scene().find_with_tag("other")->name, "c");
    EXPECT_EQ(w.scene().find_with_tag("none"), nullptr);
}

// Callers keep plain pointers while the count stands still; it must move on every
// frame that deleted something, a lone component included, and only then.
TEST(Scene, RemovalsCountFramesThatDeleteSomething) {
    test::World w([](Scene& s) {
        s.create("a");
        s.create("b").add<Silent>();
    });
    Scene& s = w.scene();
    // Compared by difference, since building the scene may already have moved the count.
    const uint64_t start = s.removals();
    w.frames(3);
    EXPECT_EQ(s.removals(), start);
    // Destroys the component alone; object b stays in the scene.
    s.find("b")->get<Silent>()->destroy();
    w.frame();
    EXPECT_EQ(s.removals(), start + 1);
    s.find("a")->destroy();
    EXPECT_EQ(s.removals(), start + 1);  // nothing deleted before the end of the frame
    w.frame();
    EXPECT_EQ(s.removals(), start + 2);
    w.frame();
    EXPECT_EQ(s.removals(), start + 2);
}
