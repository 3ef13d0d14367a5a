#include "game/vehicles/body_deformer.h"

namespace kel::game {

void deformacion_trelo::describe_methods(MethodTable& t) { t.add("resetea", &deformacion_trelo::resetea); }
void deformacion_trelo::start() {}
void deformacion_trelo::NearestVertexTo(Vec3, float) {}
void deformacion_trelo::resetea() {}

}  // namespace kel::game
