// Level routes from the network and levels files: whatever they hold, the
// city either refuses them with a layout error or builds levels whose random
// route walks only real successors and stops at its length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "content/city/layout.h"
#include "content/city/logical.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/core/scene.h"
#include "game/state/level_data.h"
#include "layout_input.h"
#include "scratch_dir.h"

using namespace kel;
using namespace kel::content::city;

namespace {

// A small, valid rest of the city, so inputs only need the files under test.
constexpr const char* kLayout = R"({"format":"kelvora-city","version":1,"name":"t","bounds":[[-100,-100],[100,100]],"streets":[{"id":"a","kind":"avenue","width":8,"lanes":2,"lane_width":3.5,"points":[[0,0],[50,0]]},{"id":"b","kind":"avenue","width":8,"lanes":2,"lane_width":3.5,"oneway":false,"points":[[50,0],[50,50]],"profile":[[0,0],[10,1]]}],"junctions":[{"id":"j","pos":[50,0,0],"arms":[["a",50],["b",0]]}],"blocks":[{"id":"k","kind":"park","footprint":[[0,5],[10,5],[10,15]],"trees":[[2,8]],"buildings":[{"height":5,"style":"s","footprint":[[0,5],[5,5],[5,10]]}]}],"water":{"level":-2,"bed":-8,"polygon":[[0,-50],[10,-50],[10,-40]]},"quays":[],"piers":[],"tunnel":{"street":"b","covered":[10,20],"clearance":6,"portals":[{"pos":[50,0,10],"yaw":0}],"trigger":{"center":[50,0,15],"size":[8,6,10]},"roof":[[[46,10],[54,10],[54,20]]],"lights":[[50,-1,15]]},"walls":[{"id":"w","points":[[0,-10],[20,-10]],"height":2}]})";
constexpr const char* kPlacements = R"({"format":"kelvora-city-placements","version":1,"lamp_posts":[{"p":[5,0,4],"yaw":0,"heads":2,"street":"a"}],"decorations":[{"kind":"hydrant","p":[6,0,4],"yaw":0},{"kind":"kennel","p":[7,0,4],"yaw":0,"group":"perrero1"}]})";

// Aborting makes the fuzzer keep the input as a crash, and unlike assert it still works in a build
// with NDEBUG.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "level data: %s\n", what);
    std::abort();
}

// Both ends are compared by the road node they resolve to, so two different objects count as the
// same place when they share that node. A start without a node leads nowhere, and null targets are
// skipped.
bool leads_to(Object* from, Object* to) {
    game::adonde* a = game::first_road_node(from);
    if (!a) return false;
    for (auto& t : a->target)
        if (t && game::first_road_node(t.get()) == game::first_road_node(to)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log::set_quiet(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parts = fuzz::split_files(data, size, 2);
    // Set up on the first input only: the two fixed files are written once, and the directory is
    // reused for the rest of the process.
    static const auto dir = [] {
        auto d = fuzz::fresh_dir("levels");
        fuzz::write_file(d / kLayoutFiles[0], kLayout);
        fuzz::write_file(d / kLayoutFiles[2], kPlacements);
        return d;
    }();
    // These two are replaced for each input. Writing truncates, so no bytes of a longer earlier
    // input remain.
    fuzz::write_file(dir / kLayoutFiles[1], parts[0]);
    fuzz::write_file(dir / kLayoutFiles[3], parts[1]);
    Layout layout;
    try {
        layout = load_layout(dir);
    } catch (const LayoutError&) {
        // A layout error is the one accepted refusal; any other exception leaves this function and
        // counts as a crash.
        return 0;
    }

    Scene scene("fuzz-levels");
    LogicalCity city = build_logical(scene, layout);
    // Comes before the loop, which uses one index for both lists and would otherwise run past the
    // shorter one.
    check(city.levels.size() == layout.routes.size(), "a level object per route");
    for (size_t i = 0; i < city.levels.size(); ++i) {
        auto* lc = city.levels[i]->get<game::Level_constructor>();
        check(lc && lc->puntos.size() == layout.routes[i].points.size(), "a level keeps every route point");
    }

    auto* z = city.zniveles->get<game::Level_constructor>();
    check(z != nullptr, "the random route has its constructor");
    // Seeding from the input's length makes a failing input give the same route when it is
    // replayed.
    random::seed(size);
    z->build_random_route();
    // The route may stop short of `cuantos` but not pass it: with 5, anything from 1 to 5 points
    // is accepted.
    check(!z->puntos.empty() && z->puntos.size() <= size_t(layout.random_route.cuantos), "the random route's length");
    // Starts at 1 to check each neighbouring pair; a route of a single point has no pair and
    // passes.
    for (size_t k = 1; k < z->puntos.size(); ++k)
        check(leads_to(z->puntos[k - 1].get(), z->puntos[k].get()), "the random route steps to a successor");
    return 0;
}
