#pragma once
// Builders behind the registered templates.
#include <memory>

#include "content/templates/car_models.h"
#include "engine/render/mesh.h"
#include "engine/core/object.h"
#include "engine/core/scene.h"

namespace kel::content {

// The painted body of a car of this shape (submeshes: paint, glass, trim, chrome,
// tail lenses), laid out from the ground up, then moved up by `y_offset`.
std::shared_ptr<Mesh> car_body_mesh(const CarModel& c, float y_offset);
float car_tail_height(const CarModel& c);

Object& build_race_car(Scene& s, const CarModel& c);
Object& build_traffic_car(Scene& s, int index);
int traffic_car_count();
Object& build_checkpoint(Scene& s);
Object& build_light_pool(Scene& s);
Object& build_spark(Scene& s);

}  // namespace kel::content
