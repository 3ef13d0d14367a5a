#include "game/fx/scrolling_uvs.h"

#include "engine/core/clock.h"
#include "engine/render/renderer.h"

namespace kel::game {

void ScrollingUVs::fixed_update() {
    uvOffset += uvAnimationRate * fixed_delta_time();
    Renderer* r = object().get<Renderer>();
    if (!r || !r->enabled()) return;
    // The renderer's own copies: an offset on a shared material would move every surface that shares it.
    const auto& mats = r->materials();
    if (materialIndex < 0 || size_t(materialIndex) >= mats.size() || !mats[size_t(materialIndex)]) return;
    mats[size_t(materialIndex)]->set_texture_offset(textureName, uvOffset);
}

}  // namespace kel::game
