#pragma once
// Materials: a shader found by name plus named colour, vector, float, matrix
// and texture properties. Renderers share materials until a behaviour asks for its
// own instance (Renderer::material()), which never touches the shared one.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/math/math.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"

namespace kel {

struct TextureSlot {
    std::shared_ptr<Texture> texture;
    Vec2 offset{0};
    Vec2 scale{1};
};

class Material {
public:
    explicit Material(const Shader& shader = Shader::standard(), std::string name = "");
    ~Material() = default;
    Material(const Material&) = default;
    Material& operator=(const Material&) = delete;

    // Shader by name; an unknown name falls back to "Standard" (logged once).
    static std::shared_ptr<Material> create(std::string_view shader_name, std::string name = "");
    static std::shared_ptr<Material> create(std::string_view shader_name, Color color, std::string name = "");
    // A copy named "<name> (Instance)".
    std::shared_ptr<Material> instance() const;

    std::string name;

    const Shader& shader() const { return *shader_; }
    // Keeps the properties already set; adds the new shader's defaults for the others.
    void set_shader(const Shader& s);

    // "_Color"
    Color color() const { return get_color("_Color"); }
    void set_color(Color c) { set_color("_Color", c); }
    // "_MainTex"
    std::shared_ptr<Texture> main_texture() const { return get_texture("_MainTex"); }
    void set_main_texture(std::shared_ptr<Texture> t) { set_texture("_MainTex", std::move(t)); }
    Vec2 main_texture_offset() const { return texture_offset("_MainTex"); }
    void set_main_texture_offset(Vec2 o) { set_texture_offset("_MainTex", o); }

    // Unset names read as black, zero, or no texture.
    bool has_property(std::string_view name) const;
    Color get_color(std::string_view name) const;
    void set_color(std::string_view name, Color c);
    Vec4 get_vector(std::string_view name) const;
    void set_vector(std::string_view name, Vec4 v);
    float get_float(std::string_view name) const;
    void set_float(std::string_view name, float f);
    std::shared_ptr<Texture> get_texture(std::string_view name) const;
    void set_texture(std::string_view name, std::shared_ptr<Texture> t);
    Vec2 texture_offset(std::string_view name) const;
    void set_texture_offset(std::string_view name, Vec2 offset);
    Vec2 texture_scale(std::string_view name) const;
    void set_texture_scale(std::string_view name, Vec2 scale);
    // Unset names read as identity. A material's matrix overrides a global one of the same name.
    Mat4 get_matrix(std::string_view name) const;
    void set_matrix(std::string_view name, const Mat4& m);

    // The shader's queue unless set here (−1).
    int render_queue() const { return queue_ >= 0 ? queue_ : shader_->desc().queue; }
    void set_render_queue(int q) { queue_ = q; }

    const std::map<std::string, Color, std::less<>>& colors() const { return colors_; }
    const std::map<std::string, Vec4, std::less<>>& vectors() const { return vectors_; }
    const std::map<std::string, float, std::less<>>& floats() const { return floats_; }
    const std::map<std::string, TextureSlot, std::less<>>& textures() const { return textures_; }
    const std::map<std::string, Mat4, std::less<>>& matrices() const { return matrices_; }

private:
    const Shader* shader_;
    int queue_ = -1;
    std::map<std::string, Color, std::less<>> colors_;
    std::map<std::string, Vec4, std::less<>> vectors_;
    std::map<std::string, float, std::less<>> floats_;
    std::map<std::string, TextureSlot, std::less<>> textures_;
    std::map<std::string, Mat4, std::less<>> matrices_;
};

}  // namespace kel
