#pragma once
// Lights and the scene's lighting: sun, ambient, fog, sky.
#include "engine/core/component.h"
#include "engine/core/handle.h"
#include "engine/core/scene.h"

namespace kel {

enum class LightType { directional, point, spot };
enum class ShadowMode { none, hard, soft };  // soft draws as hard

class Light : public Component {
public:
    static constexpr uint8_t kKind = kLightKind;
    using KindRoot = Light;
    Light() { mark_kind(kKind); }
    ~Light() override;
    LightType type = LightType::point;
    Color color{1, 1, 1, 1};
    float intensity = 1;
    float range = 10;        // point and spot
    float spot_angle = 30;   // full cone, degrees
    ShadowMode shadows = ShadowMode::none;  // directional lights only
    uint32_t culling_mask = 0xffffffffu;

protected:
    void on_attach() override;
    void on_detach() override;
};

enum class SkyKind { day, night };
enum class FogMode { linear, exponential, exponential_squared };

// Per-scene lighting; content sets it while building the scene.
class RenderSettings : public SceneService {
public:
    explicit RenderSettings(Scene&) {}
    Color ambient{0.35f, 0.38f, 0.45f, 1};
    SkyKind sky = SkyKind::day;
    bool fog = false;
    FogMode fog_mode = FogMode::exponential_squared;
    Color fog_color{0.6f, 0.68f, 0.78f, 1};
    float fog_density = 0.01f;
    float fog_start = 20, fog_end = 300;
    // The sun: this light if set, else the first active directional light.
    Ref<Light> sun;
    float shadow_distance = 80;  // metres from the main camera that the sun's shadows cover
    float shadow_strength = 0.75f;
    int max_lights_per_object = 4;
};

}  // namespace kel
