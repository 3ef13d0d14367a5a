/*
 * Decides which material and mesh a renderer draws with, and where that mesh stands in the world.
 * Materials start out shared and are copied the first time a caller asks to edit them; MeshFilter
 * does the same for meshes. MeshRenderer draws what the filter on its object holds, while
 * SkinnedMeshRenderer builds a world-space mesh of its own in prepare(), which has to run before
 * render_mesh() and world_bounds() can give this frame's shape.
 */
#include "engine/render/renderer.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/object.h"

namespace kel {

// ---- Renderer -----------------------------------------------------------------

void Renderer::set_shared_materials(std::vector<std::shared_ptr<Material>> m) {
    materials_ = std::move(m);
    // These slots are shared again, so the next call of materials() has to make fresh copies.
    instanced_ = false;
}

void Renderer::set_shared_material(std::shared_ptr<Material> m) {
    if (materials_.empty()) materials_.push_back(std::move(m));
    else materials_[0] = std::move(m);
    instanced_ = false;
}

void Renderer::set_material(std::shared_ptr<Material> m) {
    if (materials_.empty()) materials_.push_back(std::move(m));
    else materials_[0] = std::move(m);
    // What is put on the renderer is the renderer's own: later edits go to it directly.
    instanced_ = true;
}

const std::vector<std::shared_ptr<Material>>& Renderer::materials() {
    if (!instanced_) {
        if (materials_.empty()) materials_.push_back(default_material());
        // Null slots stay null here; draw_material() covers them with the default.
        for (auto& m : materials_)
            if (m) m = m->instance();
        instanced_ = true;
    }
    return materials_;
}

Material& Renderer::material() {
    materials();
    // Slot 0 can still be null after materials(). It gets a copy, because the base
    // default_material() hands out one static object shared between renderers.
    if (!materials_[0]) materials_[0] = default_material()->instance();
    return *materials_[0];
}

std::shared_ptr<Material> Renderer::default_material() const {
    static auto m = std::make_shared<Material>(Shader::standard(), "Default");
    return m;
}

const Material* Renderer::draw_material(int submesh) const {
    if (!materials_.empty()) {
        // With two materials, submesh 5 clamps to index 1 and so uses the last slot.
        const auto& m = materials_[size_t(std::clamp(submesh, 0, int(materials_.size()) - 1))];
        if (m) return m.get();
    }
    if (!default_) default_ = default_material();
    return default_.get();
}

Mat4 Renderer::render_matrix() const { return object().local_to_world(); }

Bounds Renderer::world_bounds() const {
    const Mesh* m = render_mesh();
    if (!m) return {object().position(), Vec3(0)};
    return m->bounds().transformed(render_matrix());
}

// ---- MeshFilter / MeshRenderer ------------------------------------------------------

void MeshFilter::replaced() {
    // Two meshes can carry the same version(), so mesh_state() needs this count to tell a swap.
    ++changes_;
    if (attached()) object().notify_moved();
}

void MeshFilter::set_shared_mesh(std::shared_ptr<Mesh> m) {
    shared_mesh_ = std::move(m);
    own_ = false;
    replaced();
}

Mesh& MeshFilter::mesh() {
    if (!own_) {
        shared_mesh_ = shared_mesh_ ? std::make_shared<Mesh>(*shared_mesh_) : std::make_shared<Mesh>();
        own_ = true;
        replaced();
    }
    return *shared_mesh_;
}

const Mesh* MeshRenderer::render_mesh() const {
    const Object& o = object();
    // The raw filter pointer is kept only while components_version() stays the same. filter_seen_
    // starts at the largest uint64_t, which makes the first call look the filter up.
    if (o.components_version() != filter_seen_) {
        filter_ = o.get<MeshFilter>();
        filter_seen_ = o.components_version();
    }
    const MeshFilter* f = filter_;
    return (f && f->shared_mesh()) ? f->shared_mesh().get() : nullptr;
}

void MeshRenderer::mesh_state(uint64_t out[3]) const {
    // Has to come first: it refreshes filter_ and filter_seen_, which are read below.
    const Mesh* m = render_mesh();
    out[0] = filter_seen_;
    out[1] = filter_ ? filter_->changes() : 0;
    out[2] = m ? m->version() : 0;
}

bool MeshRenderer::own_mesh() const {
    render_mesh();
    return filter_ && filter_->has_own_mesh();
}

// ---- SkinnedMeshRenderer ---------------------------------------------------------------

void SkinnedMeshRenderer::prepare(const RenderContext&) { skin(); }

void SkinnedMeshRenderer::skin() {
    if (!shared_mesh || shared_mesh->vertices().empty()) {
        if (!skinned_.vertices().empty()) skinned_.clear();
        return;
    }
    const Mesh& src = *shared_mesh;
    if (built_from_ != src.version()) {
        // Topology and uvs follow the source; positions and normals are rewritten each frame.
        skinned_.clear();
        skinned_.set_submesh_count(src.submesh_count());
        for (int s = 0; s < src.submesh_count(); ++s) skinned_.set_triangles(src.triangles(s), s);
        skinned_.set_uv(src.uv());
        skinned_.set_colors(src.colors());
        built_from_ = src.version();
    }
    size_t n = src.vertices().size();
    std::vector<Mat4> pose(src.bind_poses.size(), object().local_to_world());
    for (size_t b = 0; b < pose.size(); ++b) {
        Object* bone = b < bones.size() ? bones[b].get() : nullptr;
        // The bind pose takes a source vertex into the bone's space and the bone's matrix takes it
        // on into the world, which is why render_matrix() is the identity. A missing bone is
        // replaced by the object's own transform.
        pose[b] = (bone ? bone->local_to_world() : object().local_to_world()) * src.bind_poses[b];
    }
    bool weighted = src.bone_indices.size() == n && src.bone_weights.size() == n && !pose.empty();
    Mat4 fallback = object().local_to_world();
    auto& v = skinned_.vertices_mut();
    auto& nn = skinned_.normals_mut();
    v.resize(n);
    nn.resize(n);
    const auto& sn = src.normals();
    for (size_t i = 0; i < n; ++i) {
        Mat4 m(0.0f);
        if (weighted) {
            float total = 0;
            for (int k = 0; k < 4; ++k) {
                int bi = src.bone_indices[i][k];
                float w = src.bone_weights[i][k];
                if (w <= 0 || bi < 0 || size_t(bi) >= pose.size()) continue;
                m += pose[size_t(bi)] * w;
                total += w;
            }
            // Skipped bones leave the sum short, so it is scaled back to full weight: with 0.5 and
            // 0.25 accepted, total is 0.75 and the matrix is divided by it. A vertex with no
            // usable bone moves rigidly with the object.
            m = total > 0 ? m * (1.0f / total) : fallback;
        } else {
            m = fallback;
        }
        v[i] = Vec3(m * Vec4(src.vertices()[i], 1));
        nn[i] = i < sn.size() ? normalized(glm::mat3(m) * sn[i]) : Vec3(0, 1, 0);
    }
}

}  // namespace kel
