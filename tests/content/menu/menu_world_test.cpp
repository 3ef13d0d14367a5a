// The menu world hands the menu every object it moves, with the layers, seats
// and looks the menu relies on.
#include <gtest/gtest.h>

#include "content/content.h"
#include "content/menu/menu_world.h"
#include "engine/render/renderer.h"
#include "support/world.h"

using namespace kel;
using namespace kel::content;

namespace {

// Builds the menu world anew for each test and compares the handles it returns with the scene
// itself. The callback given to `world` registers the content first, then builds the scene and
// stores the result in `w`; tests read `w` for the objects and `s()` for lookups by name. `w` is
// declared before `world` because members are constructed in order, and the callback needs a
// finished `w` to assign to.
struct MenuWorldTest : ::testing::Test {
    MenuWorld w;
    test::World world{[this](Scene& s) {
                          register_all();
                          w = build_menu_world(s);
                      },
                      "menu-world-test"};
    Scene& s() { return world.scene(); }
};

TEST_F(MenuWorldTest, EveryObjectIsThereUnderItsName) {
    struct Named {
        const Object* o;
        const char* name;
    };
    // `minimapcamera` and `linea` are components, so their objects are reached only after a null
    // check; a missing one then fails the assertion under its name instead of crashing the list.
    for (auto [o, name] : {Named{w.cam, "cam"}, Named{w.target, "target"}, Named{w.mar, "mar"},
                           Named{w.balsa, "balsa"}, Named{w.mapa, "mapa"}, Named{w.mar_mapa, "mar_mapa"},
                           Named{w.mascara, "mascara"}, Named{w.minimapcamera ? &w.minimapcamera->object() : nullptr,
                                                               "minimapcamera"},
                           Named{w.linea ? &w.linea->object() : nullptr, "linea"}}) {
        ASSERT_NE(o, nullptr) << name;
        EXPECT_EQ(o->name, name);
        EXPECT_EQ(s().find(name), o) << name;
    }
    ASSERT_NE(w.camera, nullptr);
    // The camera sits on a child of `cam`, so moving `cam` carries the view along.
    EXPECT_EQ(w.camera->object().parent(), w.cam);
    EXPECT_EQ(Camera::main(s()), w.camera);
    EXPECT_EQ(w.mascara->parent(), &w.minimapcamera->object());
    EXPECT_NE(w.balsa->get<MeshRenderer>(), nullptr);
    EXPECT_NE(w.mar->get<MeshRenderer>(), nullptr);
    ASSERT_TRUE(w.mar_dia && w.mar_noche);
    // Were both seas one material, the day and night check on the sea further down could not tell
    // the sides apart.
    EXPECT_NE(w.mar_dia, w.mar_noche);
    EXPECT_TRUE(w.minimapcamera->orthographic);
    EXPECT_GT(w.minimapcamera->depth, w.camera->depth);
}

TEST_F(MenuWorldTest, TheMapIsSeenOnlyByTheMapCamera) {
    const uint32_t map_bit = 1u << kTrackMapLayer;
    EXPECT_EQ(w.camera->culling_mask & map_bit, 0u);
    // Equality, not just a set bit: the map camera must draw no other layer.
    EXPECT_EQ(w.minimapcamera->culling_mask, map_bit);
    // Markers as the level choice makes them, under the map.
    Object* marker = s().instantiate(w.chek_prefab, Vec3(10, 0, 20), quat_identity(), w.mapa);
    // Stop here on failure, since the loop below would pass without any marker to look at.
    ASSERT_NE(marker, nullptr) << w.chek_prefab;
    for (Object* root : {w.mapa, w.mar_mapa, w.mascara, &w.linea->object()})
        for (Renderer* r : root->get_all_in_children<Renderer>(true))
            EXPECT_EQ(r->object().layer, kTrackMapLayer) << r->object().name;
    // And nothing the main camera draws is on it.
    for (Object* root : {w.cam, w.mar, w.balsa})
        for (Renderer* r : root->get_all_in_children<Renderer>(true)) EXPECT_NE(r->object().layer, kTrackMapLayer);
}

TEST_F(MenuWorldTest, TheRaftHasASeatOnEachFace) {
    Object* a = w.car_points[0];
    Object* b = w.car_points[1];
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->parent(), w.balsa);
    EXPECT_EQ(b->parent(), w.balsa);
    // Seat 1 is seat 0 turned half over about the raft's Z axis.
    Quat over = euler(0, 0, 180);
    // A half turn about Z maps (x, y, z) to (-x, -y, z), so the seats share their z.
    EXPECT_LT(distance(b->local_position(), over * a->local_position()), 1e-4f);
    EXPECT_LT(angle_between(b->local_rotation(), over * a->local_rotation()), 0.01f);
    Vec3 up_a = a->local_rotation() * axis::up, up_b = b->local_rotation() * axis::up;
    EXPECT_GT(up_a.y, 0.99f);
    EXPECT_LT(up_b.y, -0.99f);
    EXPECT_GT(a->local_position().y, 0.0f);
    EXPECT_LT(b->local_position().y, 0.0f);
    // The car on show faces back towards the camera, turned for a three-quarter view.
    Vec3 fwd = a->local_rotation() * axis::forward;
    // For a unit vector this keeps the car within 60 degrees of -Z, and the next check turns it at
    // least 17 degrees aside.
    EXPECT_LT(fwd.z, -0.5f);
    EXPECT_GT(std::abs(fwd.x), 0.3f);
}

TEST_F(MenuWorldTest, PaletteIs64By256AndPaintsOpaque) {
    ASSERT_NE(w.palette, nullptr);
    EXPECT_EQ(w.palette->width(), 64);
    EXPECT_EQ(w.palette->height(), 256);
    // The car gets 1 − texel: stored alpha 0 paints an opaque body; the shown copy is the painted colour.
    auto shown = palette_as_painted(*w.palette);
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {10, 100}, {50, 255}}) {
        Color t = w.palette->get_pixel(x, y), c = shown->get_pixel(x, y);
        EXPECT_NEAR(1 - t.a, 1.0f, 1e-3f);
        // One 8-bit step of tolerance: a stored 0.25 must show as about 0.75.
        EXPECT_NEAR(c.r, 1 - t.r, 1.0f / 255);
        EXPECT_NEAR(c.b, 1 - t.b, 1.0f / 255);
    }
}

TEST_F(MenuWorldTest, EachSideSetsItsSkyAndSea) {
    struct Case {
        bool night;
        ClearMode clear;
        std::shared_ptr<Material> sea;
    };
    for (const Case& c : {Case{false, ClearMode::solid_color, w.mar_dia}, Case{true, ClearMode::sky, w.mar_noche}}) {
        w.apply_side(c.night);
        EXPECT_EQ(w.camera->clear, c.clear) << c.night;
        EXPECT_EQ(w.mar->get<MeshRenderer>()->shared_material(), c.sea) << c.night;
        // Both sides run on one world, day first, so the night pass also proves that `sol` can no
        // longer be found.
        EXPECT_EQ(s().find("luna") != nullptr, c.night);
        EXPECT_EQ(s().find("sol") != nullptr, !c.night);
    }
}

}  // namespace
