/*
 * Runs the scene's frame preparation with the drawn flag off and draws nothing.
 */
#include "engine/render/null_renderer.h"

#include "engine/core/clock.h"
#include "engine/render/render_world.h"

namespace kel {

void NullRenderer::render(Engine&, Scene& scene) {
    scene.service<RenderWorld>().prepare_frame(float(clock().delta), false);
}

}  // namespace kel
