/*
 * Gives tagged cars a planar shadow cast by the nearest lamp-post light. Starting up makes the
 * base material and collects the lamps; after that, updates run a pick at intervals. A pick drops
 * casters whose car is gone, creates a holder with PlaneShadows for each new car, then chooses a
 * lamp per caster, lays the holder on the ground below the car and passes the lamp to the shadow's
 * material.
 */
#include "game/fx/lamp_shadows.h"

#include <algorithm>

#include "engine/core/clock.h"
#include "engine/core/scene.h"
#include "engine/physics/world.h"
#include "engine/render/camera.h"
#include "engine/render/render_world.h"
#include "game/race/lamp_posts.h"

namespace kel::game {

void LampShadows::start() {
    base_ = Material::create("Shadows/Planar", "lamp shadow");
    find_lamps();
}

// Street lamps are the point lights on the heads of the lamp posts.
void LampShadows::find_lamps() {
    lamps_.clear();
    for (Light* l : scene().service<RenderWorld>().lights()) {
        Object* head = &l->object();
        if (l->type == LightType::point && head->parent() && head->parent()->get<fx_postes>()) lamps_.emplace_back(l);
    }
}

// Null when none of the three places has a renderer; pick() then makes no caster and tries the car
// again next time.
Renderer* LampShadows::caster_of(Object& car) const {
    if (Object* shell = car.find_child(caster_child))
        if (auto* r = shell->get<Renderer>()) return r;
    if (auto* r = car.get<MeshRenderer>()) return r;
    if (Object* body = car.find_child("body")) return body->get<MeshRenderer>();
    return nullptr;
}

// Checks that the shadow is showing, because theLight keeps its last lamp after pick() hides a
// shadow.
const Light* LampShadows::lamp_of(const Object& car) const {
    for (const Caster& c : casters_)
        if (c.car.get() == &car && c.shadow) {
            const Object* s = c.shadow->_objShadow.get();
            return s && s->active_self() ? c.shadow->theLight.get() : nullptr;
        }
    return nullptr;
}

void LampShadows::update() {
    // Shadows are for the eye: with nothing drawn (headless) there are none to keep.
    if (!scene().service<RenderWorld>().frames_drawn()) return;
    wait_ -= delta_time();
    if (wait_ > 0) return;
    // Set afresh rather than added to, so one long frame leads to one pick, not several.
    wait_ = refresh;
    pick();
}

void LampShadows::pick() {
    // Gone cars take their shadows with them.
    std::erase_if(casters_, [](Caster& c) {
        // The loops below dereference car and shadow unchecked, so an entry missing either must go
        // here.
        if (c.car && c.shadow) return false;
        if (Object* h = c.holder.get()) h->destroy();
        return true;
    });
    for (const std::string& tag : car_tags) {
        tagged_.clear();
        scene().active_with_tag(tag, tagged_);
        for (Object* car : tagged_) {
            if (car->parent()) continue;  // the car itself, not a tagged part of one
            // A car carrying two of the tags, or met in an earlier pick, still gets one caster.
            bool known = std::any_of(casters_.begin(), casters_.end(), [&](const Caster& c) { return c.car.get() == car; });
            Renderer* r = known ? nullptr : caster_of(*car);
            if (!r) continue;
            Object& holder = scene().create(car->name + " plano sombra");
            auto& ps = holder.add<PlaneShadows>();
            ps.objToProjectRenderer = r;
            ps.plane = &holder;
            ps.shadowMaterial = base_->instance();  // each its own: the matrix and normal differ per car
            ps.cam = Camera::main(scene());
            ps.SetUp();
            casters_.push_back({car, &holder, &ps});
        }
    }

    auto* world = scene().find_service<PhysicsWorld>();
    Camera* cam = Camera::main(scene());
    for (Caster& c : casters_) {
        PlaneShadows& ps = *c.shadow;
        Object* shadow = ps._objShadow.get();
        if (!shadow) continue;
        Vec3 p = c.car->position();
        const Light* best = nullptr;
        float best_d = 0;
        for (const Ref<Light>& ref : lamps_) {
            const Light* l = ref.get();
            if (!l || !l->active_and_enabled() || l->intensity <= 0) continue;
            float d = distance(l->object().position(), p);
            // Range only decides whether a lamp counts; distance picks the winner. With reach 1, a
            // lamp of range 10 at distance 9 qualifies but loses to one at 8.
            if (d < l->range * reach && (!best || d < best_d)) best = l, best_d = d;
        }
        RaycastHit hit;
        // Starting 1.5 above the car's position finds ground level with it; 6 long, the ray ends
        // 4.5 below, so a car higher up shows no shadow.
        bool ground = world && world->ray_cast(p + Vec3(0, 1.5f, 0), -axis::up, hit, 6, kGroundMask, false);
        bool on = best && ground && c.car->active();
        shadow->set_active(on);
        if (!on) continue;
        ps.theLight = const_cast<Light*>(best);
        ps.cam = cam;
        // Forward minus its part along the normal lies in the ground plane; on flat ground the dot
        // is 0 and forward stays unchanged.
        Vec3 along = axis::forward - hit.normal * glm::dot(axis::forward, hit.normal);
        // A normal along forward leaves nearly zero length, which cannot be normalized.
        if (glm::length(along) < 1e-3f) along = axis::right;
        c.holder->set_position_and_rotation(hit.point, look_rotation(normalized(along), hit.normal));
        // Only in the lamp's pool of light, fading with it.
        if (ps._shadowMaterial) {
            Color col = ps._shadowMaterial->color();
            col.a = darkness;
            ps._shadowMaterial->set_color(col);
            ps._shadowMaterial->set_vector("_LightPos", Vec4(best->object().position(), best->range));
        }
    }
}

// Holders are created without a parent, so they must be destroyed explicitly.
void LampShadows::on_destroy() {
    for (Caster& c : casters_)
        if (Object* h = c.holder.get()) h->destroy();
    casters_.clear();
}

}  // namespace kel::game
