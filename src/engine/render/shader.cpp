#include "engine/render/shader.h"

#include <memory>
#include <set>

#include "engine/core/log.h"

namespace kel {

struct ShaderRegistry {
    std::map<std::string, std::unique_ptr<Shader>, std::less<>> by_name;
    std::set<std::string, std::less<>> missing_logged;
    Shader::Globals globals;
    uint64_t next_id = 1;

    Shader& put(std::string name, ShaderDesc d) {
        auto it = by_name.find(name);
        if (it != by_name.end()) {
            it->second->desc_ = std::move(d);
            ++it->second->version_;
            return *it->second;
        }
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
    }
};

namespace {
ShaderRegistry& reg() {
    static ShaderRegistry r;
    return r;
}
}  // namespace

const Shader* Shader::find(std::string_view name) {
    auto& r = reg();
    auto it = r.by_name.find(name);
    if (it != r.by_name.end()) return it->second.get();
    if (r.missing_logged.insert(std::string(name)).second) log::warn("no shader named '" + std::string(name) + "'");
    return nullptr;
}

const Shader& Shader::standard() { return *reg().by_name.find("Standard")->second; }

const Shader& Shader::add(std::string name, ShaderDesc desc) { return reg().put(std::move(name), std::move(desc)); }

std::vector<std::string> Shader::names() {
    std::vector<std::string> out;
    for (const auto& [n, s] : reg().by_name) out.push_back(n);
    return out;
}

void Shader::set_global_matrix(std::string_view n, const Mat4& m) {
    auto& g = reg().globals.matrices;
    auto it = g.find(n);
    if (it == g.end()) g.emplace(std::string(n), m);
    else it->second = m;
}
Mat4 Shader::global_matrix(std::string_view n) {
    auto& g = reg().globals.matrices;
    auto it = g.find(n);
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
const Shader::Globals& Shader::globals() { return reg().globals; }

}  // namespace kel
