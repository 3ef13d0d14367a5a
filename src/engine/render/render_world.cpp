#include "engine/render/render_world.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/render/screen.h"

namespace kel {

// ---- registration -----------------------------------------------------------

Renderer::~Renderer() = default;

void Renderer::on_attach() { scene().service<RenderWorld>().add(this); }
void Renderer::on_detach() {
    if (auto* w = scene().find_service<RenderWorld>()) w->remove(this);
}
Camera::~Camera() = default;
void Camera::on_attach() { scene().service<RenderWorld>().add(this); }
void Camera::on_detach() {
    if (auto* w = scene().find_service<RenderWorld>()) w->remove(this);
}
Light::~Light() = default;
void Light::on_attach() { scene().service<RenderWorld>().add(this); }
void Light::on_detach() {
    if (auto* w = scene().find_service<RenderWorld>()) w->remove(this);
}

void RenderWorld::remove(Renderer* r) { std::erase(renderers_, r); }
void RenderWorld::remove(Camera* c) { std::erase(cameras_, c); }
void RenderWorld::remove(Light* l) { std::erase(lights_, l); }

// ---- queries --------------------------------------------------------------

std::vector<Camera*> RenderWorld::active_cameras() const {
    std::vector<Camera*> out;
    for (Camera* c : cameras_)
        if (c->active_and_enabled()) out.push_back(c);
    std::stable_sort(out.begin(), out.end(), [](Camera* a, Camera* b) { return a->depth < b->depth; });
    return out;
}

Light* RenderWorld::sun() const {
    if (auto* rs = scene_.find_service<RenderSettings>())
        if (Light* l = rs->sun.get()) return l->active_and_enabled() ? l : nullptr;
    for (Light* l : lights_)
        if (l->type == LightType::directional && l->active_and_enabled()) return l;
    return nullptr;
}

std::vector<Light*> RenderWorld::local_lights() const {
    std::vector<Light*> out;
    for (Light* l : lights_)
        if (l->type != LightType::directional && l->active_and_enabled() && l->intensity > 0 && l->range > 0)
            out.push_back(l);
    return out;
}

bool RenderWorld::drawable(const Renderer& r) const { return r.active_and_enabled() && r.render_mesh() != nullptr; }

std::vector<Renderer*> RenderWorld::visible_to(const Camera& cam) const {
    std::vector<Renderer*> out;
    Frustum f = cam.frustum();
    for (Renderer* r : renderers_) {
        if (!drawable(*r)) continue;
        if (!(cam.culling_mask & (1u << (r->object().layer & 31)))) continue;
        Bounds b = r->world_bounds();
        if (f.intersects(b.center, b.extents)) out.push_back(r);
    }
    return out;
}

// ---- frame --------------------------------------------------------------------

void RenderWorld::prepare_frame(float dt) {
    auto cams = active_cameras();
    RenderContext ctx;
    ctx.dt = dt;
    ctx.main_camera = Camera::main(scene_);
    if (ctx.main_camera) {
        const Object& o = ctx.main_camera->object();
        ctx.eye = o.position();
        ctx.eye_right = o.right();
        ctx.eye_up = o.up();
    }
    // Geometry first: culling needs this frame's bounds. prepare() may not add renderers.
    auto list = renderers_;
    for (Renderer* r : list)
        if (r->active_and_enabled()) r->prepare(ctx);

    culls_.clear();
    for (Camera* c : cams) culls_.push_back({c, c->frustum()});

    std::vector<Ref<Renderer>> changed;
    for (Renderer* r : renderers_) {
        bool vis = false;
        if (drawable(*r)) {
            Bounds b = r->world_bounds();
            uint32_t bit = 1u << (r->object().layer & 31);
            for (const auto& c : culls_)
                if ((c.cam->culling_mask & bit) && c.frustum.intersects(b.center, b.extents)) {
                    vis = true;
                    break;
                }
        }
        if (vis != r->visible_) {
            r->visible_ = vis;
            changed.emplace_back(r);
        }
    }
    // Behaviours may create or destroy things in their handlers; the list is fixed first.
    for (auto& ref : changed) {
        Renderer* r = ref.get();
        if (!r) continue;
        bool vis = r->visible_;
        std::vector<Ref<Behaviour>> targets;
        for (const auto& c : r->object().components())
            if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && b->awoken()) targets.emplace_back(b);
        for (auto& t : targets) {
            Behaviour* b = t.get();
            if (!b || !b->enabled()) continue;
            if (vis) b->on_became_visible();
            else b->on_became_invisible();
        }
    }
}

// ---- light choice -----------------------------------------------------------------

void pick_lights(const std::vector<Light*>& lights, const std::vector<Vec3>& positions, const Bounds& box, int max,
                 std::vector<int>& out) {
    out.clear();
    if (max <= 0) return;
    struct Cand {
        float score;
        int index;
    };
    Cand best[8];
    int n = 0;
    max = std::min(max, 8);
    Vec3 lo = box.min(), hi = box.max();
    for (size_t i = 0; i < lights.size(); ++i) {
        const Light* l = lights[i];
        Vec3 p = positions[i];
        Vec3 q = glm::clamp(p, lo, hi);
        float d2 = sqr_magnitude(q - p);
        float r2 = l->range * l->range;
        if (d2 >= r2) continue;
        float lum = l->intensity * (l->color.r * 0.3f + l->color.g * 0.59f + l->color.b * 0.11f);
        float score = lum * (1 - d2 / r2);
        if (n < max) {
            best[n++] = {score, int(i)};
        } else {
            int worst = 0;
            for (int k = 1; k < n; ++k)
                if (best[k].score < best[worst].score) worst = k;
            if (score <= best[worst].score) continue;
            best[worst] = {score, int(i)};
        }
    }
    // Strongest first (a handful of entries: insertion sort).
    for (int i = 1; i < n; ++i)
        for (int k = i; k > 0 && best[k].score > best[k - 1].score; --k) std::swap(best[k], best[k - 1]);
    for (int k = 0; k < n; ++k) out.push_back(best[k].index);
}

}  // namespace kel
