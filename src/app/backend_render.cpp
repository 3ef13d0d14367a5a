#include "app/backends.h"
#include "engine/core/engine.h"

namespace kel::app {

void install_render(Engine&, const Options&) {}

}  // namespace kel::app
