#pragma once
// Renderer components. A renderer draws one mesh with one material per
// submesh; the renderers here differ in where their mesh comes from.
#include <memory>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/handle.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"

namespace kel {

class Camera;

// What a renderer may look at while it rebuilds its geometry for a frame.
struct RenderContext {
    float dt = 0;                 // scaled frame time (0 while paused)
    const Camera* main_camera = nullptr;
    Vec3 eye{0}, eye_right{1, 0, 0}, eye_up{0, 1, 0};
    // False when nothing will be drawn (headless): effects then keep only the
    // bounds culling needs, not the geometry.
    bool drawn = true;
};

class Renderer : public Component {
public:
    static constexpr uint8_t kKind = kRendererKind;
    using KindRoot = Renderer;
    Renderer() { mark_kind(kKind); }
    ~Renderer() override;

    // Shared materials: a change shows on every renderer that shares them.
    const std::vector<std::shared_ptr<Material>>& shared_materials() const { return materials_; }
    void set_shared_materials(std::vector<std::shared_ptr<Material>> m);
    std::shared_ptr<Material> shared_material() const { return materials_.empty() ? nullptr : materials_[0]; }
    void set_shared_material(std::shared_ptr<Material> m);
    // Putting a material on the renderer; the renderer then uses it as its own.
    void set_material(std::shared_ptr<Material> m);

    // This renderer's own copies, made on first use; changes never reach the shared material.
    Material& material();
    const std::vector<std::shared_ptr<Material>>& materials();
    bool has_instanced_materials() const { return instanced_; }
    // The material a submesh is drawn with: its own slot, else the last one, else the renderer's default.
    const Material* draw_material(int submesh) const;

    bool cast_shadows = true;
    bool receive_shadows = true;
    // The mesh does not change once drawn (static city geometry): the GL renderer may
    // keep it in buffers shared with other such meshes and draw neighbours of one
    // material in one call. A mesh that changes all the same still draws right.
    bool static_mesh = false;

    // Seen by at least one camera in the last rendered frame. Headless, a renderer
    // nobody watched is culled from the first time this is asked.
    bool is_visible() const;

    // The mesh to draw this frame and its model matrix; null draws nothing.
    virtual const Mesh* render_mesh() const = 0;
    virtual Mat4 render_matrix() const;
    // Once per rendered frame before culling, on active enabled renderers.
    virtual void prepare(const RenderContext&) {}
    Bounds world_bounds() const;

protected:
    void on_attach() override;
    void on_detach() override;
    // The default material when none was given (unset: "Standard" white).
    virtual std::shared_ptr<Material> default_material() const;

private:
    friend class RenderWorld;
    std::vector<std::shared_ptr<Material>> materials_;
    mutable std::shared_ptr<Material> default_;
    bool instanced_ = false;
    bool visible_ = false;
    // RenderWorld's bookkeeping.
    bool plain_ = false;         // a MeshRenderer as is: bounds cacheable, prepare() does nothing
    uint64_t seq_ = 0;           // registration order
    uint64_t stamp_ = 0;         // last pass that looked at it
    int cell_ = -3;              // grid cell, or below 0 while moving, dormant or not culled
    uint32_t slot_ = 0;          // index in its cell or in the moving list
    uint32_t still_ = 0;         // passes since its bounds last changed
    uint64_t key_[4] = {};       // what the cached bounds were built from
    bool key_valid_ = false;
    Bounds bounds_;
};

// Holds the mesh that a MeshRenderer on the same object draws.
class MeshFilter : public Component {
public:
    static constexpr uint8_t kKind = kMeshFilterKind;
    using KindRoot = MeshFilter;
    MeshFilter() { mark_kind(kKind); }
    explicit MeshFilter(std::shared_ptr<Mesh> m) : shared_mesh_(std::move(m)) { mark_kind(kKind); }
    const std::shared_ptr<Mesh>& shared_mesh() const { return shared_mesh_; }
    void set_shared_mesh(std::shared_ptr<Mesh> m);
    // This object's own copy of the mesh, made on first use (for edits such as dents).
    Mesh& mesh();
    bool has_own_mesh() const { return own_; }
    // Grows whenever the mesh held is replaced.
    uint64_t changes() const { return changes_; }

private:
    void replaced();
    std::shared_ptr<Mesh> shared_mesh_;
    bool own_ = false;
    uint64_t changes_ = 0;
};

class MeshRenderer : public Renderer {
public:
    const Mesh* render_mesh() const override;
    // Changes whenever the mesh drawn, or its vertices, may have changed.
    void mesh_state(uint64_t out[3]) const;
    // Drawing a mesh of its own, which edits in place (dents).
    bool own_mesh() const;

private:
    // The object's MeshFilter, looked up again only when its components change.
    mutable MeshFilter* filter_ = nullptr;
    mutable uint64_t filter_seen_ = ~uint64_t(0);
};

// A shared mesh deformed by bones (four per vertex), skinned on the CPU.
class SkinnedMeshRenderer : public Renderer {
public:
    std::shared_ptr<Mesh> shared_mesh;
    std::vector<Ref<Object>> bones;

    const Mesh* render_mesh() const override { return skinned_.vertices().empty() ? nullptr : &skinned_; }
    Mat4 render_matrix() const override { return Mat4(1.0f); }  // skinned vertices are in world space
    void prepare(const RenderContext&) override;
    // Skins now (prepare does it every frame); exposed for tests and tools.
    void skin();

private:
    Mesh skinned_;
    uint64_t built_from_ = 0;
};

}  // namespace kel
