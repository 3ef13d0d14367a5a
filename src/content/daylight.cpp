/*
 * Sets the scene-wide sky and ambient light, then creates one directional light and returns its
 * object, so the caller can go on adjusting it.
 */
#include "content/daylight.h"

#include "engine/render/light.h"

namespace kel::content {

Object& add_daylight(Scene& s, const char* sun_name, Vec3 toward) {
    auto& rs = s.service<RenderSettings>();
    rs.sky = SkyKind::day;
    rs.ambient = Color(0.39f, 0.42f, 0.48f, 1);
    Object& sun = s.create(sun_name);
    sun.set_rotation(look_rotation(normalized(toward)));
    auto& light = sun.add<Light>();
    light.type = LightType::directional;
    light.shadows = ShadowMode::hard;
    return sun;
}

}  // namespace kel::content
