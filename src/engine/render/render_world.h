#pragma once
// The per-scene lists the renderers work from, and the frame preparation both
// the GL and the null renderer share: geometry rebuilds, frustum culling and
// the became-visible / became-invisible events.
#include <unordered_map>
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
    // `drawn` false: nothing will be drawn, only bounds are needed (RenderContext::drawn).
    void prepare_frame(float dt, bool drawn = true);
    // Whether the last frame prepared was drawn (false before any, and headless):
    // work that only changes the picture can skip frames nobody sees.
    bool frames_drawn() const { return frames_drawn_; }

    // Renderers drawn by a camera this frame (after prepare_frame), in registration order.
    // Asking culls every renderer from then on, as a drawn frame does.
    std::vector<Renderer*> visible_to(const Camera& cam);
    bool drawable(const Renderer& r) const;

    // Registration, done by the components.
    void add(Renderer* r);
    void add(Camera* c) { cameras_.push_back(c); }
    void add(Light* l) { lights_.push_back(l); }
    void remove(Renderer* r);
    void remove(Camera* c);
    void remove(Light* l);
    // The scene is going: later removals have nothing to keep in order.
    void scene_closing(Scene&) override { closing_ = true; }
    // Until a frame is drawn only renderers somebody watches are culled: those of
    // objects with visibility hooks, and those whose flag was read.
    void visibility_watcher_added(Object& o) override;
    // Culls this renderer from now on; its flag is set at once for the last frame's cameras.
    void watch(Renderer& r);

private:
    bool closing_ = false;
    bool all_ = false;  // every renderer is culled (a frame was drawn or visible_to asked)
    bool frames_drawn_ = false;
    // Renderers that kept still sit in a grid of ground cells; a cell whose box is
    // outside every frustum rules out all of its renderers. Undrawable ones that
    // kept still wait aside until their object changes. Moving ones are tested one
    // by one.
    struct Cell {
        Vec3 lo{1e30f}, hi{-1e30f};  // around every member's bounds (not shrunk until empty)
        std::vector<Renderer*> members;
        std::vector<Bounds> boxes;  // each member's bounds, tested before the member is touched
        std::vector<uint8_t> shown;  // each member's visible flag
        int shown_count = 0;
        Vec3 mid{0}, half{0};  // the box grown for rounding, as the frustum tests use it
        void fit();
        int block = -1;
    };
    // A square of cells, tested first so that most cells far from a frustum are not.
    struct Block {
        Vec3 lo{1e30f}, hi{-1e30f};
        Vec3 mid{0}, half{0};
        std::vector<int> cells;
    };
    enum class Side { outside, across, inside };
    const Bounds& bounds_of(Renderer& r) const;
    bool settled(Renderer& r) const;
    void grid_insert(Renderer& r);
    void grid_remove(Renderer& r);
    void dormant_add(Renderer& r);
    void leave_rest(Renderer& r);  // out of the grid or the dormant list
    void moving_add(Renderer& r);
    void moving_remove(Renderer& r);
    void take_moved();
    void cull_from_now(Renderer& r);
    void cull_all();
    bool test_now(Renderer& r) const;  // against the cameras of the last cull
    static Side side(const Frustum& f, const Cell& c);
    static Side side(const Frustum& f, const Block& b);

    Scene& scene_;
    std::vector<Renderer*> renderers_;
    std::vector<Camera*> cameras_;
    std::vector<Light*> lights_;
    struct Cull {
        Frustum frustum;
        uint32_t mask;  // the camera's culling mask
    };
    std::vector<Cull> culls_;
    uint64_t next_seq_ = 0;
    mutable uint64_t stamp_ = 0;
    std::vector<Renderer*> preparing_;  // renderers whose prepare() does work, in registration order
    std::vector<Renderer*> moving_;
    std::vector<Renderer*> dormant_;  // undrawable; their objects report activity and component changes
    std::vector<Cell> cells_;
    std::unordered_map<int64_t, int> cell_index_;
    std::vector<Block> blocks_;
    std::unordered_map<int64_t, int> block_index_;
    std::vector<Side> block_sides_;
    // Per-frame scratch, kept for its capacity.
    std::vector<Camera*> cams_;
    std::vector<Renderer*> prepare_list_, changed_, settle_;
    std::vector<Object*> moved_;
    std::vector<const Frustum*> across_;
    std::vector<Ref<Renderer>> changed_refs_;
    std::vector<Ref<Behaviour>> targets_;
};

}  // namespace kel
