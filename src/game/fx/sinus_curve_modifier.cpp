#include "game/fx/sinus_curve_modifier.h"

#include <cmath>

#include "engine/core/clock.h"
#include "engine/physics/collider.h"
#include "engine/render/render_world.h"
#include "engine/render/renderer.h"

namespace kel::game {

float SinusCurveModifier::wave(Vec3 b, float t) const {
    if (useOriginal) return std::sin(t * speed + b.x + b.y + b.z) * scale;
    return std::sin(t * speed + b.x + b.y) * (scale * 0.5f) + std::sin(t * speed + b.z + b.y) * (scale * 0.5f);
}

void SinusCurveModifier::update() {
    auto* filter = object().get<MeshFilter>();
    if (!filter || !filter->shared_mesh()) return;
    // Waves are for the eye: frames that are not drawn (headless), or that did not
    // show the surface, keep their time. The shape follows the clock, so the waves
    // are where they should be when it shows again.
    if (!scene().service<RenderWorld>().frames_drawn()) return;
    if (auto* r = object().get<Renderer>(); r && !r->is_visible() && !baseHeight.empty()) return;
    Mesh& mesh = filter->mesh();  // its own copy: the shared one stays still
    if (baseHeight.empty()) baseHeight = mesh.vertices();
    if (baseHeight.size() != mesh.vertices().size()) return;  // the mesh was swapped under it
    const float t = float(game_time());
    waved_.resize(baseHeight.size());
    for (size_t i = 0; i < baseHeight.size(); ++i) {
        const Vec3 b = baseHeight[i];
        waved_[i] = Vec3(b.x, b.y + wave(b, t), b.z);
    }
    mesh.vertices_mut().swap(waved_);
    mesh.recalculate_normals();

    // The collider follows as a trigger: a solid one is swapped for it, a trigger
    // takes the new shape (the same as removing it and adding another).
    if (triangles_of_ != mesh.version(MeshPart::triangles) || triangles_.empty()) {
        triangles_ = mesh.all_triangles();
        triangles_of_ = mesh.version(MeshPart::triangles);
    }
    MeshCollider* col = object().get<MeshCollider>();
    if (col && !col->is_trigger) {
        col->destroy();
        col = nullptr;
    }
    if (!col) {
        col = &object().add<MeshCollider>();
        col->is_trigger = true;
    }
    col->set_mesh(mesh.vertices(), triangles_);
}

}  // namespace kel::game
