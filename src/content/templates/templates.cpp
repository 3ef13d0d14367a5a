/*
 * Fills the Templates registry with a named factory for each car model, each traffic car and the
 * three small race objects, and supplies the name lists, the burnt material and the lamp
 * behaviour. The name lists are built once on first use, in the order of the tables they come
 * from. register_templates walks the same tables by index, and a car factory uses that index again
 * when it runs, so the tables must keep their order.
 */
#include "content/templates/templates.h"

#include "content/templates/car_models.h"
#include "content/templates/race_templates.h"
#include "engine/core/scene.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"

namespace kel::content {

namespace {
// As get_all_in_children<Light>(true), into a vector that is reused.
void collect_lights(const Object& o, std::vector<Light*>& out) {
    // There is no test for enabled here, so lights that were switched off are still found and can
    // be switched on again.
    for (const auto& c : o.components())
        if (auto* l = Object::cast<Light>(c.get())) out.push_back(l);
    for (const Object* ch : o.children()) collect_lights(*ch, out);
}
}  // namespace

void LampGlow::late_update() {
    // An object without a renderer counts as off, so its lights go dark.
    auto* r = object().get<Renderer>();
    bool on = r && r->enabled();
    lights_.clear();
    collect_lights(object(), lights_);
    for (Light* l : lights_)
        if (l->enabled() != on) l->set_enabled(on);
}

const std::vector<std::string>& race_car_templates() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& c : car_models()) n.push_back(c.name);
        return n;
    }();
    return names;
}

const std::vector<std::string>& traffic_templates() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 0; i < traffic_car_count(); ++i) n.push_back("traffic" + std::to_string(i));
        return n;
    }();
    return names;
}

std::shared_ptr<Material> burnt_car_material() {
    static auto m = Material::create("Standard", Color(0.09f, 0.08f, 0.075f, 1), "quemado");
    return m;
}

void register_templates() {
    // The lambda copies i because it runs after this loop has ended.
    for (size_t i = 0; i < car_models().size(); ++i)
        Templates::add(car_models()[i].name, [i](Scene& s) -> Object& { return build_race_car(s, car_models()[i]); });
    for (int i = 0; i < traffic_car_count(); ++i)
        Templates::add(traffic_templates()[size_t(i)], [i](Scene& s) -> Object& { return build_traffic_car(s, i); });
    Templates::add("chekpoint", [](Scene& s) -> Object& { return build_checkpoint(s); });
    Templates::add("luz_postes_abajo", [](Scene& s) -> Object& { return build_light_pool(s); });
    Templates::add("spark", [](Scene& s) -> Object& { return build_spark(s); });
}

}  // namespace kel::content
