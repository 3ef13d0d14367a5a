/*
 * Stores a material's properties in one map per kind, keyed by name. Setters add or overwrite an
 * entry, while getters never insert and return a neutral value for a missing name. Colours and
 * vectors can be read as each other. Choosing a shader only fills gaps, so values outlive a change
 * of shader.
 */
#include "engine/render/material.h"

namespace kel {

namespace {
// The maps compare with std::less<>, so a string_view is looked up directly and a std::string is
// built only when a name is first added.
template <class M, class V>
void put(M& m, std::string_view k, V v) {
    auto it = m.find(k);
    if (it == m.end()) m.emplace(std::string(k), std::move(v));
    else it->second = std::move(v);
}
}  // namespace

// Only the shader's address is kept, so the shader must outlive the material.
Material::Material(const Shader& shader, std::string n) : name(std::move(n)), shader_(&shader) {
    set_shader(shader);
}

std::shared_ptr<Material> Material::create(std::string_view shader_name, std::string n) {
    const Shader* s = Shader::find(shader_name);
    return std::make_shared<Material>(s ? *s : Shader::standard(), std::move(n));
}

std::shared_ptr<Material> Material::create(std::string_view shader_name, Color c, std::string n) {
    auto m = create(shader_name, std::move(n));
    // The shader names its own main colour property, which need not be "_Color"; this replaces any
    // default just filled in.
    m->set_color(m->shader().desc().color_property, c);
    return m;
}

std::shared_ptr<Material> Material::instance() const {
    // The maps are copied but textures are shared pointers, so both materials show the same
    // Texture objects.
    auto m = std::make_shared<Material>(*this);
    m->name = name + " (Instance)";
    return m;
}

void Material::set_shader(const Shader& s) {
    shader_ = &s;
    // try_emplace leaves existing entries alone, and a default left by an earlier shader counts as
    // existing.
    for (const auto& [k, v] : s.desc().default_colors) colors_.try_emplace(k, v);
    for (const auto& [k, v] : s.desc().default_vectors) vectors_.try_emplace(k, v);
    for (const auto& [k, v] : s.desc().default_floats) floats_.try_emplace(k, v);
}

bool Material::has_property(std::string_view n) const {
    return colors_.count(n) || vectors_.count(n) || floats_.count(n) || textures_.count(n) || matrices_.count(n);
}

Mat4 Material::get_matrix(std::string_view n) const {
    auto it = matrices_.find(n);
    return it == matrices_.end() ? Mat4(1.0f) : it->second;
}
void Material::set_matrix(std::string_view n, const Mat4& m) { put(matrices_, n, m); }

Color Material::get_color(std::string_view n) const {
    auto it = colors_.find(n);
    // A colour entry wins over a vector of the same name; get_vector looks the other way round.
    if (it != colors_.end()) return it->second;
    auto v = vectors_.find(n);
    if (v != vectors_.end()) return {v->second.x, v->second.y, v->second.z, v->second.w};
    return Color(0, 0, 0, 0);
}
void Material::set_color(std::string_view n, Color c) { put(colors_, n, c); }

Vec4 Material::get_vector(std::string_view n) const {
    auto it = vectors_.find(n);
    if (it != vectors_.end()) return it->second;
    auto c = colors_.find(n);
    return c != colors_.end() ? c->second.vec4() : Vec4(0);
}
void Material::set_vector(std::string_view n, Vec4 v) { put(vectors_, n, v); }

float Material::get_float(std::string_view n) const {
    auto it = floats_.find(n);
    return it == floats_.end() ? 0.0f : it->second;
}
void Material::set_float(std::string_view n, float f) { put(floats_, n, f); }

std::shared_ptr<Texture> Material::get_texture(std::string_view n) const {
    auto it = textures_.find(n);
    return it == textures_.end() ? nullptr : it->second.texture;
}
void Material::set_texture(std::string_view n, std::shared_ptr<Texture> t) {
    auto it = textures_.find(n);
    // Replacing the texture keeps the slot's offset and scale.
    if (it == textures_.end()) textures_.emplace(std::string(n), TextureSlot{std::move(t)});
    else it->second.texture = std::move(t);
}
Vec2 Material::texture_offset(std::string_view n) const {
    auto it = textures_.find(n);
    return it == textures_.end() ? Vec2(0) : it->second.offset;
}
void Material::set_texture_offset(std::string_view n, Vec2 o) {
    auto it = textures_.find(n);
    if (it == textures_.end()) textures_.emplace(std::string(n), TextureSlot{nullptr, o});
    else it->second.offset = o;
}
Vec2 Material::texture_scale(std::string_view n) const {
    auto it = textures_.find(n);
    return it == textures_.end() ? Vec2(1) : it->second.scale;
}
void Material::set_texture_scale(std::string_view n, Vec2 s) {
    auto it = textures_.find(n);
    // Scale may be set before any texture: the slot then holds null, yet has_property reports the
    // name.
    if (it == textures_.end()) textures_.emplace(std::string(n), TextureSlot{nullptr, Vec2(0), s});
    else it->second.scale = s;
}

}  // namespace kel
