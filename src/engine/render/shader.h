#pragma once
// Shaders are looked up by name. Built-in ones cover lit, unlit, transparent,
// particle and text drawing; content can add its own GLSL by name. Global
// shader values are visible to every shader under their uniform name.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/math.h"

namespace kel {

enum class BlendMode { opaque, alpha, additive };

namespace render_queue {
constexpr int background = 1000, geometry = 2000, alpha_test = 2450, transparent = 3000, overlay = 4000;
}

struct ShaderDesc {
    BlendMode blend = BlendMode::opaque;
    int queue = render_queue::geometry;
    bool lit = true;        // sun, ambient, point and spot lights, shadows
    bool cull_back = true;
    bool zwrite = true;
    bool fog = true;
    bool vertex_colors = false;
    // Each pixel takes at most one fragment of this shader per camera (stencil):
    // a translucent flattened shape stays evenly dark where its triangles overlap.
    bool stencil_once = false;
    // The colour property that tints the texture, and its multiplier (particles use 2).
    std::string color_property = "_Color";
    float color_scale = 1;
    // Defaults every new material of this shader starts with.
    std::map<std::string, Color, std::less<>> default_colors{{"_Color", Color(1, 1, 1, 1)}};
    std::map<std::string, Vec4, std::less<>> default_vectors;
    std::map<std::string, float, std::less<>> default_floats;
    // Custom programs: GLSL ES 3.0 bodies (without #version). Empty: the built-in program.
    // Attributes a_position, a_normal, a_uv, a_color; the vertex stage also has kel_model(),
    // kel_world_position(p) and kel_world_normal(n). Uniforms: u_view, u_proj, u_view_proj,
    // u_eye, and every material and global value under its own name ("_Color", "_view" …).
    std::string vertex_source, fragment_source;
};

class Shader {
public:
    // Null (and one log line per name) when no shader has that name.
    static const Shader* find(std::string_view name);
    // "Standard": the fallback for unknown names.
    static const Shader& standard();
    // Adds or replaces a shader; returns it. Pointers to earlier shaders stay valid.
    static const Shader& add(std::string name, ShaderDesc desc);
    static std::vector<std::string> names();

    const std::string& name() const { return name_; }
    const ShaderDesc& desc() const { return desc_; }
    uint64_t id() const { return id_; }
    uint64_t version() const { return version_; }

    // Global values ("_projectionMatrix", "_view", "_viewInv" …). Reads of unset names give identity/zero.
    static void set_global_matrix(std::string_view name, const Mat4& m);
    static Mat4 global_matrix(std::string_view name);
    static void set_global_vector(std::string_view name, Vec4 v);
    static Vec4 global_vector(std::string_view name);
    static void set_global_color(std::string_view name, Color c) { set_global_vector(name, c.vec4()); }
    static void set_global_float(std::string_view name, float f);
    static float global_float(std::string_view name);
    struct Globals {
        std::map<std::string, Mat4, std::less<>> matrices;
        std::map<std::string, Vec4, std::less<>> vectors;
        std::map<std::string, float, std::less<>> floats;
    };
    static const Globals& globals();

    Shader(std::string name, ShaderDesc desc, uint64_t id) : name_(std::move(name)), desc_(std::move(desc)), id_(id) {}

private:
    std::string name_;
    ShaderDesc desc_;
    uint64_t id_;
    uint64_t version_ = 1;
    friend struct ShaderRegistry;
};

}  // namespace kel
