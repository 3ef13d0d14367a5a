#pragma once
// The per-scene lists the renderers work from, and the frame preparation both
// the GL and the null renderer share: geometry rebuilds, frustum culling and
// the became-visible / became-invisible events.
#include <vector>

#include "engine/core/scene.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"

namespace kel {

class RenderWorld : public SceneService {
public:
    explicit RenderWorld(Scene& s) : scene_(s) {}

    const std::vector<Renderer*>& renderers() const { return renderers_; }
    const std::vector<Camera*>& cameras() const { return cameras_; }
    const std::vector<Light*>& lights() const { return lights_; }

    // Enabled cameras on active objects, in depth order.
    std::vector<Camera*> active_cameras() const;
    // The sun: the settings' light, else the first active directional light.
    Light* sun() const;
    // Active enabled point and spot lights with intensity above zero.
    std::vector<Light*> local_lights() const;

    // Once per rendered frame: rebuild dynamic geometry, cull against every
    // active camera, and deliver visibility changes to the objects' behaviours.
    void prepare_frame(float dt);

    // Renderers drawn by a camera this frame (after prepare_frame), in registration order.
    std::vector<Renderer*> visible_to(const Camera& cam) const;
    bool drawable(const Renderer& r) const;

    // Registration, done by the components.
    void add(Renderer* r) { renderers_.push_back(r); }
    void add(Camera* c) { cameras_.push_back(c); }
    void add(Light* l) { lights_.push_back(l); }
    void remove(Renderer* r);
    void remove(Camera* c);
    void remove(Light* l);

private:
    Scene& scene_;
    std::vector<Renderer*> renderers_;
    std::vector<Camera*> cameras_;
    std::vector<Light*> lights_;
    struct Cull {
        const Camera* cam;
        Frustum frustum;
    };
    std::vector<Cull> culls_;
};

// The up to `max` lights that matter most to a box: nearest first by their
// attenuated strength at the box; lights whose range misses it are left out.
void pick_lights(const std::vector<Light*>& lights, const std::vector<Vec3>& positions, const Bounds& box, int max,
                 std::vector<int>& out);

}  // namespace kel
