#pragma once
// Renderers that build their geometry every frame: lines, particles, skid
// marks and 3D text.
#include <random>
#include <string>
#include <vector>

#include "engine/core/handle.h"
#include "engine/render/renderer.h"

namespace kel {

// A camera-facing strip through a list of points.
class LineRenderer : public Renderer {
public:
    std::vector<Vec3> positions;
    bool use_world_space = true;
    float start_width = 0.1f, end_width = 0.1f;
    Color start_color{1, 1, 1, 1}, end_color{1, 1, 1, 1};
    // Per-point colours and widths override the start/end pairs when their size matches.
    std::vector<Color> colors;
    std::vector<float> widths;
    // Non-zero: the strip faces this way (up, for a route drawn on a top-down map)
    // instead of turning towards the main camera.
    Vec3 facing{0};

    void set_positions(std::vector<Vec3> p) { positions = std::move(p); }
    void set_colors(Color a, Color b) { start_color = a; end_color = b; }
    void set_width(float a, float b) { start_width = a; end_width = b; }

    const Mesh* render_mesh() const override { return mesh_.vertices().empty() ? nullptr : &mesh_; }
    Mat4 render_matrix() const override { return Mat4(1.0f); }
    void prepare(const RenderContext& ctx) override;

protected:
    std::shared_ptr<Material> default_material() const override;

private:
    Mesh mesh_;
};

// Billboard particles emitted at a rate between a minimum and a maximum per second.
class ParticleSystem : public Renderer {
public:
    bool emit = true;
    float min_emission = 10, max_emission = 10;  // particles per second
    float min_energy = 1, max_energy = 1.5f;     // lifetime, seconds
    float min_size = 0.3f, max_size = 0.5f;
    float size_grow = 0;                         // size change per second, as a fraction of the start size
    Vec3 local_velocity{0, 1, 0};
    Vec3 world_velocity{0};
    Vec3 random_velocity{0.3f};
    Vec3 ellipsoid{0};                           // emission volume half-extents
    Vec3 gravity{0};
    float damping = 1;                           // velocity kept per second
    bool use_world_space = true;
    Color start_color{1, 1, 1, 1}, end_color{1, 1, 1, 0};
    // Colours over the life, evenly spaced; two or more replace start and end.
    std::vector<Color> colors;
    // Alpha rises over the first `fade_in` and sinks to zero over the last
    // `fade_out` of each life (fractions of it), over the colour's own alpha,
    // so that no particle pops in or out.
    float fade_in = 0.1f, fade_out = 0.3f;
    // Each billboard starts at a random angle and turns up to `spin` radians a second either way.
    bool random_rotation = true;
    float spin = 0;
    // Streaks: a billboard stretches along its motion across the view by speed × `stretch` metres.
    float stretch = 0;
    // Particles spawned at once each time the emitter switches on.
    int burst = 0;
    // Tiles per side of the texture; each particle shows one of them.
    int atlas_tiles = 1;
    // When set, this emitter switches on and off with that one and emits at
    // `linked_rate` times its rate (the smoke above a fire).
    Ref<ParticleSystem> linked_to;
    float linked_rate = 0.5f;
    int max_particles = 2000;

    void play() { emit = true; }
    void stop() { emit = false; }
    void clear() { particles_.clear(); }
    void emit_now(int count);
    int particle_count() const { return int(particles_.size()); }

    const Mesh* render_mesh() const override { return mesh_.vertices().empty() ? nullptr : &mesh_; }
    Mat4 render_matrix() const override;
    void prepare(const RenderContext& ctx) override;
    // Advances the particles by dt seconds (prepare does it every frame).
    void simulate(float dt);

protected:
    std::shared_ptr<Material> default_material() const override;

private:
    struct Particle {
        Vec3 pos, vel;
        float size, age, energy, angle, spin;
        int tile;
    };
    void spawn();
    void build(const RenderContext& ctx);
    // The view's axes and eye in the particles' space.
    void view_axes(const RenderContext& ctx, Vec3& right, Vec3& up, Vec3& eye) const;
    // A billboard's half-width `a` and half-height `b` this frame, turned or stretched.
    void half_axes(const Particle& p, Vec3 right, Vec3 up, Vec3 normal, Vec3& a, Vec3& b) const;
    Color color_at(float f) const;
    std::vector<Particle> particles_;
    std::vector<uint32_t> order_;
    float carry_ = 0;
    bool was_emitting_ = false;
    std::minstd_rand rng_{12345};
    Mesh mesh_;
};

// Soft particle materials: the billboards fade out where they meet the
// scene's surfaces instead of cutting a hard line into them.
//   smoke: alpha blended, lit by the ambient light, the sun and nearby lamps;
//   flame: alpha blended, emissive (shows against a bright sky as well as at night);
//   glow:  added to the picture, emissive (sparks, flashes).
// "_TintColor" tints all three; "_Softness" is the depth in metres over which a
// billboard fades into a surface.
enum class ParticleLook { smoke, flame, glow };
std::shared_ptr<Material> soft_particle_material(ParticleLook look, std::string name);
// White smoke puffs in a 2 × 2 atlas (atlas_tiles 2), transparent at every tile's edge.
const std::shared_ptr<Texture>& puff_texture();

// Tyre marks: a fixed ring of marks; a mark linked to the previous one of the
// same trail draws the strip between them.
class SkidMarks : public Renderer {
public:
    explicit SkidMarks(int capacity = 2048, float width = 0.28f);
    // Returns the new mark's index; `last_index` −1 starts a new trail.
    int add_mark(Vec3 point, Vec3 normal, float intensity, int last_index);
    int capacity() const { return int(marks_.size()); }
    float width;
    float ground_offset = 0.02f;

    const Mesh* render_mesh() const override { return mesh_.vertices().empty() ? nullptr : &mesh_; }
    Mat4 render_matrix() const override { return Mat4(1.0f); }
    void prepare(const RenderContext& ctx) override;

protected:
    std::shared_ptr<Material> default_material() const override;

private:
    struct Mark {
        Vec3 pos{0}, normal{0, 1, 0}, left{0}, right{0};
        float intensity = 0;
        int last = -1;
        bool used = false;
        uint64_t serial = 0;  // order of writing: a link to a slot written later is gone
    };
    // The mark before `m` on its trail, if it is still in the ring.
    const Mark* before(const Mark& m) const;
    std::vector<Mark> marks_;
    int next_ = 0;
    uint64_t written_ = 0;
    bool dirty_ = false;
    bool bounds_only_ = false;  // the mesh holds only its bounds (nothing was drawn)
    Mesh mesh_;
};

enum class TextAnchor {
    upper_left, upper_center, upper_right,
    middle_left, middle_center, middle_right,
    lower_left, lower_center, lower_right
};
enum class TextAlignment { left, center, right };

// Text in the world, in the object's XY plane, readable from its −Z side
// (a camera looking along +Z).
class TextMesh : public Renderer {
public:
    std::string text;
    float character_size = 0.1f;  // metres per 10 font pixels
    int font_size = 48;           // pixels the glyphs are baked at
    bool bold = false;
    TextAnchor anchor = TextAnchor::middle_center;
    TextAlignment alignment = TextAlignment::center;
    float line_spacing = 1;
    Color color{1, 1, 1, 1};

    const Mesh* render_mesh() const override { return mesh_.vertices().empty() ? nullptr : &mesh_; }
    void prepare(const RenderContext& ctx) override;

protected:
    std::shared_ptr<Material> default_material() const override;

private:
    Mesh mesh_;
    std::string built_;
    uint64_t built_key_ = 0;
};

}  // namespace kel
