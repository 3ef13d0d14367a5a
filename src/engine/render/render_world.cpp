#include "engine/render/render_world.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/render/screen.h"

namespace kel {

// ---- registration -----------------------------------------------------------

namespace {
constexpr int kUnculled = -3;  // Renderer::cell_ while nobody watches it and nothing is drawn
}  // namespace

Renderer::~Renderer() = default;

bool Renderer::is_visible() const {
    if (cell_ == kUnculled && attached())
        if (auto* w = scene().find_service<RenderWorld>()) w->watch(const_cast<Renderer&>(*this));
    return visible_;
}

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

namespace {
constexpr float kCellSize = 64;     // metres of ground per grid cell
constexpr uint32_t kStillPasses = 8;  // unchanged passes before a renderer joins the grid
constexpr int kMoving = -1;           // Renderer::cell_ while tested every frame
constexpr int kDormant = -2;          // Renderer::cell_ while undrawable and unchanged
constexpr int kBlockShift = 2;        // a block is 4 x 4 cells
constexpr float kBlockSlack = 1.0f;   // metres past the cells' own room before a block decides for them

int64_t cell_key(Vec3 p) {
    auto c = [](float v) { return int64_t(std::floor(double(v) / kCellSize)); };
    return (c(p.x) << 32) ^ (c(p.z) & 0xffffffffLL);
}
}  // namespace

void RenderWorld::add(Renderer* r) {
    r->seq_ = next_seq_++;
    r->plain_ = typeid(*r) == typeid(MeshRenderer);
    r->visible_ = false;
    r->key_valid_ = false;
    r->cell_ = kUnculled;
    renderers_.push_back(r);
    if (!r->plain_) preparing_.push_back(r);
    bool watched = all_;
    for (Behaviour* b : r->object().behaviours()) watched = watched || b->watches_visibility();
    if (watched) moving_add(*r);
}

void RenderWorld::cull_from_now(Renderer& r) {
    if (r.cell_ == kUnculled) moving_add(r);
}

void RenderWorld::cull_all() {
    all_ = true;
    for (Renderer* r : renderers_) cull_from_now(*r);
}

void RenderWorld::visibility_watcher_added(Object& o) {
    for (const auto& c : o.components())
        if (auto* r = Object::cast<Renderer>(c.get())) cull_from_now(*r);
}

void RenderWorld::watch(Renderer& r) {
    if (closing_ || r.cell_ != kUnculled) return;
    moving_add(r);
    r.visible_ = test_now(r);
}

bool RenderWorld::test_now(Renderer& r) const {
    if (!drawable(r)) return false;
    const Bounds& b = bounds_of(r);
    uint32_t bit = 1u << (r.object().layer & 31);
    for (const auto& c : culls_)
        if ((c.mask & bit) && c.frustum.intersects(b.center, b.extents)) return true;
    return false;
}

void RenderWorld::remove(Renderer* r) {
    if (closing_) return;
    std::erase(renderers_, r);
    if (!r->plain_) std::erase(preparing_, r);
    if (r->cell_ == kMoving) moving_remove(*r);
    else leave_rest(*r);
    r->cell_ = kMoving;  // out of every list: a late is_visible() adds it to none
}

// ---- grid -----------------------------------------------------------------

// The frame's world bounds: the same value as world_bounds(), rebuilt only when
// the object's placement or the mesh changed.
const Bounds& RenderWorld::bounds_of(Renderer& r) const {
    if (!r.plain_) {
        r.bounds_ = r.world_bounds();
        return r.bounds_;
    }
    uint64_t key[4];
    key[0] = r.object().world_version();
    static_cast<const MeshRenderer&>(r).mesh_state(key + 1);
    if (!r.key_valid_ || !std::equal(key, key + 4, r.key_)) {
        r.bounds_ = r.world_bounds();
        std::copy(key, key + 4, r.key_);
        r.key_valid_ = true;
        r.still_ = 0;
    }
    return r.bounds_;
}

// True once a moving renderer has kept its bounds long enough to join the grid.
bool RenderWorld::settled(Renderer& r) const {
    if (!r.plain_) return false;
    bool was = r.key_valid_;
    bounds_of(r);
    if (!was || r.still_ == 0) {
        r.still_ = 1;
        return false;
    }
    if (++r.still_ < kStillPasses) return false;
    // Meshes of their own are edited in place without telling anyone; a box that
    // is not finite has no cell.
    const Bounds& b = r.bounds_;
    auto finite = [](Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    if (!finite(b.center) || !finite(b.extents) || !finite(b.min()) || !finite(b.max())) return false;
    return !static_cast<const MeshRenderer&>(r).own_mesh();
}

void RenderWorld::grid_insert(Renderer& r) {
    r.object().watch_moves(true);
    const Bounds& b = bounds_of(r);
    auto [it, fresh] = cell_index_.try_emplace(cell_key(b.center), int(cells_.size()));
    if (fresh) {
        cells_.emplace_back();
        auto c = [](float v) { return int64_t(std::floor(double(v) / kCellSize)) >> kBlockShift; };
        int64_t key = (c(b.center.x) << 32) ^ (c(b.center.z) & 0xffffffffLL);
        auto [bit, new_block] = block_index_.try_emplace(key, int(blocks_.size()));
        if (new_block) blocks_.emplace_back();
        blocks_[size_t(bit->second)].cells.push_back(it->second);
        cells_.back().block = bit->second;
    }
    Cell& c = cells_[size_t(it->second)];
    c.lo = glm::min(c.lo, b.min());
    c.hi = glm::max(c.hi, b.max());
    c.fit();
    // The block's box holds its cells' grown boxes (and never shrinks).
    Block& blk = blocks_[size_t(c.block)];
    blk.lo = glm::min(blk.lo, c.mid - c.half);
    blk.hi = glm::max(blk.hi, c.mid + c.half);
    blk.mid = (blk.lo + blk.hi) * 0.5f;
    blk.half = (blk.hi - blk.lo) * 0.5f;
    r.cell_ = it->second;
    r.slot_ = uint32_t(c.members.size());
    c.members.push_back(&r);
    c.boxes.push_back(b);
    c.shown.push_back(r.visible_);
    c.shown_count += r.visible_;
}

void RenderWorld::grid_remove(Renderer& r) {
    Cell& c = cells_[size_t(r.cell_)];
    Renderer* last = c.members.back();
    c.members[r.slot_] = last;
    c.boxes[r.slot_] = c.boxes.back();
    c.shown_count -= c.shown[r.slot_];
    c.shown[r.slot_] = c.shown.back();
    last->slot_ = r.slot_;
    c.members.pop_back();
    c.boxes.pop_back();
    c.shown.pop_back();
    if (c.members.empty()) {
        int block = c.block;
        c = Cell{};
        c.block = block;
    }
    r.cell_ = kMoving;
    r.object().watch_moves(false);
}

void RenderWorld::dormant_add(Renderer& r) {
    r.object().watch_moves(true);
    r.cell_ = kDormant;
    r.slot_ = uint32_t(dormant_.size());
    dormant_.push_back(&r);
}

void RenderWorld::leave_rest(Renderer& r) {
    if (r.cell_ >= 0) {
        grid_remove(r);
    } else if (r.cell_ == kDormant) {
        Renderer* last = dormant_.back();
        dormant_[r.slot_] = last;
        last->slot_ = r.slot_;
        dormant_.pop_back();
        r.object().watch_moves(false);
    }
}

void RenderWorld::moving_add(Renderer& r) {
    r.cell_ = kMoving;
    r.still_ = 0;
    r.slot_ = uint32_t(moving_.size());
    moving_.push_back(&r);
}

void RenderWorld::moving_remove(Renderer& r) {
    Renderer* last = moving_.back();
    moving_[r.slot_] = last;
    last->slot_ = r.slot_;
    moving_.pop_back();
}

// Renderers of objects that moved, changed components or activity leave their rest.
void RenderWorld::take_moved() {
    scene_.take_moved(moved_);
    for (Object* o : moved_)
        for (const auto& c : o->components())
            if (auto* r = Object::cast<Renderer>(c.get()); r && r->cell_ != kMoving && r->cell_ != kUnculled) {
                leave_rest(*r);
                moving_add(*r);
            }
    moved_.clear();
}

// The cell's box, grown a little for rounding; kept while its bounds hold.
void RenderWorld::Cell::fit() {
    mid = (lo + hi) * 0.5f;
    half = (hi - lo) * 0.5f;
    float scale = std::max({std::abs(mid.x), std::abs(mid.y), std::abs(mid.z), half.x, half.y, half.z});
    half += Vec3(0.1f + scale * 1e-4f);
}

// Outside: wholly behind one plane, with room to spare for rounding, so no member
// box inside it can pass that plane's test. Inside: wholly in front of every
// plane with the same room, so every member box passes all six.
RenderWorld::Side RenderWorld::side(const Frustum& f, const Cell& c) {
    bool in = true;
    for (const Plane& p : f.planes) {
        float r = c.half.x * std::abs(p.n.x) + c.half.y * std::abs(p.n.y) + c.half.z * std::abs(p.n.z);
        float d = p.distance(c.mid), room = 0.1f + std::abs(p.d) * 1e-4f;
        if (d + r < -room) return Side::outside;
        in = in && d - r > room;
    }
    return in ? Side::inside : Side::across;
}
// As side() for every cell of the block at once, where the block lies clear of
// the planes by more than the cells' own room: across where that is not sure.
RenderWorld::Side RenderWorld::side(const Frustum& f, const Block& b) {
    bool in = true;
    for (const Plane& p : f.planes) {
        float r = b.half.x * std::abs(p.n.x) + b.half.y * std::abs(p.n.y) + b.half.z * std::abs(p.n.z);
        float d = p.distance(b.mid), room = 0.1f + std::abs(p.d) * 1e-4f + kBlockSlack;
        if (d + r < -room) return Side::outside;
        in = in && d - r > room;
    }
    return in ? Side::inside : Side::across;
}
void RenderWorld::remove(Camera* c) {
    if (!closing_) std::erase(cameras_, c);
}
void RenderWorld::remove(Light* l) {
    if (!closing_) std::erase(lights_, l);
}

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

std::vector<Renderer*> RenderWorld::visible_to(const Camera& cam) {
    if (!all_) cull_all();
    std::vector<Renderer*> out;
    Frustum f = cam.frustum();
    uint64_t stamp = ++stamp_;
    auto test = [&](Renderer* r) {
        if (r->stamp_ == stamp) return;
        r->stamp_ = stamp;
        if (!drawable(*r)) return;
        if (!(cam.culling_mask & (1u << (r->object().layer & 31)))) return;
        const Bounds& b = bounds_of(*r);
        if (f.intersects(b.center, b.extents)) out.push_back(r);
    };
    for (Renderer* r : moving_) test(r);
    // Grid members whose objects moved since the last frame are not where their cell says.
    for (Object* o : scene_.moved())
        for (const auto& c : o->components())
            if (auto* r = Object::cast<Renderer>(c.get()); r && r->cell_ >= 0) test(r);
    // A member's box is its bounds as long as it stays in the grid.
    for (const Cell& c : cells_)
        if (!c.members.empty() && side(f, c) != Side::outside)
            for (size_t i = 0; i < c.members.size(); ++i)
                if (f.intersects(c.boxes[i].center, c.boxes[i].extents)) test(c.members[i]);
    std::sort(out.begin(), out.end(), [](Renderer* a, Renderer* b) { return a->seq_ < b->seq_; });
    return out;
}

// ---- frame --------------------------------------------------------------------

void RenderWorld::prepare_frame(float dt, bool drawn) {
    frames_drawn_ = drawn;
    if (drawn && !all_) cull_all();
    cams_.clear();
    for (Camera* c : cameras_)
        if (c->active_and_enabled()) cams_.push_back(c);
    std::stable_sort(cams_.begin(), cams_.end(), [](Camera* a, Camera* b) { return a->depth < b->depth; });
    RenderContext ctx;
    ctx.dt = dt;
    ctx.drawn = drawn;
    ctx.main_camera = Camera::main(scene_);
    if (ctx.main_camera) {
        const Object& o = ctx.main_camera->object();
        ctx.eye = o.position();
        ctx.eye_right = o.right();
        ctx.eye_up = o.up();
    }
    // Geometry first: culling needs this frame's bounds. prepare() may not add renderers.
    prepare_list_ = preparing_;
    // Headless, the geometry of renderers nobody watches is never looked at.
    for (Renderer* r : prepare_list_)
        if (r->cell_ != kUnculled && r->active_and_enabled()) r->prepare(ctx);

    culls_.clear();
    for (Camera* c : cams_) culls_.push_back({c->frustum(), c->culling_mask});

    take_moved();
    uint64_t stamp = ++stamp_;
    changed_.clear();
    auto test = [&](Renderer* r) {
        if (r->stamp_ == stamp) return;
        r->stamp_ = stamp;
        const bool vis = test_now(*r);
        if (vis != r->visible_) {
            r->visible_ = vis;
            changed_.push_back(r);
        }
    };
    settle_.clear();
    for (Renderer* r : moving_) {
        test(r);
        if (settled(*r)) settle_.push_back(r);
    }
    for (Renderer* r : settle_) {
        moving_remove(*r);
        if (drawable(*r)) grid_insert(*r);
        else dormant_add(*r);
    }
    // Grid members are drawable and their boxes are their bounds (anything that
    // changes either takes them out first), so with cameras that draw every layer
    // a member's box alone decides, without touching the renderer.
    bool all_layers = true;
    for (const auto& c : culls_) all_layers = all_layers && c.mask == ~0u;
    auto show = [&](Cell& cell, size_t i, bool vis) {
        if (bool(cell.shown[i]) == vis) return;
        cell.shown[i] = vis;
        cell.shown_count += vis ? 1 : -1;
        Renderer* r = cell.members[i];
        r->visible_ = vis;
        changed_.push_back(r);
    };
    // Cells block by block: a block clear of a frustum decides for all its cells.
    for (Block& blk : blocks_) {
        block_sides_.clear();
        for (const auto& c : culls_) block_sides_.push_back(side(c.frustum, blk));
        for (int at : blk.cells) {
            Cell& cell = cells_[size_t(at)];
            if (cell.members.empty()) continue;
            // Members need testing only against the frustums that cut through the cell.
            bool seen = false, whole = false;
            across_.clear();
            for (size_t n = 0; n < culls_.size(); ++n) {
                Side k = block_sides_[n] != Side::across ? block_sides_[n] : side(culls_[n].frustum, cell);
                seen = seen || k != Side::outside;
                whole = whole || k == Side::inside;
                if (k == Side::across) across_.push_back(&culls_[n].frustum);
            }
            if (!seen) {
                if (cell.shown_count)
                    for (size_t i = 0; i < cell.members.size(); ++i) show(cell, i, false);
                continue;
            }
            if (whole && all_layers) {
                if (cell.shown_count != int(cell.members.size()))
                    for (size_t i = 0; i < cell.members.size(); ++i) show(cell, i, true);
                continue;
            }
            for (size_t i = 0; i < cell.members.size(); ++i) {
                const Bounds& b = cell.boxes[i];
                bool in = whole;
                for (size_t n = 0; n < across_.size() && !in; ++n) in = across_[n]->intersects(b.center, b.extents);
                if (!in || all_layers) {
                    show(cell, i, in);
                } else {
                    Renderer* r = cell.members[i];
                    test(r);  // flips the renderer's flag itself
                    if (bool(cell.shown[i]) != r->visible_) {
                        cell.shown[i] = r->visible_;
                        cell.shown_count += r->visible_ ? 1 : -1;
                    }
                }
            }
        }
    }

    // Handlers run in registration order. They may create or destroy things; the list is fixed first.
    std::sort(changed_.begin(), changed_.end(), [](Renderer* a, Renderer* b) { return a->seq_ < b->seq_; });
    changed_refs_.assign(changed_.begin(), changed_.end());
    for (auto& ref : changed_refs_) {
        Renderer* r = ref.get();
        if (!r) continue;
        bool vis = r->visible_;
        targets_.clear();
        for (Behaviour* b : r->object().behaviours())
            if (b->awoken()) targets_.emplace_back(b);
        for (auto& t : targets_) {
            Behaviour* b = t.get();
            if (!b || !b->enabled()) continue;
            if (vis) b->on_became_visible();
            else b->on_became_invisible();
        }
    }
}

}  // namespace kel
