#include "content/boot_scene.h"

#include <string>

#include "engine/core/component.h"
#include "engine/core/log.h"
#include "engine/core/scene.h"

namespace kel::content {
namespace {

// Until the front end exists, the boot scene lists what the game can open.
class BootListing : public Behaviour {
public:
    void start() override {
        std::string names;
        for (const auto& n : SceneRegistry::names()) names += " " + n;
        log::info("Kelvora boot: scenes:" + names);
    }
};

}  // namespace

void register_boot_scene() {
    SceneRegistry::add("boot", [](Scene& s) { s.create("boot").add<BootListing>(); });
}

}  // namespace kel::content
