/*
 * Builds meshes on the CPU for lines, particles, skid marks and text from the state each component
 * holds, and makes the materials and the puff texture they can use. Each prepare call turns that
 * state into vertices in mesh_: lines and particles do it on every call, while skid marks and text
 * skip the work when their inputs have not changed. When the context says nothing is drawn,
 * particles and skid marks store only two box corners, which keeps bounds right at little cost.
 * Particles are simulated before they are built, so the mesh shows the step just taken.
 */
#include "engine/render/effects.h"

#include <algorithm>
#include <cmath>

#include "engine/core/object.h"
#include "engine/render/font.h"
#include "engine/render/gl_shaders.h"

namespace kel {

namespace {
std::shared_ptr<Material> shared_default(const char* shader, Color c, const char* name) {
    auto m = Material::create(shader, name);
    // The shader names its own colour property, so one helper serves shaders that call it
    // differently.
    m->set_color(m->shader().desc().color_property, c);
    return m;
}

// Two triangles a b c / a c d, with both windings drawn (effects are two-sided).
void push_quad(std::vector<uint32_t>& t, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // The corners must be given in order around the quad; otherwise the two triangles overlap and
    // leave part of it open.
    t.insert(t.end(), {a, b, c, a, c, d});
}

// Replaces the whole of an effect's mesh with this frame's geometry.
void fill(Mesh& m, std::vector<Vec3> v, std::vector<Vec3> n, std::vector<Vec2> uv, std::vector<Color> c,
          std::vector<uint32_t> t) {
    m.set_vertices(std::move(v));
    m.set_normals(std::move(n));
    m.set_uv(std::move(uv));
    m.set_colors(std::move(c));
    m.set_triangles(std::move(t));
}

// Empties an effect's mesh in place, keeping its arrays' room for the next frame.
void empty(Mesh& m) {
    m.vertices_mut().clear();
    m.normals_mut().clear();
    m.uv_mut().clear();
    m.colors_mut().clear();
    m.triangles_mut().clear();
}

// The arrays of an effect's mesh, emptied for this frame's geometry.
struct Arrays {
    // These refer to the mesh's own arrays, so whatever is pushed lands in the mesh without a
    // copy. They are good only while the mesh lives.
    std::vector<Vec3>& v;
    std::vector<Vec3>& n;
    std::vector<Vec2>& uv;
    std::vector<Color>& c;
    std::vector<uint32_t>& t;
};
Arrays refill(Mesh& m) {
    empty(m);
    return {m.vertices_mut(), m.normals_mut(), m.uv_mut(), m.colors_mut(), m.triangles_mut()};
}

// When nothing is drawn, an effect's mesh holds only the two corners of the
// box around the geometry it would have built: the same bounds for culling and
// visibility events, without building the geometry.
void fill_bounds(Mesh& m, Vec3 lo, Vec3 hi) {
    // Triangles mean the mesh still holds drawn geometry, whose normals, colours and indices must
    // go along with its vertices.
    if (!m.triangles().empty()) empty(m);
    auto& v = m.vertices_mut();
    v.clear();
    v.push_back(lo);
    v.push_back(hi);
}

// Grows lo/hi over points the way Mesh::recalculate_bounds does, starting at the first.
struct Box {
    Vec3 lo{0}, hi{0};
    bool any = false;
    void add(Vec3 p) {
        // Without this first step the box would take in the origin, where lo and hi start. The
        // flag also tells callers whether there was a point at all.
        if (!any) {
            lo = hi = p;
            any = true;
        }
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
};
}  // namespace

// ---- LineRenderer ------------------------------------------------------------------

std::shared_ptr<Material> LineRenderer::default_material() const {
    // One material is shared by all callers, so a change made through one line shows on the others
    // that use it.
    static auto m = shared_default("Sprites/Default", Color(1, 1, 1, 1), "Line");
    return m;
}

void LineRenderer::prepare(const RenderContext& ctx) {
    size_t n = positions.size();
    if (n < 2) {
        if (!mesh_.vertices().empty()) mesh_.clear();
        return;
    }
    // Points end up in world space in both modes, which lets them be subtracted from ctx.eye
    // directly.
    Mat4 to_world = use_world_space ? Mat4(1.0f) : object().local_to_world();
    std::vector<Vec3> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = Vec3(to_world * Vec4(positions[i], 1));
    std::vector<Vec3> v;
    std::vector<Vec3> nn;
    std::vector<Vec2> uv;
    std::vector<Color> col;
    std::vector<uint32_t> t;
    float total = 0;
    std::vector<float> along(n, 0);
    // Running length up to each point. Segments 3 and 1 long give 0, 3 and 4, and so u of 0, 0.75
    // and 1.
    for (size_t i = 1; i < n; ++i) along[i] = total += distance(p[i], p[i - 1]);
    for (size_t i = 0; i < n; ++i) {
        float f = n > 1 ? float(i) / float(n - 1) : 0;
        Vec3 tangent = i + 1 < n ? p[i + 1] - p[i] : p[i] - p[i - 1];
        // An inner point takes the direction between its neighbours, so the two segments meeting
        // there share one pair of vertices and join without a gap. The end points have only one
        // segment to follow.
        if (i > 0 && i + 1 < n) tangent = p[i + 1] - p[i - 1];
        // A nonzero facing fixes which way the ribbon turns; otherwise each point turns towards
        // the eye.
        Vec3 to_eye = sqr_magnitude(facing) > 0 ? facing : ctx.eye - p[i];
        Vec3 side = glm::cross(tangent, to_eye);
        // The cross product vanishes when the line runs straight at the eye or neighbouring points
        // coincide. World up is tried next, then the X axis, so that there is a usable vector to
        // normalise.
        if (sqr_magnitude(side) < 1e-12f) side = glm::cross(tangent, Vec3(0, 1, 0));
        if (sqr_magnitude(side) < 1e-12f) side = Vec3(1, 0, 0);
        side = normalized(side);
        // Per-point widths and colors count only when there is exactly one for each position.
        // Otherwise the end values are blended by point index, not by length as u is.
        float w = widths.size() == n ? widths[i] : lerp(start_width, end_width, f);
        Color c = colors.size() == n ? colors[i] : lerp(start_color, end_color, f);
        v.push_back(p[i] - side * (w * 0.5f));
        v.push_back(p[i] + side * (w * 0.5f));
        Vec3 normal = normalized(to_eye);
        nn.push_back(normal);
        nn.push_back(normal);
        float u = total > 0 ? along[i] / total : f;
        uv.push_back({u, 0});
        uv.push_back({u, 1});
        col.push_back(c);
        col.push_back(c);
        if (i > 0) {
            // Point i owns vertices 2i and 2i + 1. For i = 1, a is 0 and the quad goes round 0, 1,
            // 3, 2.
            auto a = uint32_t(2 * (i - 1));
            push_quad(t, a, a + 1, a + 3, a + 2);
        }
    }
    fill(mesh_, std::move(v), std::move(nn), std::move(uv), std::move(col), std::move(t));
}

// ---- ParticleSystem ----------------------------------------------------------------

std::shared_ptr<Material> ParticleSystem::default_material() const {
    static auto m = [] {
        auto p = shared_default("Particles/Alpha Blended", Color(0.5f, 0.5f, 0.5f, 0.5f), "Particle");
        p->set_main_texture(Texture::soft_dot());
        return p;
    }();
    return m;
}

// Must match the space spawn writes in: world-space particles are already in place and stay behind
// when the object moves, while local ones move with it.
Mat4 ParticleSystem::render_matrix() const { return use_world_space ? Mat4(1.0f) : object().local_to_world(); }

void ParticleSystem::emit_now(int count) {
    // The limit is tested before each spawn, so a large burst stops at max_particles, and a count
    // of zero or less adds nothing.
    for (int i = 0; i < count && int(particles_.size()) < max_particles; ++i) spawn();
}

void ParticleSystem::spawn() {
    std::uniform_real_distribution<float> u01(0, 1), u11(-1, 1);
    Particle p;
    // Each axis is picked on its own between minus and plus the ellipsoid's value, so start points
    // fill a box with those half-sizes.
    Vec3 local(u11(rng_) * ellipsoid.x, u11(rng_) * ellipsoid.y, u11(rng_) * ellipsoid.z);
    Vec3 vel = local_velocity;
    Vec3 rnd(u11(rng_) * random_velocity.x, u11(rng_) * random_velocity.y, u11(rng_) * random_velocity.z);
    if (use_world_space) {
        p.pos = object().transform_point(local);
        p.vel = object().transform_direction(vel) + world_velocity + rnd;
    } else {
        p.pos = local;
        // world_velocity is turned into the object's space because local particles move there. rnd
        // is added untouched in both modes, so its axes are the world's in one and the object's in
        // the other.
        p.vel = vel + object().inverse_transform_direction(world_velocity) + rnd;
    }
    p.size = lerp(min_size, max_size, u01(rng_));
    // Energy is the lifetime that age is measured against. The floor keeps build from dividing by
    // zero.
    p.energy = std::max(0.01f, lerp(min_energy, max_energy, u01(rng_)));
    p.age = 0;
    p.angle = random_rotation ? u01(rng_) * 2 * kPi : 0;
    p.spin = u11(rng_) * spin;
    int tiles = std::max(1, atlas_tiles);
    // atlas_tiles counts tiles along one side. With 2 there are four tiles, and a draw of 0.6
    // gives int(2.4), tile 2. The min covers a draw that rounds up to 1.
    p.tile = std::min(tiles * tiles - 1, int(u01(rng_) * float(tiles * tiles)));
    particles_.push_back(p);
}

void ParticleSystem::simulate(float dt) {
    // With no time passed even was_emitting_ stays as it was, so a burst waits for the first step
    // that moves time on.
    if (dt <= 0) return;
    if (ParticleSystem* lead = linked_to.get()) {
        // A linked system takes these values from its leader at each step, so its own emit and
        // emission rates are overwritten.
        emit = lead->emit && lead->active_and_enabled();
        min_emission = lead->min_emission * linked_rate;
        max_emission = lead->max_emission * linked_rate;
    }
    for (auto& p : particles_) {
        p.age += dt;
        // Velocity changes before position, so this step's gravity and damping already act on this
        // step's movement.
        p.vel += gravity * dt;
        // damping is the share of speed kept per second. Raising it to dt makes the loss
        // independent of the frame rate: 0.25 over half a second leaves 0.5. Values of 1 and above
        // do nothing.
        if (damping < 1) p.vel *= std::pow(std::max(0.0f, damping), dt);
        p.pos += p.vel * dt;
        p.angle += p.spin * dt;
    }
    // Expired particles go before new ones are spawned, so their room under max_particles is free
    // again in the same step.
    std::erase_if(particles_, [](const Particle& p) { return p.age >= p.energy; });
    if (emit) {
        // The burst is fired only on the step where emit goes from off to on.
        if (!was_emitting_) emit_now(burst);
        std::uniform_real_distribution<float> u01(0, 1);
        float lo = std::max(0.0f, std::min(min_emission, max_emission)), hi = std::max(min_emission, max_emission);
        float rate = lerp(lo, hi, u01(rng_));
        // The fraction is carried over so that slow rates still emit. A rate of 30 with dt 0.05
        // adds 1.5: one particle now with 0.5 kept, then two on the next step.
        carry_ += rate * dt;
        int n = int(carry_);
        carry_ -= float(n);
        for (int i = 0; i < n && int(particles_.size()) < max_particles; ++i) spawn();
    } else {
        // Dropped so that a restart does not begin with a fraction left from the last run.
        carry_ = 0;
    }
    was_emitting_ = emit;
}

void ParticleSystem::prepare(const RenderContext& ctx) {
    simulate(ctx.dt);
    build(ctx);
}

void ParticleSystem::view_axes(const RenderContext& ctx, Vec3& right, Vec3& up, Vec3& eye) const {
    right = ctx.eye_right;
    up = ctx.eye_up;
    eye = ctx.eye;
    // Local particles are built in the object's space, so the camera's axes and position are
    // brought there; distances and offsets would otherwise mix two spaces.
    if (!use_world_space) {
        right = object().inverse_transform_direction(right);
        up = object().inverse_transform_direction(up);
        eye = object().inverse_transform_point(eye);
    }
}

void ParticleSystem::half_axes(const Particle& p, Vec3 right, Vec3 up, Vec3 normal, Vec3& a, Vec3& b) const {
    // Half the quad's side. Size 1 with size_grow 0.5 at age 2 gives 1. The max stops a shrinking
    // particle at zero, where it would otherwise turn inside out.
    float s = std::max(0.0f, p.size * (1 + size_grow * p.age) * 0.5f);
    a = right * s;
    b = up * s;
    Vec3 across = p.vel - glm::dot(p.vel, normal) * normal;  // motion seen on the view plane
    float speed = magnitude(across);
    if (stretch > 0 && speed > 1e-4f) {
        Vec3 along = across / speed;
        a = glm::cross(normal, along) * s;
        // A stretched quad lies along its motion and ignores p.angle. With s 0.5, speed 4 and
        // stretch 0.25 its half-length is 1. Below the small speed limit there is no direction to
        // follow, so the quad stays unstretched.
        b = along * (s + speed * stretch * 0.5f);
    } else if (p.angle != 0) {
        float cs = std::cos(p.angle), sn = std::sin(p.angle);
        // The new b still needs the old a, so the turned a waits in r2.
        Vec3 r2 = a * cs + b * sn;
        b = b * cs - a * sn;
        a = r2;
    }
}

Color ParticleSystem::color_at(float f) const {
    if (colors.size() < 2) return lerp(start_color, end_color, f);
    float x = std::clamp(f, 0.0f, 1.0f) * float(colors.size() - 1);
    // Three colors at f 0.75 give x = 1.5 and i = 1, halfway between the second and third. At f =
    // 1 the index is held at the last pair with a fraction of 1, so i + 1 stays in range.
    size_t i = std::min(size_t(x), colors.size() - 2);
    return lerp(colors[i], colors[i + 1], x - float(i));
}

void ParticleSystem::build(const RenderContext& ctx) {
    if (particles_.empty()) {
        if (!mesh_.vertices().empty()) empty(mesh_);
        return;
    }
    Vec3 right, up, eye;
    view_axes(ctx, right, up, eye);
    // The quads all lie parallel to the view plane, so one normal serves the whole mesh.
    Vec3 normal = -glm::cross(right, up);
    if (!ctx.drawn) {
        // The corners are the ones built below, so the box is the built mesh's box.
        Box box;
        for (const Particle& p : particles_) {
            Vec3 a, b;
            half_axes(p, right, up, normal, a, b);
            box.add(p.pos - a - b);
            box.add(p.pos - a + b);
            box.add(p.pos + a + b);
            box.add(p.pos + a - b);
        }
        fill_bounds(mesh_, box.lo, box.hi);
        return;
    }
    // Blended puffs far to near, so that a nearer one never hides one behind it;
    // added light needs no order.
    const Material* mat = draw_material(0);
    bool blended = mat && mat->shader().desc().blend == BlendMode::alpha;
    // Indices are sorted instead of the particles, which leaves particles_ in its own order for
    // the next step.
    order_.resize(particles_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = uint32_t(i);
    if (blended)
        std::sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
            // Squared distances give the same order as distances without the roots. eye must be in
            // the particles' space, which view_axes has seen to.
            return sqr_magnitude(particles_[a].pos - eye) > sqr_magnitude(particles_[b].pos - eye);
        });
    int tiles = std::max(1, atlas_tiles);
    float tw = 1.0f / float(tiles);
    auto [v, nn, uv, col, t] = refill(mesh_);
    for (uint32_t idx : order_) {
        const Particle& p = particles_[idx];
        // The share of life used up. It stays below 1 because simulate has removed the particles
        // that reached their energy.
        float f = p.age / p.energy;
        Color c = color_at(f);
        if (fade_in > 0) c.a *= std::clamp(f / fade_in, 0.0f, 1.0f);
        // The fades are shares of the life, not seconds. With fade_out 0.25, a particle at f 0.9
        // keeps 0.4 of its alpha. The tests against zero also avoid a division by it.
        if (fade_out > 0) c.a *= std::clamp((1 - f) / fade_out, 0.0f, 1.0f);
        Vec3 a, b;
        half_axes(p, right, up, normal, a, b);
        // Taken before the corners are added, so it is the index of this quad's first vertex.
        auto base = uint32_t(v.size());
        v.insert(v.end(), {p.pos - a - b, p.pos - a + b, p.pos + a + b, p.pos + a - b});
        nn.insert(nn.end(), {normal, normal, normal, normal});
        // Tiles are numbered along u first. With 2 on a side, tile 3 is column 1, row 1, so u0 and
        // v0 are both 0.5.
        float u0 = float(p.tile % tiles) * tw, v0 = float(p.tile / tiles) * tw;
        uv.insert(uv.end(), {Vec2(u0, v0), Vec2(u0, v0 + tw), Vec2(u0 + tw, v0 + tw), Vec2(u0 + tw, v0)});
        col.insert(col.end(), {c, c, c, c});
        push_quad(t, base, base + 1, base + 2, base + 3);
    }
}

namespace {
// Smooth value noise on a grid that wraps every `period` cells.
float hash2(int x, int y, int seed) {
    // Unsigned arithmetic wraps on overflow by definition, so the same cell and seed give the same
    // value between 0 and 1 each time.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xffffu) / 65535.0f;
}
float value_noise(float x, float y, int period, int seed) {
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    float fx = x - float(x0), fy = y - float(y0);
    // The smoothed weight is flat at 0 and 1, so the slope does not jump where two cells meet.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    // In C++ the remainder of a negative number is not positive, so period is added before a
    // second remainder: -1 with period 8 becomes 7.
    auto at = [&](int i, int j) { return hash2(((i % period) + period) % period, ((j % period) + period) % period, seed); };
    float a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}
}  // namespace

const std::shared_ptr<Texture>& puff_texture() {
    static std::shared_ptr<Texture> tex = [] {
        // Four tiles of 64 pixels make a 128-pixel square, the layout that atlas_tiles = 2 picks
        // from.
        constexpr int tile = 64, n = 2, size = tile * n;
        auto t = std::make_shared<Texture>(size, size, Color(1, 1, 1, 0));
        // The fixed seed makes the puffs come out the same on each run.
        std::minstd_rand rng(7);
        std::uniform_real_distribution<float> u(0, 1);
        for (int k = 0; k < n * n; ++k) {
            // A few round lobes make the outline of a billow; noise breaks up its inside.
            struct Lobe {
                float x, y, r;
            };
            Lobe lobes[5];
            for (auto& l : lobes) {
                float ang = u(rng) * 2 * kPi, off = 0.12f + 0.22f * u(rng);
                l = {std::cos(ang) * off, std::sin(ang) * off, 0.3f + 0.16f * u(rng)};
            }
            // A centred lobe takes the place of the first random one, so that the middle of the
            // puff is filled wherever the others fall.
            lobes[0] = {0, 0, 0.42f};
            int ox = (k % n) * tile, oy = (k / n) * tile;
            for (int y = 0; y < tile; ++y)
                for (int x = 0; x < tile; ++x) {
                    // Pixel centres are mapped to the range -1 to 1 across the tile: x = 0 gives
                    // about -0.984 and x = 63 about 0.984.
                    float px = (float(x) + 0.5f) / tile * 2 - 1, py = (float(y) + 0.5f) / tile * 2 - 1;
                    float shape = 0;
                    for (const auto& l : lobes) {
                        float dx = px - l.x, dy = py - l.y;
                        float q = std::clamp(1 - (dx * dx + dy * dy) / (l.r * l.r), 0.0f, 1.0f);
                        // Each lobe fades smoothly from 1 at its centre to 0 at its radius. Taking
                        // the largest, not the sum, keeps overlaps from building up past 1.
                        shape = std::max(shape, q * q * (3 - 2 * q));
                    }
                    float nx = (px + 1) * 4, ny = (py + 1) * 4;
                    // nx spans 0 to 8, so periods 8, 16 and 32 fit the three scales exactly. The
                    // weights add up to 1, which keeps noise between 0 and 1, and k gives each
                    // tile its own pattern.
                    float noise = 0.55f * value_noise(nx, ny, 8, k) + 0.3f * value_noise(nx * 2, ny * 2, 16, k + 9) +
                                  0.15f * value_noise(nx * 4, ny * 4, 32, k + 17);
                    // Nothing reaches the tile's edge, whatever the lobes did.
                    float r = std::sqrt(px * px + py * py);
                    // Full strength up to radius 0.72, then a straight fall to nothing at 0.97.
                    float edge = std::clamp((0.97f - r) / 0.25f, 0.0f, 1.0f);
                    float a = std::clamp(shape * (0.45f + 0.75f * noise), 0.0f, 1.0f) * edge;
                    float shade = 0.82f + 0.18f * noise;
                    t->set_pixel(ox + x, oy + y, Color(shade, shade, shade, a));
                }
        }
        t->name = "smoke puffs";
        t->wrap = WrapMode::clamp;
        t->apply();
        return t;
    }();
    return tex;
}

std::shared_ptr<Material> soft_particle_material(ParticleLook look, std::string name) {
    static const Shader* shaders[3] = {nullptr, nullptr, nullptr};
    // Each look's shader is added on first use and its address kept, so later calls only make a
    // material. The array is indexed by the enum's value and must have an entry for each look.
    const Shader*& sh = shaders[int(look)];
    if (!sh) {
        static const char* names[3] = {"Particles/Soft Smoke", "Particles/Soft Flame", "Particles/Soft Glow"};
        ShaderDesc d;
        d.blend = look == ParticleLook::glow ? BlendMode::additive : BlendMode::alpha;
        // Glows after the blended particles: a flash inside its own smoke lights
        // it up instead of the smoke dulling the flash to olive.
        d.queue = look == ParticleLook::glow ? render_queue::transparent + 10 : render_queue::transparent;
        d.lit = look == ParticleLook::smoke;
        d.cull_back = false;
        d.zwrite = false;
        d.vertex_colors = true;
        d.color_property = "_TintColor";
        d.color_scale = 2;
        d.default_colors = {{"_TintColor", Color(0.5f, 0.5f, 0.5f, 0.5f)}};
        d.default_floats = {{"_Softness", 0.5f}};
        std::string defines = d.lit ? "#define KEL_PARTICLE_LIT 1\n" : "";
        // The lit and unlit looks share the same GLSL text; the define put in front of both stages
        // tells them apart.
        d.vertex_source = defines + glsl::kParticleVertex;
        d.fragment_source = defines + glsl::kParticleFragment;
        sh = &Shader::add(names[int(look)], std::move(d));
    }
    auto m = std::make_shared<Material>(*sh, std::move(name));
    // Smoke and flame use the sheet of four puffs, while a glow uses a single dot, so atlas_tiles
    // has to suit the look.
    m->set_main_texture(look == ParticleLook::glow ? Texture::soft_dot() : puff_texture());
    return m;
}

// ---- SkidMarks -------------------------------------------------------------------

SkidMarks::SkidMarks(int capacity, float w) : width(w), marks_(size_t(std::clamp(capacity, 2, 1 << 16))) {
    cast_shadows = false;
    receive_shadows = false;
}

std::shared_ptr<Material> SkidMarks::default_material() const {
    static auto m = shared_default("Sprites/Default", Color(0.08f, 0.08f, 0.08f, 0.85f), "Skidmarks");
    return m;
}

// Returns the slot of the new mark, which the caller passes as last_index with the next one to
// continue the trail. A negative last_index starts a new trail.
int SkidMarks::add_mark(Vec3 point, Vec3 normal, float intensity, int last_index) {
    intensity = std::clamp(intensity, 0.0f, 1.0f);
    int idx = next_;
    // The constructor makes at least two slots, so the modulus is not zero. After the last slot
    // writing goes back to 0 and replaces the marks there.
    next_ = (next_ + 1) % int(marks_.size());
    Mark& m = marks_[size_t(idx)];
    m = {};
    m.used = true;
    // Serials only grow, while slots are reused, so they show which of two marks was written
    // first.
    m.serial = ++written_;
    m.normal = sqr_magnitude(normal) > 0 ? normalized(normal) : Vec3(0, 1, 0);
    // Lifted off the surface along the normal, which keeps the strip from lying in the same plane
    // as the ground.
    m.pos = point + m.normal * ground_offset;
    m.intensity = intensity;
    // A link into a slot that has since been reused is no link.
    bool linked = last_index >= 0 && last_index < int(marks_.size()) && last_index != idx && marks_[size_t(last_index)].used;
    m.last = linked ? last_index : -1;
    Vec3 dir = linked ? m.pos - marks_[size_t(last_index)].pos : Vec3(0, 0, 1);
    Vec3 side = glm::cross(dir, m.normal);
    // Taken when both marks share a position or the step runs along the normal, where the cross
    // product has no direction.
    if (sqr_magnitude(side) < 1e-10f) side = glm::cross(Vec3(0, 0, 1), m.normal);
    side = normalized(side) * (width * 0.5f);
    m.left = m.pos - side;
    m.right = m.pos + side;
    if (linked) {
        Mark& prev = marks_[size_t(last_index)];
        if (prev.last < 0) {  // the first mark of a trail takes the direction of the second
            prev.left = prev.pos - side;
            prev.right = prev.pos + side;
        }
    }
    dirty_ = true;
    return idx;
}

// Gives the mark that m's strip starts from, or null. With four slots, a mark of serial 2 linked
// to slot 0 loses its link when slot 0 is rewritten with serial 5, since 5 is not below 2. Without
// this test a strip would stretch to an unrelated trail.
const SkidMarks::Mark* SkidMarks::before(const Mark& m) const {
    if (!m.used || m.last < 0) return nullptr;
    const Mark& p = marks_[size_t(m.last)];
    // Once the ring has come round and written over the mark before, the trail starts here.
    return p.used && p.serial < m.serial ? &p : nullptr;
}

// Rebuilds after a new mark, or when the mesh holds bounds and geometry is wanted or the other way
// round. An empty mesh suits both cases and is left alone.
void SkidMarks::prepare(const RenderContext& ctx) {
    // A mesh that holds only bounds is rebuilt as soon as a frame is drawn.
    if (!dirty_ && (bounds_only_ == !ctx.drawn || mesh_.vertices().empty())) return;
    dirty_ = false;
    bounds_only_ = !ctx.drawn;
    if (!ctx.drawn) {
        Box box;
        for (const Mark& m : marks_) {
            const Mark* before_m = before(m);
            if (!before_m) continue;
            const Mark& p = *before_m;
            box.add(p.left);
            box.add(m.left);
            box.add(m.right);
            box.add(p.right);
        }
        // With no linked pair there is no box, and storing lo and hi would leave false bounds at
        // the origin.
        if (box.any) fill_bounds(mesh_, box.lo, box.hi);
        else empty(mesh_);
        return;
    }
    auto [v, nn, uv, col, t] = refill(mesh_);
    for (const Mark& m : marks_) {
        const Mark* before_m = before(m);
        if (!before_m) continue;
        const Mark& p = *before_m;
        auto base = uint32_t(v.size());
        // Neighbouring quads repeat the same left and right points of the mark they share, so the
        // strip has no gaps.
        v.insert(v.end(), {p.left, m.left, m.right, p.right});
        nn.insert(nn.end(), {p.normal, m.normal, m.normal, p.normal});
        uv.insert(uv.end(), {Vec2(0, 0), Vec2(0, 1), Vec2(1, 1), Vec2(1, 0)});
        // The vertices are white and carry only the intensity, as alpha, so the strip fades from
        // one mark to the next and the material supplies the colour.
        col.insert(col.end(), {Color(1, 1, 1, p.intensity), Color(1, 1, 1, m.intensity), Color(1, 1, 1, m.intensity),
                               Color(1, 1, 1, p.intensity)});
        push_quad(t, base, base + 1, base + 2, base + 3);
    }
}

// ---- TextMesh ----------------------------------------------------------------------

std::shared_ptr<Material> TextMesh::default_material() const {
    // A new material is made on each call, unlike the other effects, because the atlas depends on
    // this text's font_size and bold.
    auto m = Material::create("GUI/Text Shader", "Text");
    if (Font* f = Font::get(font_size, bold)) m->set_main_texture(f->atlas());
    return m;
}

void TextMesh::prepare(const RenderContext&) {
    // Folds the fields that shape the mesh into one number; the text is compared separately. A new
    // field that affects the layout must be added here, or changing it alone will not rebuild the
    // mesh.
    uint64_t key = (uint64_t(font_size) << 40) ^ (uint64_t(bold) << 39) ^ (uint64_t(anchor) << 32) ^
                   (uint64_t(alignment) << 28) ^ std::hash<float>{}(character_size * 1000 + line_spacing) ^
                   std::hash<float>{}(color.r + color.g * 3 + color.b * 7 + color.a * 13);
    if (built_ == text && built_key_ == key) return;
    built_ = text;
    built_key_ = key;
    mesh_.clear();
    Font* font = Font::get(font_size, bold);
    if (!font || text.empty()) return;
    // The material must show this font's atlas.
    if (shared_materials().empty()) set_material(default_material());
    else if (auto& m = material(); m.main_texture() != font->atlas()) m.set_main_texture(font->atlas());

    std::u32string s = utf8_decode(text);
    // Starting with one line means text without a newline still has a line to fill. "a\n" gives
    // two, and the empty second one counts towards the height. Carriage returns are dropped, so
    // "\r\n" breaks once.
    std::vector<std::u32string> lines(1);
    for (char32_t c : s) {
        if (c == U'\n') lines.emplace_back();
        else if (c != U'\r') lines.back().push_back(c);
    }
    // The layout below stays in font pixels, and k is applied only when vertices are made.
    float k = character_size / 10.0f;  // metres per font pixel
    float lh = font->line_height() * line_spacing;
    float widest = 0;
    for (const auto& l : lines) widest = std::max(widest, font->measure(l));
    float total_h = lh * float(lines.size());
    // The anchor's value counts along a row first: 5 is column 2, row 1, which puts the origin at
    // the right edge, halfway up.
    int col = int(anchor) % 3, row = int(anchor) / 3;
    float ox = col == 0 ? 0 : col == 1 ? -widest * 0.5f : -widest;
    // The height of the block's upper edge above the origin. Baselines are measured down from it.
    float top = row == 0 ? 0 : row == 1 ? total_h * 0.5f : total_h;
    std::vector<Vec3> v, nn;
    std::vector<Vec2> uv;
    std::vector<Color> cols;
    std::vector<uint32_t> t;
    for (size_t li = 0; li < lines.size(); ++li) {
        const auto& line = lines[li];
        float lw = font->measure(line);
        float x = ox + (alignment == TextAlignment::left ? 0 : alignment == TextAlignment::center ? (widest - lw) * 0.5f : widest - lw);
        float baseline = top - font->ascent() - lh * float(li);
        for (size_t i = 0; i < line.size(); ++i) {
            const Glyph& g = font->glyph(line[i]);
            // A glyph without width, such as a space, adds no quad but still moves x on.
            if (g.x1 > g.x0) {
                auto b = uint32_t(v.size());
                v.insert(v.end(), {Vec3(x + g.x0, baseline + g.y0, 0) * k, Vec3(x + g.x0, baseline + g.y1, 0) * k,
                                   Vec3(x + g.x1, baseline + g.y1, 0) * k, Vec3(x + g.x1, baseline + g.y0, 0) * k});
                uv.insert(uv.end(), {Vec2(g.u0, g.v0), Vec2(g.u0, g.v1), Vec2(g.u1, g.v1), Vec2(g.u1, g.v0)});
                // The text lies in the local XY plane and faces −Z, towards a camera looking along
                // +Z.
                nn.insert(nn.end(), 4, Vec3(0, 0, -1));
                cols.insert(cols.end(), 4, color);
                push_quad(t, b, b + 1, b + 2, b + 3);
            }
            // Kerning depends on a pair of characters, so the last one on a line gets none; the
            // test also stops the read at i + 1 from going past the end.
            x += g.advance + (i + 1 < line.size() ? font->kerning(line[i], line[i + 1]) : 0);
        }
    }
    fill(mesh_, std::move(v), std::move(nn), std::move(uv), std::move(cols), std::move(t));
}

}  // namespace kel
