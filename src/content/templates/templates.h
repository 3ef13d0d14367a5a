#pragma once
// The race's object templates (named factories) and the race's camera objects.
//
// Templates: "car0" … "car6" (race cars, tag "jugador"), "car7" (police car),
// "traffic0" … "traffic4" (civilian traffic, tag "car_fake"), "chekpoint",
// "luz_postes_abajo" (lamp light pool), "spark" (impact sparks).
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/render/material.h"

namespace kel {
class Light;
class Scene;
}

namespace kel::content {

void register_templates();

// Names of the registered car and traffic templates, in order.
const std::vector<std::string>& race_car_templates();  // 0…6 race cars, 7 the police car
const std::vector<std::string>& traffic_templates();

// Physical layers the templates use.
namespace layers {
constexpr int ignore_raycast = 2;  // sensors and checkpoint triggers stay out of ordinary rays
constexpr int vehicles = 10;
constexpr int ground = 11;
}  // namespace layers

// The burnt-body material shown after a car explodes (one shared instance).
std::shared_ptr<Material> burnt_car_material();

// Scene objects of the race that are not templates.
// The arrow holder "flecha_sostenedor": `flecha`, a 3D arrow with a "_Color" material.
Object& build_arrow_holder(Scene& s);
// "minimapCamera": orthographic, looking straight down, drawn over the top-right corner.
Object& build_minimap_camera(Scene& s);
// "Camara": the main perspective camera with `CamSmoothFollow` and the audio listener.
// `arrow` becomes the camera's `flecha2` when given.
Object& build_chase_camera(Scene& s, Object* arrow = nullptr);

struct RaceCameras {
    Object* camara = nullptr;
    Object* minimap = nullptr;
    Object* arrow = nullptr;
};
// All three, wired together.
RaceCameras build_race_cameras(Scene& s);

// Mirrors the enabled flag of the renderer on its object onto the lights there:
// the car switches its lamps by their renderers, and the light follows.
class LampGlow : public Behaviour {
public:
    void late_update() override;
    void start() override { late_update(); }

private:
    std::vector<Light*> lights_;  // scratch, kept so a frame allocates nothing
};

}  // namespace kel::content
