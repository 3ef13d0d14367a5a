// The sea surface of the menu world and the day sky dome.
#include <cmath>

#include "content/menu/world_parts.h"
#include "engine/core/clock.h"
#include "engine/core/component.h"
#include "engine/render/renderer.h"
#include "engine/render/shader.h"

namespace kel::content::menu_world {

namespace {

// Draws the water and the day sky, and registers the two shaders the menu world uses. sea_material
// and build_day_sky register the shaders themselves before creating materials by name, whereas
// build_sea takes a finished material. The SeaClock on the sea object writes the global
// _kelSeaTime, which the sea's fragment shader reads to move the waves, so without that object
// running the water stands still.
constexpr const char* kSeaShader = "Kelvora/Sea";

// Plain water seen from either side: small moving waves tilt the normal, the
// sky shows in it at grazing angles, and one light glints in it. The waves
// calm down with distance so the far water does not shimmer.
constexpr const char* kSeaVertex = R"(
in vec3 a_position;
uniform mat4 u_view_proj;
out vec3 v_world;
void main() {
    v_world = kel_world_position(a_position);
    gl_Position = u_view_proj * vec4(v_world, 1.0);
}
)";

// The variable side turns the normal towards the eye, so one plane serves views from above and
// below. g is the slope of four summed sine waves, and k flattens it with distance: 0.16 at the
// eye, 0.04 at 250 m. Mirrored sky grows from 3 % looking straight in to 100 % at a grazing angle.
// The glint adds a tight highlight (power 600) to a faint wide one (power 60). u_fog.x selects no
// fog, linear, exponential or squared exponential for 0 to 3.
constexpr const char* kSeaFragment = R"(
in vec3 v_world;
uniform vec3 u_eye;
uniform vec4 u_fog;
uniform vec4 u_fog_color;
uniform vec4 _Color;       // the water looked into
uniform vec4 _SkyColor;    // the sky it mirrors at a grazing view
uniform vec4 _GlintColor;  // colour, and strength in alpha
uniform vec4 _GlintDir;    // direction the glinting light travels
uniform float _kelSeaTime;
out vec4 frag;

void main() {
    vec3 to_eye = u_eye - v_world;
    float d = length(to_eye);
    vec3 v = to_eye / max(d, 0.001);
    float side = v.y >= 0.0 ? 1.0 : -1.0;
    vec2 p = v_world.xz;
    float t = _kelSeaTime;
    vec2 g = vec2(0.36, 0.12) * cos(dot(p, vec2(0.36, 0.12)) + t * 1.3);
    g += vec2(-0.21, 0.41) * cos(dot(p, vec2(-0.21, 0.41)) + t * 1.1);
    g += vec2(0.9, -0.55) * 0.35 * cos(dot(p, vec2(0.9, -0.55)) + t * 2.1);
    g += vec2(-1.3, -1.1) * 0.2 * cos(dot(p, vec2(-1.3, -1.1)) + t * 2.7);
    float k = 0.16 / (1.0 + d * 0.012);
    vec3 n = normalize(vec3(-g.x * k, side, -g.y * k));
    float ndv = max(dot(n, v), 0.0);
    float fres = 0.03 + 0.97 * pow(1.0 - ndv, 4.0);
    vec3 c = mix(_Color.rgb, _SkyColor.rgb, clamp(fres, 0.0, 1.0));
    vec3 r = reflect(-v, n);
    float s = max(dot(r, -normalize(_GlintDir.xyz)), 0.0);
    c += _GlintColor.rgb * _GlintColor.a * (pow(s, 600.0) * 2.5 + pow(s, 60.0) * 0.2);
    if (u_fog.x > 0.5) {
        float f;
        if (u_fog.x < 1.5) f = clamp((u_fog.w - d) / max(u_fog.w - u_fog.z, 0.001), 0.0, 1.0);
        else if (u_fog.x < 2.5) f = exp(-u_fog.y * d);
        else f = exp(-(u_fog.y * d) * (u_fog.y * d));
        c = mix(u_fog_color.rgb, c, f);
    }
    frag = vec4(c, 1.0);
}
)";

// Keeps the waves moving: one clock for every sea material.
class SeaClock : public Behaviour {
public:
    // Wrapping before the cast keeps the value under 3600, where a float still resolves steps of
    // about 0.00024; an ever-growing time would make the waves move in jerks.
    void update() override { Shader::set_global_float("_kelSeaTime", float(std::fmod(game_time(), 3600.0))); }
    // Sets the uniform at start, before the first regular update.
    void start() override { update(); }
};

}  // namespace

void register_world_shaders() {
    static bool done = false;
    if (done) return;
    done = true;
    ShaderDesc sea;
    // The day camera looks at the plane from below, so both faces must be drawn.
    sea.cull_back = false;
    sea.lit = false;
    sea.vertex_source = kSeaVertex;
    sea.fragment_source = kSeaFragment;
    // The glint's alpha is its strength, so a material that sets no glint colour shows none.
    sea.default_colors = {{"_Color", Color(0.02f, 0.05f, 0.1f, 1)},
                          {"_SkyColor", Color(0.1f, 0.14f, 0.22f, 1)},
                          {"_GlintColor", Color(1, 1, 1, 0)}};
    // Must not be a zero vector, because the shader normalises it.
    sea.default_vectors = {{"_GlintDir", Vec4(0, -1, 0, 0)}};
    Shader::add(kSeaShader, sea);

    ShaderDesc flat;
    flat.lit = false;
    flat.fog = false;
    // The sky dome is seen from inside and the chart from above, so neither has to depend on its
    // triangles' winding.
    flat.cull_back = false;
    flat.vertex_colors = true;
    Shader::add(kFlatShader, flat);
}

std::shared_ptr<Material> sea_material(bool night) {
    register_world_shaders();
    auto m = Material::create(kSeaShader, night ? "mar_noche" : "mar_dia");
    if (night) {
        m->set_color("_Color", Color(0.012f, 0.03f, 0.06f, 1));
        m->set_color("_SkyColor", Color(0.1f, 0.13f, 0.22f, 1));
        // A low light over the city: its glitter runs across the water under the skyline.
        m->set_color("_GlintColor", Color(1, 0.86f, 0.62f, 0.8f));
        m->set_vector("_GlintDir", Vec4(normalized(Vec3(0.25f, -0.03f, -1)), 0));
    } else {
        m->set_color("_Color", Color(0.05f, 0.3f, 0.42f, 1));
        m->set_color("_SkyColor", Color(0.62f, 0.76f, 0.9f, 1));
        m->set_color("_GlintColor", Color(1, 0.97f, 0.88f, 1));
        // The upright direction (−0.3, −0.04, −1) becomes (0.3, 0.04, −1) before scaling to unit
        // length: by day the light travels slightly upwards and strikes the underside of the sea.
        m->set_vector("_GlintDir", Vec4(day_direction(normalized(Vec3(-0.3f, -0.04f, -1))), 0));
    }
    return m;
}

Object& build_sea(Scene& s, std::shared_ptr<Material> look) {
    Object& mar = s.create("mar");
    // The waves exist only in the fragment shader's normal, so the mesh stays flat and needs no
    // fine grid.
    mar.add<MeshFilter>(Mesh::plane(Vec2(8000), 4));
    auto& r = mar.add<MeshRenderer>();
    r.set_shared_material(std::move(look));
    r.cast_shadows = false;
    r.receive_shadows = false;
    mar.add<SeaClock>();
    return mar;
}

Object& build_day_sky(Scene& s, Object& parent) {
    register_world_shaders();
    // A hemisphere of rings from the horizon to the zenith, coloured by height.
    constexpr int kSegments = 24, kRings = 6;
    constexpr float kRadius = 2600;
    const Color zenith(0.27f, 0.5f, 0.85f, 1), mid(0.5f, 0.7f, 0.93f, 1);
    std::vector<Vec3> v;
    std::vector<Color> c;
    std::vector<uint32_t> idx;
    for (int j = 0; j <= kRings; ++j) {
        // Rings are 15° apart, from 0° at the rim to 90° at the top, where all 24 vertices of the
        // last ring meet in practically one point.
        float a = kPi * 0.5f * float(j) / kRings;  // elevation
        float h = std::sin(a);
        // Ring 1 has h = sin 15° ≈ 0.26, just past the 0.25 break, so the fade from the horizon
        // colour to mid falls between the two lowest rings. At h = 0 the colour is exactly
        // kDayHorizon.
        Color col = h < 0.25f ? lerp(kDayHorizon, mid, h / 0.25f) : lerp(mid, zenith, (h - 0.25f) / 0.75f);
        for (int i = 0; i < kSegments; ++i) {
            float b = 2 * kPi * float(i) / kSegments;
            // Lowering the dome by 30 m puts its rim beyond the sea plane, so no gap opens along
            // the horizon.
            v.push_back(Vec3(std::cos(b) * std::cos(a), h, std::sin(b) * std::cos(a)) * kRadius - Vec3(0, 30, 0));
            c.push_back(col);
        }
    }
    for (int j = 0; j < kRings; ++j)
        for (int i = 0; i < kSegments; ++i) {
            // The modulo joins the last segment to the first and closes the ring.
            auto a = uint32_t(j * kSegments + i), b = uint32_t(j * kSegments + (i + 1) % kSegments);
            idx.insert(idx.end(), {a, b, b + kSegments, a, b + kSegments, a + kSegments});
        }
    auto mesh = std::make_shared<Mesh>();
    mesh->name = "cielo_dia";
    mesh->set_vertices(std::move(v));
    mesh->set_colors(std::move(c));
    mesh->set_triangles(std::move(idx));
    mesh->recalculate_normals();
    Object& sky = s.create("cielo", &parent);
    sky.add<MeshFilter>(mesh);
    auto& r = sky.add<MeshRenderer>();
    auto mat = Material::create(kFlatShader, "cielo_dia");
    // Drawn ahead of the ordinary geometry, so that the sea and the skyline go over it.
    mat->set_render_queue(render_queue::background);
    r.set_shared_material(mat);
    r.cast_shadows = false;
    r.receive_shadows = false;
    return sky;
}

}  // namespace kel::content::menu_world
