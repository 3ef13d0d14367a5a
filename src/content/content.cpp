/*
 * Runs the registration function of each scene and template module in turn, so that scenes can be
 * loaded by name afterwards. A static flag makes repeat calls return at once.
 */
#include "content/content.h"

#include "content/boot/boot_scenes.h"
#include "content/menu/menu_scene.h"
#include "content/race/race_city.h"
#include "content/race/test_track.h"
#include "content/city/logical.h"
#include "content/menu/menu_world.h"
#include "content/net/net_test_scenes.h"
#include "content/scenes/city_scene.h"
#include "content/templates/templates.h"
#include "content/physics_lab.h"
#include "content/testbed.h"

namespace kel::content {

void register_all() {
    static bool done = false;
    if (done) return;
    // Set before the calls below, so a nested call returns at once and a registration that throws
    // is not run again.
    done = true;
    register_boot_scenes();
    register_menu_scene();
    register_test_track_scene();
    city::register_city_logic_scene();
    register_city_scenes();
    register_race_city_scenes();
    register_testbed_scene();
    register_templates();
    register_menu_templates();
    register_menu_world_scenes();
    register_physics_lab_scene();
    register_net_test_scenes();
}

}  // namespace kel::content
