/*
 * Holds the table of shaders by name and the global shader values that apply across materials. The
 * table is built on first use, when its constructor registers the built-in shaders as descriptions
 * of blending, queue, depth writes and default properties. Shader's static functions all go
 * through reg() to reach that one table. Registered shaders are replaced in place and not removed,
 * so a pointer from find() stays good when its name is added again.
 */
#include "engine/render/shader.h"

#include <memory>
#include <set>

#include "engine/core/log.h"

namespace kel {

namespace {

// A mesh flattened onto a plane by "_projectionMatrix" (a material's own matrix
// of that name wins over the global one), lifted a little off the plane and
// pulled towards the eye so the road under it never shows through, and faded
// out with distance from the camera (its position from "_viewInv"). With
// "_LightPos" (position, range; range 0: none) it shows only where that light
// reaches, fading as the light does: a shadow where the lamp's pool is.
constexpr const char* kPlanarShadowVertex = R"(
in vec3 a_position;
uniform mat4 u_view_proj;
uniform mat4 _projectionMatrix;
uniform mat4 _view;
uniform mat4 _viewInv;
uniform vec4 _planeNormal;
uniform float _Lift;
uniform float _FadeEnd;
out float v_fade;
out vec3 v_world;
void main() {
    vec4 p = _projectionMatrix * vec4(kel_world_position(a_position), 1.0);
    v_world = vec3(0.0);
    if (p.w <= 1e-5) {  // beyond the light, or no light yet (a zero matrix): nothing lands
        v_fade = 0.0;
        gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
        return;
    }
    vec3 w = p.xyz / p.w;
    vec3 eye = _viewInv[3].xyz;
    float depth = max(-(_view * vec4(w, 1.0)).z, 0.0);
    w += _planeNormal.xyz * _Lift + normalize(eye - w + vec3(0.0, 1e-4, 0.0)) * depth * 0.002;
    v_fade = clamp((_FadeEnd - distance(eye, w)) / (0.3 * _FadeEnd), 0.0, 1.0);
    v_world = w;
    gl_Position = u_view_proj * vec4(w, 1.0);
}
)";

// The light's fade is k * (2 - k): halfway out to the range k is 0.5 and the shadow keeps 0.75 of
// its strength, at the rim none. A range of 0 skips this fade. Discarded fragments write neither
// depth nor stencil.
constexpr const char* kPlanarShadowFragment = R"(
in float v_fade;
in vec3 v_world;
uniform vec4 _Color;
uniform vec4 _LightPos;
out vec4 frag;
void main() {
    float a = _Color.a * v_fade;
    if (_LightPos.w > 0.0) {
        float k = clamp(1.0 - distance(v_world, _LightPos.xyz) / _LightPos.w, 0.0, 1.0);
        a *= k * (2.0 - k);  // eases out towards the rim of the pool
    }
    if (a < 0.004) discard;
    frag = vec4(_Color.rgb, a);
}
)";

}  // namespace

// Shaders sit behind unique_ptr so that their addresses hold while the map grows. The std::less<>
// comparators let a string_view be looked up without building a string.
struct ShaderRegistry {
    std::map<std::string, std::unique_ptr<Shader>, std::less<>> by_name;
    std::set<std::string, std::less<>> missing_logged;
    Shader::Globals globals;
    uint64_t next_id = 1;

    // Adding a known name swaps the description inside the existing Shader: address and id stay,
    // and version_ grows so that a holder can notice the change.
    Shader& put(std::string name, ShaderDesc d) {
        auto it = by_name.find(name);
        if (it != by_name.end()) {
            it->second->desc_ = std::move(d);
            ++it->second->version_;
            return *it->second;
        }
        // The name is copied into the Shader here because it is moved into the map as the key
        // below. Moving the unique_ptr leaves the Shader where it is, so r stays valid.
        auto s = std::make_unique<Shader>(name, std::move(d), next_id++);
        Shader& r = *s;
        by_name.emplace(std::move(name), std::move(s));
        return r;
    }

    ShaderRegistry() {
        ShaderDesc lit;
        put("Standard", lit);
        put("Diffuse", lit);
        put("Legacy Shaders/Diffuse", lit);

        ShaderDesc lit_alpha = lit;
        lit_alpha.blend = BlendMode::alpha;
        lit_alpha.queue = render_queue::transparent;
        // Without depth writes a translucent surface does not hide another one that is drawn after
        // it.
        lit_alpha.zwrite = false;
        put("Transparent/Diffuse", lit_alpha);

        ShaderDesc unlit;
        unlit.lit = false;
        put("Unlit/Color", unlit);
        put("Unlit/Texture", unlit);

        ShaderDesc unlit_alpha = unlit;
        unlit_alpha.blend = BlendMode::alpha;
        unlit_alpha.queue = render_queue::transparent;
        unlit_alpha.zwrite = false;
        put("Unlit/Transparent", unlit_alpha);

        ShaderDesc particle;
        particle.lit = false;
        particle.cull_back = false;
        particle.zwrite = false;
        particle.vertex_colors = true;
        particle.queue = render_queue::transparent;
        particle.color_property = "_TintColor";
        particle.color_scale = 2;
        particle.default_colors = {{"_TintColor", Color(0.5f, 0.5f, 0.5f, 0.5f)}};
        particle.blend = BlendMode::additive;
        put("Particles/Additive", particle);
        // put() received its own copy, so this change does not reach "Particles/Additive".
        particle.blend = BlendMode::alpha;
        put("Particles/Alpha Blended", particle);

        // Lines and trails: vertex colours times "_Color", alpha blended, both sides.
        ShaderDesc line = unlit_alpha;
        line.cull_back = false;
        line.vertex_colors = true;
        put("Sprites/Default", line);

        // 3D text: the font atlas's coverage in alpha.
        ShaderDesc text = unlit_alpha;
        text.cull_back = false;
        put("GUI/Text Shader", text);

        // Planar shadows: after the opaque geometry, before the other translucent surfaces.
        ShaderDesc shadow;
        shadow.lit = false;
        shadow.fog = false;
        shadow.cull_back = false;  // a flattened mesh may face either way
        shadow.zwrite = false;
        shadow.blend = BlendMode::alpha;
        shadow.queue = render_queue::transparent - 100;
        // A flattened mesh lays several triangles over the same pixel, and blending each of them
        // would darken it again.
        shadow.stencil_once = true;
        shadow.default_colors = {{"_Color", Color(0.02f, 0.02f, 0.03f, 0.55f)}};
        shadow.default_vectors = {{"_planeNormal", Vec4(0, 1, 0, 0)}, {"_LightPos", Vec4(0)}};
        // The vertex shader fades over the last 30 percent of _FadeEnd: with 70 the shadow is full
        // up to 49, half at 59.5 and gone at 70.
        shadow.default_floats = {{"_Lift", 0.03f}, {"_FadeEnd", 70.0f}};
        shadow.vertex_source = kPlanarShadowVertex;
        shadow.fragment_source = kPlanarShadowFragment;
        put("Shadows/Planar", shadow);
    }
};

namespace {
// A local static is built at the first call, so static initialisers elsewhere can already use
// shaders. The constructor has to use its own put(): Shader::add() would enter reg() again while r
// is still being built.
ShaderRegistry& reg() {
    static ShaderRegistry r;
    return r;
}
}  // namespace

const Shader* Shader::find(std::string_view name) {
    auto& r = reg();
    auto it = r.by_name.find(name);
    if (it != r.by_name.end()) return it->second.get();
    // insert() reports true only for a new name, so a missing shader is logged once however often
    // it is asked for. Adding it later still works, since by_name is searched first.
    if (r.missing_logged.insert(std::string(name)).second) log::warn("no shader named '" + std::string(name) + "'");
    return nullptr;
}

// Needs no check for a missing entry: the constructor registers "Standard", and put() replaces
// entries without erasing them.
const Shader& Shader::standard() { return *reg().by_name.find("Standard")->second; }

const Shader& Shader::add(std::string name, ShaderDesc desc) { return reg().put(std::move(name), std::move(desc)); }

// The names come out sorted, as the map keeps them.
std::vector<std::string> Shader::names() {
    std::vector<std::string> out;
    for (const auto& [n, s] : reg().by_name) out.push_back(n);
    return out;
}

void Shader::set_global_matrix(std::string_view n, const Mat4& m) {
    auto& g = reg().globals.matrices;
    auto it = g.find(n);
    // emplace() would leave an existing value as it is, hence the separate assignment. A string is
    // built only for a name not seen before.
    if (it == g.end()) g.emplace(std::string(n), m);
    else it->second = m;
}
Mat4 Shader::global_matrix(std::string_view n) {
    auto& g = reg().globals.matrices;
    auto it = g.find(n);
    // An unset matrix reads as the identity, while unset vectors and floats read as zero. Reading
    // does not add the name to the table.
    return it == g.end() ? Mat4(1.0f) : it->second;
}
void Shader::set_global_vector(std::string_view n, Vec4 v) {
    auto& g = reg().globals.vectors;
    auto it = g.find(n);
    if (it == g.end()) g.emplace(std::string(n), v);
    else it->second = v;
}
Vec4 Shader::global_vector(std::string_view n) {
    auto& g = reg().globals.vectors;
    auto it = g.find(n);
    return it == g.end() ? Vec4(0) : it->second;
}
void Shader::set_global_float(std::string_view n, float f) {
    auto& g = reg().globals.floats;
    auto it = g.find(n);
    if (it == g.end()) g.emplace(std::string(n), f);
    else it->second = f;
}
float Shader::global_float(std::string_view n) {
    auto& g = reg().globals.floats;
    auto it = g.find(n);
    return it == g.end() ? 0.0f : it->second;
}
// This is the live table, not a snapshot: later set_global calls show through the reference.
const Shader::Globals& Shader::globals() { return reg().globals; }

}  // namespace kel
