#include "engine/render/gl_renderer.h"

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <set>
#include <unordered_map>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/render/effects.h"
#include "engine/render/gl_shaders.h"
#include "engine/render/light_choice.h"
#include "engine/render/render_world.h"
#include "engine/render/window.h"

namespace kel {

namespace {

constexpr int kMaxLights = 64;
// Per instance: the model matrix's three affine rows (12) and light indices (4).
// Few attributes matter: software rasterisers fetch them once per vertex.
constexpr int kInstanceFloats = 16;
constexpr int kSceneDepthUnit = 15;  // material textures use the units below it
// A flush every so many draw calls: a rasteriser that works through queued
// commands on threads of its own then starts on the first batches while the
// rest are still being sent, instead of waiting for the whole frame.
constexpr int kFlushEvery = 48;
// Big static meshes keep their triangles grouped by cells of this size (metres,
// over the ground), each group with its own box: a group is then lit only by the
// lights that can reach it, instead of every light the whole mesh takes.
constexpr float kLightCell = 16;
constexpr GLuint kAttrPos = 0, kAttrNormal = 1, kAttrUv = 2, kAttrColor = 3, kAttrRows = 4, kAttrLights = 7;

// Vertex arrays go to the GPU as they are stored.
static_assert(sizeof(Vec3) == 12 && sizeof(Vec2) == 8);

struct Vertex2d {
    float pos[2];
    float uv[2];
    float color[4];
};

GLuint compile(GLenum type, const std::string& body, const std::string& defines, std::string& err) {
    std::string src = std::string(glsl::kDesktopHeader) + glsl::kCommonHeader + defines +
                      (type == GL_VERTEX_SHADER ? glsl::kVertexPrelude : "") + body;
    GLuint s = glCreateShader(type);
    const char* p = src.c_str();
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        err = log;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

struct Program {
    GLuint id = 0;
    bool builtin = false;  // a variant of the standard program: only its own uniforms
    bool own_lights = false;  // takes its lights as uniforms (batches of one)
    std::unordered_map<std::string, GLint> locs;
    GLint loc(const std::string& name) {
        auto it = locs.find(name);
        if (it != locs.end()) return it->second;
        GLint l = glGetUniformLocation(id, name.c_str());
        locs.emplace(name, l);
        return l;
    }
};

bool link(Program& p, const std::string& vs, const std::string& fs, std::string& err, const std::string& defines = {}) {
    GLuint v = compile(GL_VERTEX_SHADER, vs, defines, err);
    if (!v) return false;
    GLuint f = compile(GL_FRAGMENT_SHADER, fs, defines, err);
    if (!f) {
        glDeleteShader(v);
        return false;
    }
    GLuint id = glCreateProgram();
    glAttachShader(id, v);
    glAttachShader(id, f);
    glBindAttribLocation(id, kAttrPos, "a_position");
    glBindAttribLocation(id, kAttrNormal, "a_normal");
    glBindAttribLocation(id, kAttrUv, "a_uv");
    glBindAttribLocation(id, kAttrColor, "a_color");
    glBindAttribLocation(id, kAttrRows, "i_row0");
    glBindAttribLocation(id, kAttrRows + 1, "i_row1");
    glBindAttribLocation(id, kAttrRows + 2, "i_row2");
    glBindAttribLocation(id, kAttrLights, "i_lights");
    glBindAttribLocation(id, 0, "a_pos");
    glLinkProgram(id);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(id, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetProgramInfoLog(id, sizeof log, nullptr, log);
        err = log;
        glDeleteProgram(id);
        return false;
    }
    p.id = id;
    p.locs.clear();
    GLuint block = glGetUniformBlockIndex(id, "Lights");
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(id, block, 0);
    return true;
}

// One buffer per vertex array (positions, normals, uvs, colours) so each uploads alone.
struct GpuMesh {
    GLuint vao = 0, vbo[4] = {0, 0, 0, 0}, ibo = 0;
    uint64_t version = 0;
    uint64_t parts[kMeshParts] = {};
    size_t vertices = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // first index, count per submesh
    struct Cell {
        uint32_t first, count;
        Bounds box;  // in the mesh's own space
    };
    std::vector<std::vector<Cell>> cells;  // per submesh; empty: drawn whole
    bool bad = false;
    int pool = -1;  // index into the shared buffers it lives in; −1: buffers of its own
    bool changes = false;  // changed after going into a pool: keeps buffers of its own from then on
};

// Buffers shared by meshes that never change, each mesh's indices pointing at its
// own stretch of vertices: neighbours of one material then go out in one draw call.
struct MeshPool {
    GLuint vao = 0, vbo[4] = {0, 0, 0, 0}, ibo = 0;
    size_t vertex_cap = 0, vertices = 0, index_cap = 0, indices = 0;
    int live = 0;  // meshes still in it; the buffers go when none are
};

struct GpuTexture {
    GLuint id = 0;
    uint64_t version = 0;
};

void write_rows(const Mat4& m, float* dst) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) dst[r * 4 + c] = m[c][r];
}

struct Item {
    Renderer* r;
    const Mesh* mesh;
    const Material* mat;
    int sub;
    int queue;
    float dist;
    const Mat4* model;
    std::array<float, 4> lights;
    float receive;
    int nlights;
    bool fixed;  // the renderer's mesh does not change (Renderer::static_mesh)
    int cell;    // the group of the submesh's triangles drawn (GpuMesh::cells), −1: all of them
};

// The index range an item draws.
template <class G>
std::pair<uint32_t, uint32_t> item_range(const G& g, int sub, int cell) {
    if (cell >= 0) {
        const auto& c = g.cells[size_t(sub)][size_t(cell)];
        return {c.first, c.count};
    }
    return g.ranges[size_t(sub)];
}

}  // namespace

struct GlRenderer::Impl {
    Window& window;
    Program standard, standard_vc, depth, sky, ui;
    // Variants of the standard program by what a batch needs (see variant_key).
    std::unordered_map<int, Program> variants;
    std::set<int> variants_failed;
    std::unordered_map<uint64_t, std::pair<uint64_t, Program>> custom;  // shader id → (version, program)
    std::set<uint64_t> custom_failed;
    std::unordered_map<uint64_t, GpuMesh> meshes;
    std::vector<MeshPool> pools;
    std::unordered_map<uint64_t, GpuTexture> textures;
    std::set<uint64_t> bad_logged;
    GLuint instance_vbo = 0;
    size_t instance_cap = 0, instance_used = 0;
    GLuint lights_ubo = 0;
    GLuint shadow_fbo = 0, shadow_tex = 0;
    int shadow_size = 0;
    GLuint target_fbo = 0, target_color = 0, target_depth = 0;
    int target_w = 0, target_h = 0;
    // The opaque scene's depth, copied for soft particles (texture unit kSceneDepthUnit).
    GLuint frame_fbo = 0;
    GLuint depth_copy_fbo = 0, depth_copy_tex = 0;
    int depth_copy_w = 0, depth_copy_h = 0;
    GLenum depth_copy_format = 0;
    GLuint depth_copy_source = ~0u;  // the framebuffer the format was read from
    bool depth_copy_failed = false, scene_depth_ready = false;
    bool depth_copy_checked = false;  // a copy into the current storage went without an error
    GLuint empty_vao = 0, ui_vao = 0, ui_vbo = 0;
    std::vector<GlRenderer::Overlay> overlays;
    Canvas canvas;

    // Per frame.
    std::vector<Light*> lights;
    std::vector<Vec3> light_pos;
    std::vector<LightReach> reach;
    std::vector<Vec4> ubo;
    std::vector<int> picked;
    GLuint bound_main_tex = 0;  // unit 0, between material changes
    bool shadows_on = false;  // for the camera being drawn
    bool shadow_map_ready = false;
    const Camera* shadow_camera = nullptr;  // the camera the map was fitted to
    // Texels of the map that were drawn this frame (x, y, width, height).
    GLint shadow_rect[4] = {0, 0, 0, 0};
    Mat4 shadow_matrix{1.0f};
    Vec3 sun_dir{0, -1, 0};
    Vec3 sun_color{0};
    RenderSettings* settings = nullptr;
    bool fog_on = false;  // the scene's fog, for the camera being drawn
    std::vector<float> scratch;
    std::vector<Item> items, sorted;
    struct Batch {
        size_t begin, end;
        int queue, band;
        GLuint program;
        const Material* mat;
        float near;
    };
    std::vector<Batch> batches;
    struct Cast {
        const Mesh* mesh;
        int sub;
        Mat4 model;
        bool fixed;
        int pool;  // the shared buffers its mesh is in, −1: none
    };
    std::vector<Cast> casts;
    std::vector<Vertex2d> verts;
    // Draw calls since the last flush (see kFlushEvery).
    int unflushed = 0;
    std::vector<GLsizei> multi_counts;
    std::vector<const void*> multi_offsets;
    std::vector<Mat4> models;
    std::vector<std::array<float, 4>> light_idx;
    RenderStats* stats = nullptr;

    explicit Impl(Window& w) : window(w) {}

    GLuint texture(const std::shared_ptr<Texture>& t) {
        const Texture& tex = t ? *t : *Texture::white();
        GpuTexture& g = textures[tex.id()];
        if (g.id && g.version == tex.version()) return g.id;
        if (!g.id) glGenTextures(1, &g.id);
        glBindTexture(GL_TEXTURE_2D, g.id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (tex.is_coverage()) {
            // One byte a pixel, sampled as white with that alpha like an RGBA copy would be.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, tex.width(), tex.height(), 0, GL_RED, GL_UNSIGNED_BYTE,
                         tex.rgba().data());
            const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
            glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tex.width(), tex.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         tex.rgba().data());
        }
        bool mips = tex.filter == FilterMode::trilinear;
        if (mips) glGenerateMipmap(GL_TEXTURE_2D);
        GLint minf = tex.filter == FilterMode::point ? GL_NEAREST : mips ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minf);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, tex.filter == FilterMode::point ? GL_NEAREST : GL_LINEAR);
        GLint wrap = tex.wrap == WrapMode::repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
        g.version = tex.version();
        if (t && t->can_drop_pixels()) t->drop_pixels();  // the driver keeps its own copy
        return g.id;
    }

    // Vertex attributes 0-3 from four buffers, the instance attributes from the streaming buffer.
    void setup_vao(GLuint vao, const GLuint* vbo, GLuint ibo) {
        glBindVertexArray(vao);
        const struct {
            GLuint attr;
            GLint size;
            GLenum type;
            GLboolean normalise;
        } layout[4] = {{kAttrPos, 3, GL_FLOAT, GL_FALSE},
                       {kAttrNormal, 3, GL_FLOAT, GL_FALSE},
                       {kAttrUv, 2, GL_FLOAT, GL_FALSE},
                       {kAttrColor, 4, GL_UNSIGNED_BYTE, GL_TRUE}};
        for (int b = 0; b < 4; ++b) {
            glBindBuffer(GL_ARRAY_BUFFER, vbo[b]);
            glEnableVertexAttribArray(layout[b].attr);
            glVertexAttribPointer(layout[b].attr, layout[b].size, layout[b].type, layout[b].normalise, 0, nullptr);
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        glBindBuffer(GL_ARRAY_BUFFER, instance_vbo);
        for (GLuint a = kAttrRows; a <= kAttrLights; ++a) {
            glEnableVertexAttribArray(a);
            glVertexAttribDivisor(a, 1);
        }
    }

    static constexpr size_t kVertexBytes[4] = {sizeof(Vec3), sizeof(Vec3), sizeof(Vec2), 4};

    // A pool with room for `n` vertices and `k` indices, made when none has.
    int pool_with_room(size_t n, size_t k) {
        int free_slot = -1;
        for (size_t i = 0; i < pools.size(); ++i) {
            const MeshPool& p = pools[i];
            if (!p.vao) {
                if (free_slot < 0) free_slot = int(i);
                continue;
            }
            if (p.vertex_cap - p.vertices >= n && p.index_cap - p.indices >= k) return int(i);
        }
        if (free_slot < 0) {
            free_slot = int(pools.size());
            pools.emplace_back();
        }
        MeshPool& p = pools[size_t(free_slot)];
        p = {};
        // Room for a city's worth of tiles in a few pools, without a big unused tail.
        p.vertex_cap = std::max(n, size_t(1) << 18);
        p.index_cap = std::max(k, size_t(3) << 18);
        glGenVertexArrays(1, &p.vao);
        glGenBuffers(4, p.vbo);
        glGenBuffers(1, &p.ibo);
        for (int b = 0; b < 4; ++b) {
            glBindBuffer(GL_ARRAY_BUFFER, p.vbo[b]);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(p.vertex_cap * kVertexBytes[b]), nullptr, GL_STATIC_DRAW);
        }
        setup_vao(p.vao, p.vbo, p.ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(p.index_cap * 4), nullptr, GL_STATIC_DRAW);
        return free_slot;
    }

    void pool_release(int i) {
        MeshPool& p = pools[size_t(i)];
        if (--p.live > 0) return;
        glDeleteVertexArrays(1, &p.vao);
        glDeleteBuffers(4, p.vbo);
        glDeleteBuffers(1, &p.ibo);
        p = {};
    }

    // Frees what a mesh holds on the GPU.
    void drop(GpuMesh& g) {
        if (g.pool >= 0) {
            pool_release(g.pool);
        } else {
            glDeleteVertexArrays(1, &g.vao);
            glDeleteBuffers(4, g.vbo);
            glDeleteBuffers(1, &g.ibo);
        }
        g = {};
    }

    // Colours as the GPU takes them, white where the mesh has none.
    static std::vector<std::array<uint8_t, 4>> color_bytes(const Mesh& m) {
        const auto& c = m.colors();
        const size_t n = m.vertices().size();
        std::vector<std::array<uint8_t, 4>> d(n, {255, 255, 255, 255});
        auto byte = [](float f) { return uint8_t(std::clamp(f, 0.0f, 1.0f) * 255 + 0.5f); };
        if (c.size() == n)
            for (size_t i = 0; i < n; ++i) d[i] = {byte(c[i].r), byte(c[i].g), byte(c[i].b), byte(c[i].a)};
        return d;
    }

    // Places a mesh that is not to change in a shared pool; false when it cannot go there.
    bool upload_pooled(const Mesh& m, GpuMesh& g) {
        if (!m.validate().empty()) return false;
        const size_t n = m.vertices().size();
        size_t k = 0;
        for (int s = 0; s < m.submesh_count(); ++s) k += m.triangles(s).size();
        if (n == 0 || k == 0 || n > (size_t(1) << 24)) return false;
        int pi = pool_with_room(n, k);
        MeshPool& p = pools[size_t(pi)];
        const size_t base = p.vertices;
        std::vector<Vec3> normals;
        std::vector<Vec2> uv;
        const void* data[4] = {m.vertices().data(), m.normals().data(), m.uv().data(), nullptr};
        if (m.normals().size() != n) {
            normals.assign(n, Vec3(0, 1, 0));
            data[1] = normals.data();
        }
        if (m.uv().size() != n) {
            uv.assign(n, Vec2(0));
            data[2] = uv.data();
        }
        auto colors = color_bytes(m);
        data[3] = colors.data();
        for (int b = 0; b < 4; ++b) {
            glBindBuffer(GL_ARRAY_BUFFER, p.vbo[b]);
            glBufferSubData(GL_ARRAY_BUFFER, GLintptr(base * kVertexBytes[b]), GLsizeiptr(n * kVertexBytes[b]), data[b]);
            stats->uploaded_bytes += int64_t(n * kVertexBytes[b]);
        }
        std::vector<uint32_t> idx;
        idx.reserve(k);
        g.ranges.clear();
        g.cells.assign(size_t(m.submesh_count()), {});
        const Bounds mb = m.bounds();
        const bool split = std::max(mb.extents.x, mb.extents.z) > kLightCell;
        const auto& vs = m.vertices();
        std::vector<std::pair<uint64_t, uint32_t>> order;  // cell key, first index of the triangle
        for (int s = 0; s < m.submesh_count(); ++s) {
            const auto& tris = m.triangles(s);
            const uint32_t start = uint32_t(p.indices + idx.size());
            g.ranges.emplace_back(start, uint32_t(tris.size()));
            if (!split || tris.size() < 3 * 64) {
                for (uint32_t t : tris) idx.push_back(uint32_t(base) + t);
                continue;
            }
            order.clear();
            for (size_t t = 0; t + 2 < tris.size(); t += 3) {
                Vec3 c = (vs[tris[t]] + vs[tris[t + 1]] + vs[tris[t + 2]]) / 3.0f;
                auto cx = uint64_t(uint32_t(int32_t(std::floor(c.x / kLightCell)) + (1 << 20)));
                auto cz = uint64_t(uint32_t(int32_t(std::floor(c.z / kLightCell)) + (1 << 20)));
                order.emplace_back((cx << 32) | cz, uint32_t(t));
            }
            std::stable_sort(order.begin(), order.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            auto& cells = g.cells[size_t(s)];
            for (size_t i = 0; i < order.size();) {
                size_t j = i;
                GpuMesh::Cell cell{uint32_t(p.indices + idx.size()), 0, Bounds{vs[tris[order[i].second]], Vec3(0)}};
                for (; j < order.size() && order[j].first == order[i].first; ++j)
                    for (int q = 0; q < 3; ++q) {
                        uint32_t v = tris[order[j].second + uint32_t(q)];
                        idx.push_back(uint32_t(base) + v);
                        cell.box.encapsulate(vs[v]);
                    }
                cell.count = uint32_t(p.indices + idx.size()) - cell.first;
                cells.push_back(cell);
                i = j;
            }
            if (cells.size() < 2) cells.clear();
        }
        glBindVertexArray(p.vao);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, p.ibo);
        glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, GLintptr(p.indices * 4), GLsizeiptr(k * 4), idx.data());
        stats->uploaded_bytes += int64_t(k * 4);
        p.vertices += n;
        p.indices += k;
        ++p.live;
        g.pool = pi;
        g.vao = p.vao;
        g.vertices = n;
        g.version = m.version();
        for (int q = 0; q < kMeshParts; ++q) g.parts[q] = m.version(MeshPart(q));
        return true;
    }

    // Uploads what changed since the last draw: a dent re-sends the positions and
    // nothing else; a new vertex count or new triangles re-send everything.
    // `fixed`: the mesh is not expected to change, so it may share a pool; one
    // that changes all the same moves to buffers of its own.
    GpuMesh* mesh(const Mesh& m, bool fixed = false) {
        GpuMesh& g = meshes[m.id()];
        if (g.vao && g.version == m.version()) return g.bad ? nullptr : &g;
        if (g.pool >= 0) {
            drop(g);
            g.changes = true;
        }
        if (fixed && !g.vao && !g.changes) {
            const auto t0 = std::chrono::steady_clock::now();
            bool placed = upload_pooled(m, g);
            stats->upload_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (placed) return &g;
        }
        const size_t n = m.vertices().size();
        bool full = !g.vao || g.bad || n != g.vertices || g.parts[int(MeshPart::triangles)] != m.version(MeshPart::triangles);
        // Positions of the same count cannot make a mesh inconsistent; anything else may.
        bool only_positions = !full;
        for (int p = 1; p < kMeshParts; ++p) only_positions = only_positions && g.parts[p] == m.version(MeshPart(p));
        g.version = m.version();
        const auto t0 = std::chrono::steady_clock::now();
        struct Clocked {
            std::chrono::steady_clock::time_point t0;
            double& ms;
            ~Clocked() { ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(); }
        } clocked{t0, stats->upload_ms};
        if (!only_positions) {
            std::string problem = m.validate();
            if (!problem.empty()) {
                if (bad_logged.insert(m.id()).second) log::error("mesh '" + m.name + "' is not drawn: " + problem);
                g.bad = true;
                if (!g.vao) glGenVertexArrays(1, &g.vao);
                return nullptr;
            }
        }
        g.bad = false;
        if (!g.vbo[0]) {
            if (!g.vao) glGenVertexArrays(1, &g.vao);
            glGenBuffers(4, g.vbo);
            glGenBuffers(1, &g.ibo);
            setup_vao(g.vao, g.vbo, g.ibo);
            full = true;
        }
        glBindVertexArray(g.vao);
        auto stale = [&](MeshPart p) { return full || g.parts[int(p)] != m.version(p); };
        // Same size: overwrite in place; otherwise new storage.
        auto send = [&](GLuint buffer, const void* data, size_t bytes) {
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            if (full) glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, GL_DYNAMIC_DRAW);
            else glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), data);
            stats->uploaded_bytes += int64_t(bytes);
        };
        if (stale(MeshPart::positions)) send(g.vbo[0], m.vertices().data(), n * sizeof(Vec3));
        // Missing optional arrays are filled with defaults so every attribute has n entries.
        if (stale(MeshPart::normals)) {
            const auto& v = m.normals();
            if (v.size() == n) {
                send(g.vbo[1], v.data(), n * sizeof(Vec3));
            } else {
                std::vector<Vec3> d(n, Vec3(0, 1, 0));
                send(g.vbo[1], d.data(), n * sizeof(Vec3));
            }
        }
        if (stale(MeshPart::uv)) {
            const auto& v = m.uv();
            if (v.size() == n) {
                send(g.vbo[2], v.data(), n * sizeof(Vec2));
            } else {
                std::vector<Vec2> d(n, Vec2(0));
                send(g.vbo[2], d.data(), n * sizeof(Vec2));
            }
        }
        if (stale(MeshPart::colors)) {
            auto d = color_bytes(m);
            send(g.vbo[3], d.data(), n * 4);
        }
        if (stale(MeshPart::triangles)) {
            std::vector<uint32_t> idx;
            g.ranges.clear();
            for (int s = 0; s < m.submesh_count(); ++s) {
                const auto& t = m.triangles(s);
                g.ranges.emplace_back(uint32_t(idx.size()), uint32_t(t.size()));
                idx.insert(idx.end(), t.begin(), t.end());
            }
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * 4), idx.data(), GL_DYNAMIC_DRAW);
            stats->uploaded_bytes += int64_t(idx.size() * 4);
        }
        g.vertices = n;
        for (int p = 0; p < kMeshParts; ++p) g.parts[p] = m.version(MeshPart(p));
        return &g;
    }

    void release_dead() {
        for (uint64_t id : gpu::take_released()) {
            if (auto it = meshes.find(id); it != meshes.end()) {
                drop(it->second);
                meshes.erase(it);
            }
            if (auto it = textures.find(id); it != textures.end()) {
                glDeleteTextures(1, &it->second.id);
                textures.erase(it);
            }
            bad_logged.erase(id);
        }
    }

    // Copies instance data into the streaming buffer; returns its byte offset.
    size_t push_instances(const float* data, size_t floats) {
        size_t bytes = floats * sizeof(float);
        if (instance_used + bytes > instance_cap) {
            // A full buffer is orphaned (the driver keeps the old storage for draws in flight).
            if (instance_cap == 0 || bytes > instance_cap / 4) instance_cap = std::max(instance_cap * 2, size_t(1) << 20);
            while (bytes > instance_cap) instance_cap *= 2;
            glBindBuffer(GL_ARRAY_BUFFER, instance_vbo);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(instance_cap), nullptr, GL_STREAM_DRAW);
            instance_used = 0;
        }
        size_t off = instance_used;
        glBindBuffer(GL_ARRAY_BUFFER, instance_vbo);
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(off), GLsizeiptr(bytes), data);
        instance_used += (bytes + 255) & ~size_t(255);
        return off;
    }

    void bind_instances(size_t off) {
        glBindBuffer(GL_ARRAY_BUFFER, instance_vbo);
        GLsizei stride = kInstanceFloats * sizeof(float);
        for (int r = 0; r < 3; ++r)
            glVertexAttribPointer(kAttrRows + GLuint(r), 4, GL_FLOAT, GL_FALSE, stride, (void*)(off + size_t(r) * 16));
        glVertexAttribPointer(kAttrLights, 4, GL_FLOAT, GL_FALSE, stride, (void*)(off + 48));
    }

    // One draw call: the ranges gathered in multi_counts / multi_offsets when a run
    // joined several, else `instances` copies of the one range.
    void submit_run(const GpuMesh& g, size_t instance_offset, size_t first, size_t count, size_t instances) {
        glBindVertexArray(g.vao);
        bind_instances(instance_offset);
        if (multi_counts.size() > 1) {
            glMultiDrawElements(GL_TRIANGLES, multi_counts.data(), GL_UNSIGNED_INT, multi_offsets.data(),
                                GLsizei(multi_counts.size()));
            for (GLsizei c : multi_counts) stats->triangles += c / 3;
        } else {
            glDrawElementsInstanced(GL_TRIANGLES, GLsizei(count), GL_UNSIGNED_INT, (void*)(first * 4),
                                    GLsizei(instances));
            stats->triangles += int64_t(count / 3) * int64_t(instances);
        }
        ++stats->draw_calls;
    }

    static int variant_key(bool vertex_colors, bool lit, int lights, bool shadows, bool own_lights,
                           bool untextured = false) {
        return (vertex_colors ? 1 : 0) | (lit ? 2 : 0) | (shadows ? 4 : 0) | (std::clamp(lights, 0, 4) << 3) |
               (own_lights ? 64 : 0) | (untextured ? 128 : 0);
    }

    // The standard program for a batch: unlit surfaces skip the lighting, a batch
    // runs no more light iterations than its objects took, and the shadow lookup
    // only where shadows fall; a material without a texture fetches none (it
    // would sample the white one).
    Program* standard_variant(bool vertex_colors, bool lit, int lights, bool shadows, bool own_lights,
                              bool untextured = false) {
        if (!lit) lights = 0, shadows = false;
        if (lights == 0) own_lights = false;
        int key = variant_key(vertex_colors, lit, lights, shadows, own_lights, untextured);
        auto it = variants.find(key);
        if (it != variants.end()) return &it->second;
        Program* fallback = vertex_colors ? &standard_vc : &standard;
        if (variants_failed.count(key)) return fallback;
        std::string defines = std::string(vertex_colors ? "#define KEL_VERTEX_COLORS 1\n" : "") +
                              "#define KEL_LIGHTS " + std::to_string(lights) + "\n#define KEL_SHADOWS " +
                              (shadows ? "1" : "0") + "\n" + (lit ? "" : "#define KEL_UNLIT 1\n") +
                              (own_lights ? "#define KEL_OWN_LIGHTS 1\n" : "") +
                              (untextured ? "#define KEL_NO_TEXTURE 1\n" : "");
        Program p;
        std::string err;
        if (!link(p, glsl::kStandardVertex, glsl::kStandardFragment, err, defines)) {
            log::error("standard shader variant does not compile, drawn with the full one: " + err);
            variants_failed.insert(key);
            return fallback;
        }
        p.builtin = true;
        p.own_lights = own_lights;
        return &variants.emplace(key, p).first->second;
    }

    static bool is_builtin(const Shader& s) {
        const ShaderDesc& d = s.desc();
        return d.vertex_source.empty() || d.fragment_source.empty();
    }

    Program* program_for(const Shader& s) {
        const ShaderDesc& d = s.desc();
        if (is_builtin(s)) return d.vertex_colors ? &standard_vc : &standard;
        auto it = custom.find(s.id());
        if (it != custom.end() && it->second.first == s.version()) return &it->second.second;
        if (custom_failed.count(s.id() * 1000003u + s.version())) return &standard;
        Program p;
        std::string err;
        if (!link(p, d.vertex_source, d.fragment_source, err)) {
            log::error("shader '" + s.name() + "' does not compile, drawn as Standard: " + err);
            custom_failed.insert(s.id() * 1000003u + s.version());
            return &standard;
        }
        if (it != custom.end()) glDeleteProgram(it->second.second.id);
        custom[s.id()] = {s.version(), p};
        return &custom[s.id()].second;
    }

    void ensure_shadow_map(int size) {
        if (shadow_tex && shadow_size == size) return;
        if (!shadow_tex) {
            glGenTextures(1, &shadow_tex);
            glGenFramebuffers(1, &shadow_fbo);
        }
        shadow_size = size;
        glBindTexture(GL_TEXTURE_2D, shadow_tex);
        // 16 bits of depth over the light's range are millimetres, far finer than a texel, and
        // half the memory of a 24-bit map (which the driver keeps in 32 bits).
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, size, size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadow_tex, 0);
        GLenum none = GL_NONE;
        glDrawBuffers(1, &none);
        glReadBuffer(GL_NONE);
    }

    void ensure_target(int w, int h) {
        if (target_fbo && target_w == w && target_h == h) return;
        if (!target_fbo) {
            glGenFramebuffers(1, &target_fbo);
            glGenRenderbuffers(1, &target_color);
            glGenRenderbuffers(1, &target_depth);
        }
        target_w = w;
        target_h = h;
        glBindRenderbuffer(GL_RENDERBUFFER, target_color);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, target_depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, target_fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target_color);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, target_depth);
    }

    // ---- per frame -----------------------------------------------------------

    void gather_lights(RenderWorld& rw, const Camera* main) {
        lights = rw.local_lights();
        if (int(lights.size()) > kMaxLights) {
            Vec3 eye = main ? main->object().position() : Vec3(0);
            std::partial_sort(lights.begin(), lights.begin() + kMaxLights, lights.end(), [&](Light* a, Light* b) {
                return distance(a->object().position(), eye) - a->range < distance(b->object().position(), eye) - b->range;
            });
            lights.resize(kMaxLights);
        }
        light_pos.clear();
        reach.clear();
        ubo.assign(size_t(kMaxLights) * 3, Vec4(0));
        for (size_t i = 0; i < lights.size(); ++i) {
            const Light* l = lights[i];
            Vec3 p = l->object().position();
            light_pos.push_back(p);
            reach.push_back(LightReach::of(*l, p, l->object().forward()));
            ubo[i] = Vec4(p, l->range);
            ubo[size_t(kMaxLights) + i] = Vec4(Vec3(l->color.r, l->color.g, l->color.b) * l->intensity,
                                               l->type == LightType::spot ? 1.0f : 0.0f);
            float half = std::clamp(l->spot_angle, 1.0f, 179.0f) * 0.5f * kDeg2Rad;
            ubo[size_t(kMaxLights) * 2 + i] = Vec4(l->object().forward(), std::cos(half));
        }
        glBindBuffer(GL_UNIFORM_BUFFER, lights_ubo);
        glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(ubo.size() * sizeof(Vec4)), ubo.data(), GL_DYNAMIC_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, lights_ubo);
        stats->lights = int(lights.size());
    }

    void shadow_pass(RenderWorld& rw, Light* sun, const Camera* main, int size) {
        shadows_on = shadow_map_ready = false;
        shadow_camera = main;
        if (!sun || sun->shadows == ShadowMode::none || !main || sun->intensity <= 0) return;
        float dist = std::max(5.0f, settings ? settings->shadow_distance : 80.0f);
        Vec3 dir = normalized(sun->object().forward());
        // The sphere around the camera's view out to the shadow distance.
        Mat4 cam_inv = glm::inverse(main->projection() * main->world_to_camera());
        Vec3 corners[8];
        float far_ndc;
        {
            // Depth in NDC of a point `dist` in front of the camera.
            Vec4 p = main->projection() * Vec4(0, 0, -std::min(dist, main->far_clip), 1);
            far_ndc = p.z / p.w;
        }
        int k = 0;
        for (float z : {-1.0f, far_ndc})
            for (float y : {-1.0f, 1.0f})
                for (float x : {-1.0f, 1.0f}) {
                    Vec4 w = cam_inv * Vec4(x, y, z, 1);
                    corners[k++] = Vec3(w) / w.w;
                }
        Vec3 centre(0);
        for (Vec3 c : corners) centre += c / 8.0f;
        float radius = 1;
        for (Vec3 c : corners) radius = std::max(radius, distance(c, centre));
        // The light looks along its direction in the same handedness as the cameras.
        Mat4 view = glm::scale(Mat4(1.0f), Vec3(1, 1, -1)) * glm::inverse(glm::mat4_cast(look_rotation(dir)));
        // Snap the centre to whole shadow texels so that edges do not crawl as the camera moves.
        Vec3 lc = Vec3(view * Vec4(centre, 1));
        float texel = 2 * radius / float(size);
        lc.x = std::floor(lc.x / texel) * texel;
        lc.y = std::floor(lc.y / texel) * texel;
        // Casters behind the view (towards the sun) still throw shadows into it.
        float behind = radius * 4;
        Mat4 proj = glm::ortho(lc.x - radius, lc.x + radius, lc.y - radius, lc.y + radius, -lc.z - radius - behind,
                               -lc.z + radius);
        Mat4 vp = proj * view;
        Frustum f = Frustum::from_matrix(vp);
        // Only the camera's pixels out to the shadow distance read the map, and they
        // lie in the view out to that distance: the map is drawn over that slice's
        // outline as the light sees it, on the same texels, plus a margin for the
        // normal offset and the filter's neighbours. The rest keeps old depths that
        // no pixel with a shadow reads.
        {
            float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
            for (Vec3 c : corners) {
                Vec3 q = Vec3(view * Vec4(c, 1));
                x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
                y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
            }
            const float pad = 0.1f + 3 * texel;
            auto to_texel = [&](float v, float origin) { return (v - origin) / texel; };
            GLint tx0 = GLint(std::floor(to_texel(x0 - pad, lc.x - radius)));
            GLint ty0 = GLint(std::floor(to_texel(y0 - pad, lc.y - radius)));
            GLint tx1 = GLint(std::ceil(to_texel(x1 + pad, lc.x - radius)));
            GLint ty1 = GLint(std::ceil(to_texel(y1 + pad, lc.y - radius)));
            tx0 = std::clamp(tx0, 0, size), ty0 = std::clamp(ty0, 0, size);
            tx1 = std::clamp(tx1, tx0, size), ty1 = std::clamp(ty1, ty0, size);
            shadow_rect[0] = tx0, shadow_rect[1] = ty0, shadow_rect[2] = tx1 - tx0, shadow_rect[3] = ty1 - ty0;
            // Casters wholly outside the drawn texels are left out before they are sent.
            float ox = lc.x - radius, oy = lc.y - radius;
            f = Frustum::from_matrix(glm::ortho(ox + float(shadow_rect[0]) * texel, ox + float(shadow_rect[0] + shadow_rect[2]) * texel,
                                                oy + float(shadow_rect[1]) * texel, oy + float(shadow_rect[1] + shadow_rect[3]) * texel,
                                                -lc.z - radius - behind, -lc.z + radius) *
                                     view);
        }
        // What the camera sees out to the shadow distance: a caster matters only if
        // its box, stretched along the light as far as its shadow reaches, meets it.
        Mat4 near_proj = main->projection();
        {
            float n = std::max(main->near_clip, 1e-4f), fa = std::max(std::min(dist, main->far_clip), n + 1e-3f);
            if (main->orthographic) {
                float s2 = std::max(main->orthographic_size, 1e-4f), a = main->aspect();
                near_proj = glm::ortho(-s2 * a, s2 * a, -s2, s2, n, fa);
            } else {
                near_proj = glm::perspective(std::clamp(main->field_of_view, 0.1f, 179.0f) * kDeg2Rad, main->aspect(), n, fa);
            }
        }
        Frustum view_slice = Frustum::from_matrix(near_proj * main->world_to_camera());
        float steep = std::max(0.15f, std::abs(dir.y));

        // Casters, batched by mesh and submesh.
        casts.clear();
        for (Renderer* r : rw.renderers()) {
            if (!r->cast_shadows || !rw.drawable(*r)) continue;
            const Mesh* m = r->render_mesh();
            Bounds b = r->world_bounds();
            if (!f.intersects(b.center, b.extents)) continue;
            Bounds swept = b;
            swept.encapsulate(Bounds{b.center + dir * std::min(100.0f, 2 * b.extents.y / steep), b.extents});
            if (!view_slice.intersects(swept.center, swept.extents)) continue;
            Mat4 model = r->render_matrix();
            for (int s = 0; s < m->submesh_count(); ++s) {
                const Material* mat = r->draw_material(s);
                if (mat && (mat->render_queue() >= render_queue::alpha_test + 50 || mat->shader().desc().blend != BlendMode::opaque))
                    continue;
                casts.push_back({m, s, model, r->static_mesh, -1});
            }
        }
        stats->shadow_casters = int(casts.size());
        // Uploads first, so that the draws below bind nothing else. The map holds the
        // nearest depth whatever the order: casters sharing a pool go next to each other.
        for (Cast& c : casts) {
            GpuMesh* g = mesh(*c.mesh, c.fixed);
            c.pool = g ? g->pool : -1;
        }
        std::sort(casts.begin(), casts.end(), [](const Cast& a, const Cast& b) {
            if (a.pool != b.pool) return a.pool < b.pool;
            return a.mesh != b.mesh ? a.mesh->id() < b.mesh->id() : a.sub < b.sub;
        });
        auto run_end = [&](size_t i) {
            size_t j = i;
            while (j < casts.size() && casts[j].mesh == casts[i].mesh && casts[j].sub == casts[i].sub) ++j;
            return j;
        };
        ensure_shadow_map(size);
        glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo);
        glViewport(0, 0, size, size);
        glEnable(GL_SCISSOR_TEST);
        glScissor(shadow_rect[0], shadow_rect[1], shadow_rect[2], shadow_rect[3]);
        glDepthMask(GL_TRUE);
        glClear(GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        // Back faces into the map: half the triangles to fill, and less acne on lit faces.
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CW);
        glCullFace(GL_FRONT);
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.0f, 2.0f);
        glUseProgram(depth.id);
        ++stats->shader_binds;
        glUniformMatrix4fv(depth.loc("u_view_proj"), 1, GL_FALSE, glm::value_ptr(vp));
        for (size_t i = 0; i < casts.size();) {
            size_t j = run_end(i);
            GpuMesh* g = mesh(*casts[i].mesh, casts[i].fixed);
            if (g && casts[i].sub < int(g->ranges.size()) && g->ranges[size_t(casts[i].sub)].second > 0) {
                const size_t instances = j - i;
                scratch.assign(instances * kInstanceFloats, 0.0f);
                for (size_t k = i; k < j; ++k) write_rows(casts[k].model, scratch.data() + (k - i) * kInstanceFloats);
                size_t off = push_instances(scratch.data(), scratch.size());
                auto [first, count] = g->ranges[size_t(casts[i].sub)];
                multi_counts.clear();
                multi_offsets.clear();
                // Single pooled casters with the same transform: one call.
                if (instances == 1 && g->pool >= 0) {
                    multi_counts.push_back(GLsizei(count));
                    multi_offsets.push_back((const void*)(size_t(first) * 4));
                    while (j < casts.size() && casts[j].pool == g->pool && run_end(j) == j + 1 &&
                           casts[j].model == casts[i].model) {
                        const GpuMesh* o = mesh(*casts[j].mesh, casts[j].fixed);
                        if (!o || casts[j].sub >= int(o->ranges.size())) break;
                        auto [f, c] = o->ranges[size_t(casts[j].sub)];
                        if (c > 0) {
                            multi_counts.push_back(GLsizei(c));
                            multi_offsets.push_back((const void*)(size_t(f) * 4));
                        }
                        ++j;
                    }
                }
                submit_run(*g, off, first, count, instances);
            }
            i = j;
        }
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_SCISSOR_TEST);
        glCullFace(GL_BACK);
        glFlush();  // the map is drawn while the cameras' draws are sent
        Mat4 bias = glm::translate(Mat4(1.0f), Vec3(0.5f)) * glm::scale(Mat4(1.0f), Vec3(0.5f));
        shadow_matrix = bias * vp;
        shadow_map_ready = true;
    }

    void set_blend(const ShaderDesc& d) {
        if (d.blend == BlendMode::opaque) {
            glDisable(GL_BLEND);
        } else {
            glEnable(GL_BLEND);
            if (d.blend == BlendMode::alpha) glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            else glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
        }
        glDepthMask(d.zwrite ? GL_TRUE : GL_FALSE);
        if (d.cull_back) glEnable(GL_CULL_FACE);
        else glDisable(GL_CULL_FACE);
        // The camera cleared the stencil to 0; the first fragment of a pixel marks it.
        if (d.stencil_once) {
            glEnable(GL_STENCIL_TEST);
            glStencilFunc(GL_EQUAL, 0, 0xff);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
        } else {
            glDisable(GL_STENCIL_TEST);
        }
    }

    void frame_uniforms(Program& p, const Mat4& view, const Mat4& proj, Vec3 eye) {
        glUseProgram(p.id);
        ++stats->shader_binds;
        Mat4 vp = proj * view;
        glUniformMatrix4fv(p.loc("u_view_proj"), 1, GL_FALSE, glm::value_ptr(vp));
        glUniformMatrix4fv(p.loc("u_view"), 1, GL_FALSE, glm::value_ptr(view));
        glUniformMatrix4fv(p.loc("u_proj"), 1, GL_FALSE, glm::value_ptr(proj));
        glUniform3fv(p.loc("u_eye"), 1, glm::value_ptr(eye));
        Color a = settings ? settings->ambient : Color(0.3f, 0.3f, 0.3f, 1);
        glUniform3f(p.loc("u_ambient"), a.r, a.g, a.b);
        glUniform3fv(p.loc("u_sun_dir"), 1, glm::value_ptr(sun_dir));
        glUniform3fv(p.loc("u_sun_color"), 1, glm::value_ptr(sun_color));
        glUniform1i(p.loc("u_main_tex"), 0);
        glUniform1i(p.loc("u_shadow_map"), 1);
        glUniform1f(p.loc("u_shadow_on"), shadows_on ? 1.0f : 0.0f);
        glUniform1f(p.loc("u_shadow_strength"), settings ? settings->shadow_strength : 0.75f);
        glUniform1f(p.loc("u_shadow_distance"), std::max(5.0f, settings ? settings->shadow_distance : 80.0f));
        glUniformMatrix4fv(p.loc("u_shadow_matrix"), 1, GL_FALSE, glm::value_ptr(shadow_matrix));
        if (GLint l = p.loc("u_scene_depth"); l >= 0) {
            glUniform1i(l, kSceneDepthUnit);
            glUniform1f(p.loc("u_soft_on"), scene_depth_ready ? 1.0f : 0.0f);
        }
        Vec4 fog(0);
        Color fc(0, 0, 0, 1);
        if (fog_on) {
            fog = Vec4(float(int(settings->fog_mode) + 1), settings->fog_density, settings->fog_start, settings->fog_end);
            fc = settings->fog_color;
        }
        glUniform4fv(p.loc("u_fog"), 1, glm::value_ptr(fog));
        glUniform4f(p.loc("u_fog_color"), fc.r, fc.g, fc.b, fc.a);
        // Global shader values go to every program that declares them.
        const auto& g = Shader::globals();
        for (const auto& [n, m] : g.matrices)
            if (GLint l = p.loc(n); l >= 0) glUniformMatrix4fv(l, 1, GL_FALSE, glm::value_ptr(m));
        for (const auto& [n, v] : g.vectors)
            if (GLint l = p.loc(n); l >= 0) glUniform4fv(l, 1, glm::value_ptr(v));
        for (const auto& [n, f] : g.floats)
            if (GLint l = p.loc(n); l >= 0) glUniform1f(l, f);
    }

    void material_uniforms(Program& p, const Material& m, bool additive_fog) {
        const ShaderDesc& d = m.shader().desc();
        Color c = m.get_color(d.color_property);
        float k = d.color_scale;
        glUniform4f(p.loc("u_color"), c.r * k, c.g * k, c.b * k, c.a * k);
        glUniform1f(p.loc("u_lit"), d.lit ? 1.0f : 0.0f);
        Vec2 off = m.texture_offset("_MainTex"), sc = m.texture_scale("_MainTex");
        glUniform4f(p.loc("u_main_st"), sc.x, sc.y, off.x, off.y);
        ++stats->material_binds;
        glActiveTexture(GL_TEXTURE0);
        if (GLuint t = texture(m.main_texture()); t != bound_main_tex) {
            glBindTexture(GL_TEXTURE_2D, t);
            bound_main_tex = t;
            ++stats->texture_binds;
        }
        if (!d.fog) glUniform4f(p.loc("u_fog"), 0, 0, 0, 0);
        else if (fog_on)
            glUniform4f(p.loc("u_fog"), float(int(settings->fog_mode) + 1), settings->fog_density, settings->fog_start,
                        settings->fog_end);
        // Additive surfaces fade to nothing in fog, not to the fog colour.
        Color fc = settings ? settings->fog_color : Color(0, 0, 0, 1);
        if (additive_fog) fc = Color(0, 0, 0, 1);
        glUniform4f(p.loc("u_fog_color"), fc.r, fc.g, fc.b, fc.a);
        if (p.builtin) return;
        for (const auto& [n, col] : m.colors())
            if (GLint l = p.loc(n); l >= 0) glUniform4f(l, col.r, col.g, col.b, col.a);
        for (const auto& [n, v] : m.vectors())
            if (GLint l = p.loc(n); l >= 0) glUniform4fv(l, 1, glm::value_ptr(v));
        for (const auto& [n, f] : m.floats())
            if (GLint l = p.loc(n); l >= 0) glUniform1f(l, f);
        for (const auto& [n, mx] : m.matrices())
            if (GLint l = p.loc(n); l >= 0) glUniformMatrix4fv(l, 1, GL_FALSE, glm::value_ptr(mx));
        int unit = 2;
        for (const auto& [n, slot] : m.textures()) {
            GLint l = p.loc(n);
            if (l < 0 || unit >= kSceneDepthUnit) continue;
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, texture(slot.texture));
            ++stats->texture_binds;
            glUniform1i(l, unit);
            if (GLint st = p.loc(n + "_ST"); st >= 0) glUniform4f(st, slot.scale.x, slot.scale.y, slot.offset.x, slot.offset.y);
            ++unit;
        }
        glActiveTexture(GL_TEXTURE0);
    }

    // Copies the depth of the camera's rectangle for the soft particles drawn
    // after it. Only when one is in view: the copy costs a pass over the pixels.
    void copy_scene_depth(GLint x, GLint y, GLsizei w, GLsizei h, int fb_w, int fb_h) {
        scene_depth_ready = false;
        if (depth_copy_failed) return;
        if (depth_copy_source != frame_fbo) {
            depth_copy_source = frame_fbo;
            depth_copy_format = 0;
            depth_copy_w = 0;  // made again in the new format
        }
        if (!depth_copy_format) {
            // The copy must have the source's depth and stencil layout.
            GLint depth_bits = 0, stencil_bits = 0;
            glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo);
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, frame_fbo ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH,
                                                  GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depth_bits);
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, frame_fbo ? GL_DEPTH_STENCIL_ATTACHMENT : GL_STENCIL,
                                                  GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, &stencil_bits);
            if (depth_bits == 0) {
                depth_copy_failed = true;
                log::warn("the frame has no depth buffer: particles are drawn without soft edges");
                return;
            }
            depth_copy_format = stencil_bits > 0 ? GL_DEPTH24_STENCIL8
                                : depth_bits > 24 ? GL_DEPTH_COMPONENT32F
                                : depth_bits > 16 ? GL_DEPTH_COMPONENT24
                                                  : GL_DEPTH_COMPONENT16;
        }
        if (!depth_copy_tex || depth_copy_w != fb_w || depth_copy_h != fb_h) {
            if (!depth_copy_tex) {
                glGenTextures(1, &depth_copy_tex);
                glGenFramebuffers(1, &depth_copy_fbo);
            }
            depth_copy_w = fb_w;
            depth_copy_h = fb_h;
            depth_copy_checked = false;
            glBindTexture(GL_TEXTURE_2D, depth_copy_tex);
            bool ds = depth_copy_format == GL_DEPTH24_STENCIL8;
            GLenum fmt = ds ? GL_DEPTH_STENCIL : GL_DEPTH_COMPONENT;
            GLenum type = ds ? GL_UNSIGNED_INT_24_8 : depth_copy_format == GL_DEPTH_COMPONENT32F ? GL_FLOAT
                                                 : depth_copy_format == GL_DEPTH_COMPONENT16    ? GL_UNSIGNED_SHORT
                                                                                                : GL_UNSIGNED_INT;
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(depth_copy_format), fb_w, fb_h, 0, fmt, type, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glBindFramebuffer(GL_FRAMEBUFFER, depth_copy_fbo);
            glFramebufferTexture2D(GL_FRAMEBUFFER, ds ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D,
                                   depth_copy_tex, 0);
            GLenum none = GL_NONE;
            glDrawBuffers(1, &none);
            glReadBuffer(GL_NONE);
        }
        // The first copy into new storage is checked; later ones are the same copy.
        // (Asking for errors waits for a driver that takes the calls on its own thread.)
        const bool check = !depth_copy_checked;
        if (check)
            while (glGetError() != GL_NO_ERROR) {
            }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, frame_fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, depth_copy_fbo);
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(x, y, x + w, y + h, x, y, x + w, y + h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
        GLenum err = check ? glGetError() : GLenum(GL_NO_ERROR);
        depth_copy_checked = true;
        glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo);
        glEnable(GL_SCISSOR_TEST);
        if (err != GL_NO_ERROR) {
            depth_copy_failed = true;
            log::warn("the scene's depth cannot be copied (GL error " + std::to_string(err) +
                      "): particles are drawn without soft edges");
            return;
        }
        glActiveTexture(GLenum(GL_TEXTURE0 + kSceneDepthUnit));
        glBindTexture(GL_TEXTURE_2D, depth_copy_tex);
        glActiveTexture(GL_TEXTURE0);
        scene_depth_ready = true;
    }

    void draw_sky(const Mat4& view, const Mat4& proj) {
        glUseProgram(sky.id);
        Mat4 inv = glm::inverse(proj * view);
        glUniformMatrix4fv(sky.loc("u_inv_view_proj"), 1, GL_FALSE, glm::value_ptr(inv));
        glUniform3fv(sky.loc("u_sun_dir"), 1, glm::value_ptr(sun_dir));
        glUniform1f(sky.loc("u_night"), settings && settings->sky == SkyKind::night ? 1.0f : 0.0f);
        Color fc = settings ? settings->fog_color : Color();
        glUniform4f(sky.loc("u_fog_color"), fc.r, fc.g, fc.b, fc.a);
        glUniform1f(sky.loc("u_fog_on"), fog_on ? 1.0f : 0.0f);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_FALSE);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glBindVertexArray(empty_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        ++stats->draw_calls;
        ++stats->shader_binds;
        ++stats->triangles;
        glDepthMask(GL_TRUE);
    }

    // The object's lights copied from the frame's light block, unused slots out of range.
    void own_light_uniforms(Program& p, const float* picked_lights) {
        Vec4 v[12] = {};
        for (int k = 0; k < 4; ++k) {
            int i = int(picked_lights[k]);
            if (i < 0) continue;
            v[k] = ubo[size_t(i)];
            v[4 + k] = ubo[size_t(kMaxLights + i)];
            v[8 + k] = ubo[size_t(kMaxLights * 2 + i)];
        }
        glUniform4fv(p.loc("u_light_pos_range"), 4, glm::value_ptr(v[0]));
        glUniform4fv(p.loc("u_light_color"), 4, glm::value_ptr(v[4]));
        glUniform4fv(p.loc("u_light_dir_cos"), 4, glm::value_ptr(v[8]));
    }

    static bool same_batch(const Item& a, const Item& b) {
        return a.mat == b.mat && a.mesh == b.mesh && a.sub == b.sub && a.cell == b.cell && a.receive == b.receive;
    }

    // The program a batch [i, j) is drawn with.
    Program* batch_program(const std::vector<Item>& list, size_t i, size_t j) {
        const Shader& sh = list[i].mat->shader();
        if (!is_builtin(sh)) return program_for(sh);
        int n = 0;
        for (size_t k = i; k < j; ++k) n = std::max(n, list[k].nlights);
        const ShaderDesc& d = sh.desc();
        return standard_variant(d.vertex_colors, d.lit, n, shadows_on && list[i].receive > 0.5f, j - i == 1,
                                !list[i].mat->main_texture());
    }

    // Opaque batches nearest first so that early depth tests reject what they
    // hide; within a band of distance, by program and material so that state
    // changes stay few. The bands widen with distance.
    void order_batches(std::vector<Item>& list, size_t n) {
        batches.clear();
        for (size_t i = 0; i < n;) {
            size_t j = i + 1;
            float near = list[i].dist;
            while (j < n && same_batch(list[j], list[i])) near = std::min(near, list[j++].dist);
            int band = near <= 10 ? 0 : 1 + int(std::log2(near / 10) * 2);
            batches.push_back({i, j, list[i].queue, band, batch_program(list, i, j)->id, list[i].mat, near});
            i = j;
        }
        std::stable_sort(batches.begin(), batches.end(), [](const Batch& a, const Batch& b) {
            if (a.queue != b.queue) return a.queue < b.queue;
            if (a.band != b.band) return a.band < b.band;
            if (a.program != b.program) return a.program < b.program;
            if (a.mat != b.mat) return a.mat < b.mat;
            return a.near < b.near;
        });
        sorted.clear();
        for (const Batch& b : batches) sorted.insert(sorted.end(), list.begin() + long(b.begin), list.begin() + long(b.end));
        std::copy(sorted.begin(), sorted.end(), list.begin());
    }

    // The end of the batch starting at i.
    static size_t batch_end(const std::vector<Item>& list, size_t i, size_t end) {
        size_t j = i + 1;
        while (j < end && same_batch(list[j], list[i])) ++j;
        return j;
    }

    // Single objects following the batch [i, i + 1) that can join its draw call:
    // pooled meshes in the same pool, the same material, program, model matrix,
    // shadows and lights (lights only where the program uses them). Their index
    // ranges go to multi_counts / multi_offsets; returns the end of the run.
    size_t join_run(std::vector<Item>& list, size_t i, size_t end, const GpuMesh& g, Program* p) {
        const Item& it = list[i];
        const ShaderDesc& d = it.mat->shader().desc();
        bool lights_matter = !is_builtin(it.mat->shader()) || d.lit;
        size_t j = i + 1;
        while (j < end) {
            const Item& o = list[j];
            if (o.mat != it.mat || !o.fixed || o.receive != it.receive) break;
            if (batch_end(list, j, end) != j + 1) break;
            if (o.model != it.model && *o.model != *it.model) break;
            if (lights_matter && o.lights != it.lights) break;
            GpuMesh* og = mesh(*o.mesh, true);
            if (!og || og->pool != g.pool || o.sub >= int(og->ranges.size())) break;
            if (o.cell >= 0 && o.sub >= int(og->cells.size())) break;
            if (batch_program(list, j, j + 1) != p) break;
            auto [first, count] = item_range(*og, o.sub, o.cell);
            if (count > 0) {
                multi_counts.push_back(GLsizei(count));
                multi_offsets.push_back((const void*)(size_t(first) * 4));
            }
            ++j;
        }
        return j;
    }

    void draw_items(std::vector<Item>& list, size_t begin, size_t end, const Mat4& view, const Mat4& proj, Vec3 eye) {
        Program* current = nullptr;
        const Material* current_mat = nullptr;
        for (size_t i = begin; i < end;) {
            const Item& it = list[i];
            size_t j = batch_end(list, i, end);
            GpuMesh* g = mesh(*it.mesh, it.fixed);
            if (!g || it.sub >= int(g->ranges.size()) || g->ranges[size_t(it.sub)].second == 0) {
                i = j;
                continue;
            }
            const ShaderDesc& d = it.mat->shader().desc();
            Program* p = batch_program(list, i, j);
            if (p != current) {
                frame_uniforms(*p, view, proj, eye);
                current = p;
                current_mat = nullptr;
            }
            if (it.mat != current_mat) {
                set_blend(d);
                material_uniforms(*p, *it.mat, d.blend == BlendMode::additive);
                current_mat = it.mat;
            }
            scratch.assign((j - i) * kInstanceFloats, 0.0f);
            for (size_t k = i; k < j; ++k) {
                float* dst = scratch.data() + (k - i) * kInstanceFloats;
                write_rows(*list[k].model, dst);
                std::copy_n(list[k].lights.data(), 4, dst + 12);
            }
            size_t off = push_instances(scratch.data(), scratch.size());
            glUniform1f(p->loc("u_shadow_on"), shadows_on && it.receive > 0.5f ? 1.0f : 0.0f);
            if (p->own_lights) own_light_uniforms(*p, it.lights.data());
            auto [first, count] = item_range(*g, it.sub, it.cell);
            const size_t instances = j - i;
            multi_counts.clear();
            multi_offsets.clear();
            // Before binding: finding the run may upload meshes, which binds their buffers.
            if (instances == 1 && g->pool >= 0) {
                multi_counts.push_back(GLsizei(count));
                multi_offsets.push_back((const void*)(size_t(first) * 4));
                j = join_run(list, i, end, *g, p);
            }
            submit_run(*g, off, first, count, instances);
            if (++unflushed >= kFlushEvery) {
                glFlush();
                unflushed = 0;
            }
            i = j;
        }
    }

    void render_camera(RenderWorld& rw, Camera& cam, int fb_w, int fb_h) {
        Rect pr = cam.pixel_rect();
        // Screen pixels to this framebuffer's pixels (they differ only while resizing).
        float sx = float(fb_w) / float(std::max(1, screen::width())), sy = float(fb_h) / float(std::max(1, screen::height()));
        GLint x = GLint(std::lround(pr.x * sx)), y = GLint(std::lround(pr.y * sy));
        GLsizei w = GLsizei(std::lround(pr.width * sx)), h = GLsizei(std::lround(pr.height * sy));
        if (w <= 0 || h <= 0) return;
        ++stats->cameras;
        // The map holds only what the camera it was fitted to sees.
        shadows_on = shadow_map_ready && &cam == shadow_camera;
        fog_on = settings && settings->fog && cam.fog;
        glViewport(x, y, w, h);
        glScissor(x, y, w, h);
        glEnable(GL_SCISSOR_TEST);
        glDepthMask(GL_TRUE);
        Mat4 view = cam.world_to_camera(), proj = cam.projection();
        Vec3 eye = cam.object().position();
        switch (cam.clear) {
            case ClearMode::sky:
            case ClearMode::solid_color:
                glClearColor(cam.background.r, cam.background.g, cam.background.b, 1);
                glStencilMask(0xff);
                glClearStencil(0);
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
                break;
            case ClearMode::depth_only:
                glStencilMask(0xff);
                glClearStencil(0);
                glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
                break;
            case ClearMode::nothing:
                break;
        }
        auto visible = rw.visible_to(cam);
        stats->objects += int(visible.size());
        items.clear();
        models.resize(visible.size());
        light_idx.resize(visible.size());
        int max_lights = settings ? std::clamp(settings->max_lights_per_object, 0, 4) : 4;
        // Where the shader's fade has reached zero, with a margin for its rounding.
        const float shadow_fade_end = std::max(5.0f, settings ? settings->shadow_distance : 80.0f) * 1.01f + 0.1f;
        Vec3 fwd = cam.object().forward();
        const Frustum view_frustum = Frustum::from_matrix(proj * view);
        bound_main_tex = 0;
        for (size_t vi = 0; vi < visible.size(); ++vi) {
            Renderer* r = visible[vi];
            const Mesh* m = r->render_mesh();
            models[vi] = r->render_matrix();
            Bounds b = r->world_bounds();
            // A map seen from high above keeps its lights; in perspective, far objects take fewer.
            float gap = glm::length(glm::clamp(eye, b.min(), b.max()) - eye);
            float eye_gap = cam.orthographic ? 0.0f : gap;
            choose_lights(reach, b, light_budget(eye_gap, max_lights), picked);
            // The standard program fades shadows out by the shadow distance: wholly past
            // it, a box's pixels come out the same without the shadow lookup.
            bool beyond_shadows = shadows_on && gap >= shadow_fade_end;
            auto& li = light_idx[vi];
            li = {-1, -1, -1, -1};
            for (size_t k = 0; k < picked.size() && k < 4; ++k) li[k] = float(picked[k]);
            int nl = int(std::min<size_t>(picked.size(), 4));
            stats->light_slots += nl;
            // Depth of the box's centre: a ground plane under the camera then comes
            // after the objects standing on it, which hide much of it.
            float dist = glm::dot(b.center - eye, fwd);
            GpuMesh* g = nl > 0 && r->static_mesh ? mesh(*m, true) : nullptr;
            for (int s = 0; s < m->submesh_count(); ++s) {
                const Material* mat = r->draw_material(s);
                bool receive = r->receive_shadows && !(beyond_shadows && is_builtin(mat->shader()));
                const Item whole{r, m, mat, s, mat->render_queue(), dist, &models[vi], li,
                                 receive ? 1.0f : 0.0f, nl, r->static_mesh, -1};
                const bool by_cells = g && g->pool >= 0 && s < int(g->cells.size()) && !g->cells[size_t(s)].empty() &&
                                      is_builtin(mat->shader()) && mat->shader().desc().lit &&
                                      whole.queue < render_queue::alpha_test + 50;
                if (!by_cells) {
                    items.push_back(whole);
                    continue;
                }
                // Each group of triangles keeps the object's lights that can reach its box:
                // the others add nothing to its pixels but would still be worked out for each.
                const auto& cells = g->cells[size_t(s)];
                for (size_t c = 0; c < cells.size(); ++c) {
                    Bounds cb = cells[c].box.transformed(models[vi]);
                    if (!view_frustum.intersects(cb.center, cb.extents)) continue;
                    Item it = whole;
                    it.cell = int(c);
                    it.lights = {-1, -1, -1, -1};
                    it.nlights = 0;
                    for (int k = 0; k < nl; ++k)
                        if (light_reaches(reach[size_t(li[size_t(k)])], cb)) it.lights[size_t(it.nlights++)] = li[size_t(k)];
                    items.push_back(it);
                }
            }
        }
        auto split = std::stable_partition(items.begin(), items.end(),
                                           [](const Item& a) { return a.queue < render_queue::alpha_test + 50; });
        size_t n_opaque = size_t(split - items.begin());
        std::sort(items.begin(), split, [](const Item& a, const Item& b) {
            if (a.queue != b.queue) return a.queue < b.queue;
            if (a.mat->shader().id() != b.mat->shader().id()) return a.mat->shader().id() < b.mat->shader().id();
            if (a.mat != b.mat) return a.mat < b.mat;
            if (a.mesh != b.mesh) return a.mesh->id() < b.mesh->id();
            if (a.sub != b.sub) return a.sub < b.sub;
            if (a.receive != b.receive) return a.receive > b.receive;
            if (a.dist != b.dist) return a.dist < b.dist;  // front to back inside a batch: hidden pixels are not shaded
            // An object's groups with the same lights next to each other, to share a draw call.
            if (a.lights != b.lights) return a.lights < b.lights;
            return a.cell < b.cell;
        });
        std::stable_sort(split, items.end(), [](const Item& a, const Item& b) {
            if (a.queue != b.queue) return a.queue < b.queue;
            return a.dist > b.dist;
        });
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glFrontFace(GL_CW);
        glCullFace(GL_BACK);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, shadow_tex);
        glActiveTexture(GL_TEXTURE0);
        order_batches(items, n_opaque);
        draw_items(items, 0, n_opaque, view, proj, eye);
        // The sky after the opaque pass: only the pixels nothing covers are shaded.
        if (cam.clear == ClearMode::sky) draw_sky(view, proj);
        scene_depth_ready = false;
        // Soft particles read the depth under them: copy just the part of the
        // picture their boxes cover.
        Mat4 vp = proj * view;
        float px0 = 1e9f, py0 = 1e9f, px1 = -1e9f, py1 = -1e9f;
        for (size_t i = n_opaque; i < items.size(); ++i) {
            if (program_for(items[i].mat->shader())->loc("u_scene_depth") < 0) continue;
            Bounds b = items[i].r->world_bounds();
            for (int k = 0; k < 8; ++k) {
                Vec3 c = b.center + b.extents * Vec3(k & 1 ? 1 : -1, k & 2 ? 1 : -1, k & 4 ? 1 : -1);
                Vec4 q = vp * Vec4(c, 1);
                if (q.w < 1e-3f) {  // reaches behind the camera: the whole view
                    px0 = py0 = -1;
                    px1 = py1 = 1;
                    break;
                }
                px0 = std::min(px0, q.x / q.w), px1 = std::max(px1, q.x / q.w);
                py0 = std::min(py0, q.y / q.w), py1 = std::max(py1, q.y / q.w);
            }
        }
        if (px0 <= px1) {
            auto to_px = [](float ndc, GLint o, GLsizei n) { return o + GLint(std::floor((std::clamp(ndc, -1.0f, 1.0f) * 0.5f + 0.5f) * float(n))); };
            GLint x0 = std::max(x, to_px(px0, x, w) - 2), y0 = std::max(y, to_px(py0, y, h) - 2);
            GLint x1 = std::min(x + w, to_px(px1, x, w) + 3), y1 = std::min(y + h, to_px(py1, y, h) + 3);
            if (x1 > x0 && y1 > y0) copy_scene_depth(x0, y0, x1 - x0, y1 - y0, fb_w, fb_h);
        }
        draw_items(items, n_opaque, items.size(), view, proj, eye);
        scene_depth_ready = false;
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
    }

    void draw_canvas(int w, int h) {
        const auto& quads = canvas.quads();
        if (quads.empty()) return;
        glViewport(0, 0, w, h);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(ui.id);
        ++stats->shader_binds;
        glUniform2f(ui.loc("u_screen"), float(screen::width()), float(screen::height()));
        glUniform1i(ui.loc("u_tex"), 0);
        glActiveTexture(GL_TEXTURE0);
        glBindVertexArray(ui_vao);
        glBindBuffer(GL_ARRAY_BUFFER, ui_vbo);
        for (size_t i = 0; i < quads.size();) {
            const Texture* t = quads[i].texture.get();
            size_t j = i;
            verts.clear();
            while (j < quads.size() && quads[j].texture.get() == t) {
                const CanvasQuad& q = quads[j];
                float x0 = q.rect.x, y0 = q.rect.y, x1 = q.rect.x_max(), y1 = q.rect.y_max();
                float u0 = q.uv.x, v0 = q.uv.y, u1 = q.uv.x_max(), v1 = q.uv.y_max();
                Vertex2d a{{x0, y0}, {u0, v0}, {q.color.r, q.color.g, q.color.b, q.color.a}};
                Vertex2d b{{x0, y1}, {u0, v1}, {q.color.r, q.color.g, q.color.b, q.color.a}};
                Vertex2d c{{x1, y1}, {u1, v1}, {q.color.r, q.color.g, q.color.b, q.color.a}};
                Vertex2d d{{x1, y0}, {u1, v0}, {q.color.r, q.color.g, q.color.b, q.color.a}};
                verts.insert(verts.end(), {a, b, c, a, c, d});
                ++j;
            }
            glBindTexture(GL_TEXTURE_2D, texture(quads[i].texture));
            ++stats->texture_binds;
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * sizeof(Vertex2d)), verts.data(), GL_STREAM_DRAW);
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(verts.size()));
            ++stats->draw_calls;
            stats->triangles += int64_t(verts.size() / 3);
            i = j;
        }
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
    }
};

GlRenderer::GlRenderer(Window& window) : impl_(std::make_unique<Impl>(window)) {
    Impl& m = *impl_;
    std::string err;
    if (!link(m.standard, glsl::kStandardVertex, glsl::kStandardFragment, err))
        throw std::runtime_error("standard shader: " + err);
    if (!link(m.standard_vc, glsl::kStandardVertex, glsl::kStandardFragment, err, "#define KEL_VERTEX_COLORS 1\n"))
        throw std::runtime_error("standard shader: " + err);
    m.standard.builtin = m.standard_vc.builtin = true;
    if (!link(m.depth, glsl::kDepthVertex, glsl::kDepthFragment, err)) throw std::runtime_error("depth shader: " + err);
    if (!link(m.sky, glsl::kSkyVertex, glsl::kSkyFragment, err)) throw std::runtime_error("sky shader: " + err);
    if (!link(m.ui, glsl::k2dVertex, glsl::k2dFragment, err)) throw std::runtime_error("2D shader: " + err);
    glBindAttribLocation(m.ui.id, 0, "a_pos");
    glGenBuffers(1, &m.instance_vbo);
    glGenBuffers(1, &m.lights_ubo);
    glGenVertexArrays(1, &m.empty_vao);
    glGenVertexArrays(1, &m.ui_vao);
    glGenBuffers(1, &m.ui_vbo);
    glBindVertexArray(m.ui_vao);
    glBindBuffer(GL_ARRAY_BUFFER, m.ui_vbo);
    GLint lp = glGetAttribLocation(m.ui.id, "a_pos"), lu = glGetAttribLocation(m.ui.id, "a_uv"),
          lc = glGetAttribLocation(m.ui.id, "a_color");
    glEnableVertexAttribArray(GLuint(lp));
    glVertexAttribPointer(GLuint(lp), 2, GL_FLOAT, GL_FALSE, sizeof(Vertex2d), (void*)offsetof(Vertex2d, pos));
    glEnableVertexAttribArray(GLuint(lu));
    glVertexAttribPointer(GLuint(lu), 2, GL_FLOAT, GL_FALSE, sizeof(Vertex2d), (void*)offsetof(Vertex2d, uv));
    glEnableVertexAttribArray(GLuint(lc));
    glVertexAttribPointer(GLuint(lc), 4, GL_FLOAT, GL_FALSE, sizeof(Vertex2d), (void*)offsetof(Vertex2d, color));
    glBindVertexArray(0);
    m.ensure_shadow_map(1);
}

GlRenderer::~GlRenderer() {
    Impl& m = *impl_;
    for (auto& [id, g] : m.meshes) m.drop(g);
    for (auto& [id, t] : m.textures) glDeleteTextures(1, &t.id);
    for (auto& [id, p] : m.custom) glDeleteProgram(p.second.id);
    for (auto& [key, p] : m.variants) glDeleteProgram(p.id);
    for (Program* p : {&m.standard, &m.standard_vc, &m.depth, &m.sky, &m.ui}) glDeleteProgram(p->id);
    glDeleteBuffers(1, &m.instance_vbo);
    glDeleteBuffers(1, &m.lights_ubo);
    glDeleteBuffers(1, &m.ui_vbo);
    glDeleteVertexArrays(1, &m.empty_vao);
    glDeleteVertexArrays(1, &m.ui_vao);
    glDeleteTextures(1, &m.shadow_tex);
    glDeleteFramebuffers(1, &m.shadow_fbo);
    if (m.depth_copy_tex) {
        glDeleteTextures(1, &m.depth_copy_tex);
        glDeleteFramebuffers(1, &m.depth_copy_fbo);
    }
    if (m.target_fbo) {
        glDeleteFramebuffers(1, &m.target_fbo);
        glDeleteRenderbuffers(1, &m.target_color);
        glDeleteRenderbuffers(1, &m.target_depth);
    }
}

unsigned GlRenderer::target_framebuffer() const { return impl_->target_fbo; }

void GlRenderer::add_overlay(Overlay f) { impl_->overlays.push_back(std::move(f)); }

void GlRenderer::render_scene(Scene& scene, float dt) {
    Impl& m = *impl_;
    stats_ = {};
    m.stats = &stats_;
    m.release_dead();
    // Orphan last frame's instance data instead of writing over it while it may still be read.
    if (m.instance_cap) {
        glBindBuffer(GL_ARRAY_BUFFER, m.instance_vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m.instance_cap), nullptr, GL_STREAM_DRAW);
    }
    m.instance_used = 0;
    RenderWorld& rw = scene.service<RenderWorld>();
    rw.prepare_frame(dt);
    m.settings = &scene.service<RenderSettings>();
    const Camera* main = Camera::main(scene);
    Light* sun = rw.sun();
    m.sun_dir = sun ? normalized(sun->object().forward()) : normalized(Vec3(0.3f, -1, 0.4f));
    m.sun_color = sun ? Vec3(sun->color.r, sun->color.g, sun->color.b) * sun->intensity : Vec3(0);
    m.gather_lights(rw, main);
    m.shadow_pass(rw, sun, main, std::clamp(shadow_map_size, 256, 8192));

    bool offscreen = m.window.has_internal_resolution();
    int w = offscreen ? m.window.render_width() : m.window.drawable_width();
    int h = offscreen ? m.window.render_height() : m.window.drawable_height();
    if (offscreen) m.ensure_target(w, h);
    m.frame_fbo = offscreen ? m.target_fbo : 0;
    glBindFramebuffer(GL_FRAMEBUFFER, m.frame_fbo);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glDepthMask(GL_TRUE);
    glStencilMask(0xff);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    for (Camera* c : rw.active_cameras()) m.render_camera(rw, *c, w, h);
    glDisable(GL_SCISSOR_TEST);
    add_totals(stats_, 1);
}

void GlRenderer::scene_loaded(Engine&, Scene& scene) { warm_up(scene); }

void GlRenderer::warm_up(Scene& scene) {
    Impl& m = *impl_;
    RenderStats unused;
    RenderStats* kept = m.stats;
    m.stats = &unused;
    // The standard program's variants stay lazy: each links in a few ms when a
    // batch first needs it, and all of them at once would cost a quarter of a
    // second of start-up and about 20 MB of the driver's compiled code.
    // Soft particles get their shaders and textures only when a first effect asks for them.
    for (ParticleLook look : {ParticleLook::smoke, ParticleLook::flame, ParticleLook::glow}) {
        auto mat = soft_particle_material(look, "warm-up");
        m.program_for(mat->shader());
        for (const auto& [name, slot] : mat->textures()) m.texture(slot.texture);
    }
    for (const std::string& name : Shader::names())
        if (const Shader* sh = Shader::find(name)) m.program_for(*sh);
    // The scene's own textures stay lazy: a race sees few of the city's, and
    // uploading them all costs start-up time and about 20 MB.
    for (const Renderer* r : scene.service<RenderWorld>().renderers())
        for (const auto& mat : r->shared_materials())
            if (mat) m.program_for(mat->shader());
    glBindTexture(GL_TEXTURE_2D, 0);
    // The soft particles' copy of the scene's depth: its storage made and its first
    // copy checked (a wait for the driver) now rather than when a first smoke shows.
    const bool offscreen = m.window.has_internal_resolution();
    const int w = offscreen ? m.window.render_width() : m.window.drawable_width();
    const int h = offscreen ? m.window.render_height() : m.window.drawable_height();
    if (w > 0 && h > 0) {
        if (offscreen) m.ensure_target(w, h);
        m.frame_fbo = offscreen ? m.target_fbo : 0;
        m.copy_scene_depth(0, 0, 1, 1, w, h);
        m.scene_depth_ready = false;
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    m.stats = kept;
}

void GlRenderer::add_totals(const RenderStats& s, int frames) {
    totals_.frames += frames;
    totals_.draw_calls += s.draw_calls;
    totals_.triangles += s.triangles;
    totals_.state_changes += int64_t(s.shader_binds) + s.material_binds + s.texture_binds;
}

// With an internal resolution the 3D picture is drawn to the offscreen target
// and scaled up to the window; the screen texts, images and the GUI pass then
// draw at the window's own pixels, so they stay sharp and match hit tests.
void GlRenderer::render(Engine& engine, Scene& scene) {
    Impl& m = *impl_;
    render_scene(scene, float(clock().delta));
    int dw = m.window.drawable_width(), dh = m.window.drawable_height();
    if (m.window.has_internal_resolution()) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m.target_fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, m.window.render_width(), m.window.render_height(), 0, 0, dw, dh, GL_COLOR_BUFFER_BIT,
                          GL_LINEAR);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m.canvas.clear();
    for (auto& f : m.overlays) f(engine, scene, m.canvas);
    const RenderStats scene_stats = stats_;
    m.draw_canvas(dw, dh);
    // The overlays' share, counted into the frame already summed.
    RenderStats overlay;
    overlay.draw_calls = stats_.draw_calls - scene_stats.draw_calls;
    overlay.triangles = stats_.triangles - scene_stats.triangles;
    overlay.shader_binds = stats_.shader_binds - scene_stats.shader_binds;
    overlay.texture_binds = stats_.texture_binds - scene_stats.texture_binds;
    add_totals(overlay, 0);
    glViewport(0, 0, dw, dh);
    glBindVertexArray(0);
    glUseProgram(0);
}

}  // namespace kel
