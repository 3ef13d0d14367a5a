#pragma once
// The forward renderer on OpenGL 3.3 core (GLSL kept to the GLES 3.0 subset):
// sun with a shadow map, the nearest point and spot lights per object, ambient,
// fog and sky; opaque, alpha-blended and additive passes; several cameras;
// then the 2D overlays (screen UI). Opaque objects that share mesh and
// material are drawn instanced.
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/core/engine.h"
#include "engine/render/canvas.h"

namespace kel {

class Window;

struct RenderStats {
    int cameras = 0;
    int objects = 0;      // renderers drawn, summed over cameras
    int draw_calls = 0;
    int64_t triangles = 0;  // sent to the rasteriser, shadow map included
    int shadow_casters = 0;
    int lights = 0;       // point and spot lights in use
    int light_slots = 0;  // lights taken per object, summed over the objects drawn
    // State changes: programs used, material values set, textures bound.
    int shader_binds = 0;
    int material_binds = 0;
    int texture_binds = 0;
    int64_t uploaded_bytes = 0;  // mesh data sent to the GPU this frame
    double upload_ms = 0;        // time spent preparing and sending it
};

// Sums over every frame drawn, for per-frame means over a run.
struct RenderTotals {
    int64_t frames = 0;
    int64_t draw_calls = 0;
    int64_t triangles = 0;
    int64_t state_changes = 0;  // shader, material and texture binds
};

class GlRenderer : public EngineService {
public:
    explicit GlRenderer(Window& window);
    ~GlRenderer() override;

    void render(Engine& engine, Scene& scene) override;
    // A new scene is warmed up before its first frame (see warm_up).
    void scene_loaded(Engine& engine, Scene& scene) override;
    // Links the programs and sends the textures of every material the scene's
    // renderers hold, shown yet or not (a smoke that starts at "go"), and every
    // variant of the standard program: none is then made in the middle of a race.
    void warm_up(Scene& scene);
    // Draws the 3D frame of a scene without the overlays (benchmarks, tools).
    void render_scene(Scene& scene, float dt);

    // 2D passes run after the 3D pass, in the order added; they fill the canvas.
    using Overlay = std::function<void(Engine&, Scene&, Canvas&)>;
    void add_overlay(Overlay f);

    // The last frame's figures, and the sums since the renderer was made.
    const RenderStats& stats() const { return stats_; }
    const RenderTotals& totals() const { return totals_; }
    // The offscreen target the 3D picture is drawn to at an internal resolution (0: none yet).
    unsigned target_framebuffer() const;
    int shadow_map_size = 2048;

private:
    void add_totals(const RenderStats& s, int frames);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    RenderStats stats_;
    RenderTotals totals_;
};

}  // namespace kel
