/*
 * Answers box and ray queries on a static triangle mesh from stored pieces of its quantised tree.
 * A round opens with begin_marking, then mark names boxes; the first query that fits a region
 * makes region_for run gather, which copies the nodes it meets. A box query tries a region, then
 * the per-box answers in recall, then Bullet's own walk, while a ray query has a region or returns
 * false. Const queries write the regions, kept answers and counters with no lock, so once
 * start_answering is called they must not overlap across threads.
 */
#include "engine/physics/region_mesh.h"

#include <BulletCollision/BroadphaseCollision/btQuantizedBvh.h>
#include <LinearMath/btAabbUtil2.h>

#include <algorithm>
#include <cstdint>

namespace kel::physics_detail {

namespace {

// Inclusive on every face: a query exactly as large as the region still counts as held.
bool holds(const unsigned short* lo, const unsigned short* hi, const unsigned short* a, const unsigned short* b) {
    return lo[0] <= a[0] && lo[1] <= a[1] && lo[2] <= a[2] && b[0] <= hi[0] && b[1] <= hi[1] && b[2] <= hi[2];
}

struct MeshArrays {
    const unsigned char *vertices = nullptr, *indices = nullptr;
    int nverts = 0, vstride = 0, istride = 0, faces = 0;
    PHY_ScalarType vtype = PHY_FLOAT, itype = PHY_INTEGER;
};

// Locks part 0 of the mesh and leaves it locked: the caller must call unLockReadOnlyVertexBase(0)
// when done with the pointers.
MeshArrays arrays(const btStridingMeshInterface& mesh) {
    MeshArrays a;
    mesh.getLockedReadOnlyVertexIndexBase(&a.vertices, a.nverts, a.vtype, a.vstride, &a.indices, a.istride, a.faces,
                                          a.itype, 0);
    return a;
}

}  // namespace

RegionMeshShape::RegionMeshShape(btStridingMeshInterface* mesh, bool build_tree)
    : btBvhTriangleMeshShape(mesh, true, build_tree) {
    setUserIndex(kTag);
}

// The last argument picks the rounding: minima go down to an even number, maxima up to an odd one,
// so the quantised box covers the real one. A scaled coordinate of 11.4 becomes 10 as a minimum
// and 13 as a maximum. Both are first clamped to the tree's bounds.
void RegionMeshShape::quantise(const btVector3& lo, const btVector3& hi, unsigned short* qlo, unsigned short* qhi) const {
    const btQuantizedBvh* tree = const_cast<RegionMeshShape*>(this)->getOptimizedBvh();
    tree->quantizeWithClamp(qlo, lo, 0);
    tree->quantizeWithClamp(qhi, hi, 1);
}

void RegionMeshShape::begin_marking() {
    for (Region& r : regions_) r.marked = false;
}

// The need box decides whether an existing region will do; the make box is what a new region
// covers. With make larger than need, a slowly moving user stays inside one region for several
// steps and its walk is reused.
void RegionMeshShape::mark(const btVector3& need_lo, const btVector3& need_hi, const btVector3& make_lo,
                           const btVector3& make_hi) {
    if (!answering_ || !usable()) return;
    unsigned short qlo[3], qhi[3];
    quantise(need_lo, need_hi, qlo, qhi);
    Region* free = nullptr;
    for (Region& r : regions_) {
        if (r.used && holds(r.lo, r.hi, qlo, qhi)) {
            r.marked = true;
            return;
        }
        // Remembers the first replaceable region but keeps looking, since a later one may already
        // hold the box. An unmarked region is reused before the list grows.
        if (!free && !r.marked) free = &r;
    }
    if (!free) {
        // All regions are named this round, so the request is dropped; queries there go through
        // recall or the plain walk.
        if (regions_.size() >= kRegions) return;
        free = &regions_.emplace_back();
    }
    quantise(make_lo, make_hi, free->lo, free->hi);
    free->used = true;
    // The walk waits for the first query, so a region nobody asks costs no walk.
    free->ready = false;
    free->marked = true;
    free->nodes.clear();
}

bool RegionMeshShape::usable() const {
    if (usable_ != 0) return usable_ > 0;
    // Set before the checks so that each early return leaves "not usable" behind. The verdict is
    // final, so the tree must be in place before the first call.
    usable_ = -1;
    auto* tree = const_cast<RegionMeshShape*>(this)->getOptimizedBvh();
    if (!tree || !tree->isQuantized() || tree->getQuantizedNodeArray().size() == 0) return false;
    const btStridingMeshInterface* mesh = getMeshInterface();
    if (mesh->getNumSubParts() != 1) return false;
    MeshArrays a = arrays(*mesh);
    mesh->unLockReadOnlyVertexBase(0);
    // corners() reads the arrays as float and int, so other formats must stop here.
    if (a.vtype != PHY_FLOAT || a.itype != PHY_INTEGER) return false;
    usable_ = 1;
    return true;
}

// The pointer stays valid until mark() grows or refills the list, so use it at once and don't keep
// it.
const RegionMeshShape::Region* RegionMeshShape::region_for(const unsigned short* qlo, const unsigned short* qhi) const {
    for (Region& r : regions_) {
        if (!r.used || !holds(r.lo, r.hi, qlo, qhi)) continue;
        if (!r.ready) gather(r);
        return &r;
    }
    return nullptr;
}

// The tree's box walk over the region, keeping every node it goes through.
void RegionMeshShape::gather(Region& r) const {
    auto* tree = const_cast<RegionMeshShape*>(this)->getOptimizedBvh();
    const QuantizedNodeArray& tree_nodes = tree->getQuantizedNodeArray();
    // An inner root's escape index spans the whole tree; a leaf root has none and counts as one
    // node.
    const int count = tree_nodes[0].isLeafNode() ? 1 : tree_nodes[0].getEscapeIndex();
    ++gathered_;
    r.ready = true;
    r.nodes.clear();
    for (int i = 0; i < count;) {
        const btQuantizedBvhNode& n = tree_nodes[i];
        const bool leaf = n.isLeafNode();
        if (!testQuantizedAabbAgainstQuantizedAabb(r.lo, r.hi, n.m_quantizedAabbMin, n.m_quantizedAabbMax)) {
            // A missed inner node takes its whole subtree with it; a leaf is one step.
            i += leaf ? 1 : n.getEscapeIndex();
            continue;
        }
        Node& out = r.nodes.emplace_back();
        for (int k = 0; k < 3; ++k) {
            out.lo[k] = n.m_quantizedAabbMin[k];
            out.hi[k] = n.m_quantizedAabbMax[k];
        }
        out.index = i;
        // An inner node at 5 with escape index 4 ends at 9, so its subtree is 5 to 8. These are
        // tree indices, not positions in r.nodes, where missed nodes leave gaps.
        out.end = leaf ? -1 : i + n.getEscapeIndex();
        out.triangle = leaf ? n.getTriangleIndex() : -1;
        if (leaf) corners(out.triangle, out.v);
        // Nodes lie parent first, so one step enters an inner node's first child or passes a leaf.
        ++i;
    }
}

void RegionMeshShape::corners(int triangle, btVector3* out) const {
    const btStridingMeshInterface* mesh = getMeshInterface();
    MeshArrays a = arrays(*mesh);
    const btVector3& scale = mesh->getScaling();
    const auto* tri = reinterpret_cast<const int*>(a.indices + static_cast<ptrdiff_t>(triangle) * a.istride);
    // Through the mesh's scale, last corner first, as the tree's walk reads them.
    for (int j = 2; j >= 0; --j) {
        const auto* p = reinterpret_cast<const float*>(a.vertices + static_cast<ptrdiff_t>(tri[j]) * a.vstride);
        out[j] = btVector3(p[0] * scale.getX(), p[1] * scale.getY(), p[2] * scale.getZ());
    }
    mesh->unLockReadOnlyVertexBase(0);
}

bool RegionMeshShape::recall(btTriangleCallback* callback, const btVector3& lo, const btVector3& hi) const {
    if (!usable()) return false;
    auto* tree = const_cast<RegionMeshShape*>(this)->getOptimizedBvh();
    unsigned short qlo[3], qhi[3];
    tree->quantizeWithClamp(qlo, lo, 0);
    tree->quantizeWithClamp(qhi, hi, 1);
    uint64_t h = 1469598103934665603ull;
    for (int k = 0; k < 3; ++k) h = ((h ^ qlo[k]) * 1099511628211ull ^ qhi[k]) * 1099511628211ull;
    if (kept_.empty()) kept_.resize(kKept);
    // Each box has just one slot, so two boxes with the same slot replace each other. The
    // comparison below looks at all six numbers, so a shared hash can't return the wrong
    // triangles.
    Kept& e = kept_[(h ^ (h >> 31)) % kKept];
    const bool same = e.used && std::equal(qlo, qlo + 3, e.lo) && std::equal(qhi, qhi + 3, e.hi);
    if (!same) {
        struct Found : btNodeOverlapCallback {
            std::vector<int>* out;
            bool other_part = false;
            void processNode(int part, int triangle) override {
                if (part != 0) other_part = true;
                out->push_back(triangle);
            }
        } found;
        // Cleared until the refill is complete, so the early return below can't leave a
        // half-filled slot marked as used. An empty result is kept too.
        e.used = false;
        e.triangles.clear();
        found.out = &e.triangles;
        tree->reportAabbOverlappingNodex(&found, lo, hi);
        if (found.other_part) return false;
        e.corners.resize(e.triangles.size() * 3);
        for (size_t i = 0; i < e.triangles.size(); ++i) corners(e.triangles[i], &e.corners[i * 3]);
        std::copy(qlo, qlo + 3, e.lo);
        std::copy(qhi, qhi + 3, e.hi);
        e.used = true;
    } else {
        ++recalled_;
    }
    for (size_t i = 0; i < e.triangles.size(); ++i) {
        // A copy, because the callback takes a pointer it could write through and the kept corners
        // must survive for the next query.
        btVector3 tri[3] = {e.corners[i * 3], e.corners[i * 3 + 1], e.corners[i * 3 + 2]};
        callback->processTriangle(tri, 0, e.triangles[i]);
    }
    return true;
}

void RegionMeshShape::processAllTriangles(btTriangleCallback* callback, const btVector3& lo, const btVector3& hi) const {
    if (!answering_ || !usable()) {
        btBvhTriangleMeshShape::processAllTriangles(callback, lo, hi);
        return;
    }
    unsigned short qlo[3], qhi[3];
    quantise(lo, hi, qlo, qhi);
    const Region* r = region_for(qlo, qhi);
    if (!r) {
        if (!recall(callback, lo, hi)) btBvhTriangleMeshShape::processAllTriangles(callback, lo, hi);
        return;
    }
    ++answered_;
    // Every node the query's own walk would take was taken by the region's, in
    // order; a leaf's box lies in its parents', so the leaves' test is enough.
    for (const Node& n : r->nodes) {
        // Inner nodes have end >= 0 and carry no triangle.
        if (n.end >= 0 || !testQuantizedAabbAgainstQuantizedAabb(qlo, qhi, n.lo, n.hi)) continue;
        btVector3 tri[3] = {n.v[0], n.v[1], n.v[2]};
        callback->processTriangle(tri, 0, n.triangle);
    }
}

// On false the caller has to make the ray walk itself.
bool RegionMeshShape::raycast_in_region(btTriangleCallback* callback, const btVector3& from, const btVector3& to) const {
    if (!answering_ || regions_.empty() || !usable()) return false;
    btVector3 lo = from, hi = from;
    lo.setMin(to);
    hi.setMax(to);
    unsigned short qlo[3], qhi[3];
    quantise(lo, hi, qlo, qhi);
    const Region* r = region_for(qlo, qhi);
    if (!r) return false;
    const btQuantizedBvh* tree = const_cast<RegionMeshShape*>(this)->getOptimizedBvh();
    // The tree's walk along a ray: each node's box against the ray's box, then the
    // ray against the node's box widened back from its quantised form; a node
    // missed takes its subtree with it.
    btVector3 dir = to - from;
    dir.safeNormalize();
    // The ray's length, taken before dir turns into reciprocals. From the origin to (3, 4, 0), dir
    // is (0.6, 0.8, 0) and the length 5; dir then becomes about (1.67, 1.25, BT_LARGE_FLOAT), the
    // large value standing in for a division by zero.
    const btScalar lambda_max = dir.dot(to - from);
    for (int k = 0; k < 3; ++k) dir[k] = dir[k] == btScalar(0) ? btScalar(BT_LARGE_FLOAT) : btScalar(1) / dir[k];
    const unsigned sign[3] = {dir[0] < 0, dir[1] < 0, dir[2] < 0};
    ++answered_;
    int skip_to = -1;
    for (const Node& n : r->nodes) {
        // Compares tree indices: after a miss on node 5 with end 9, stored nodes 6 to 8 are passed
        // over and 9 is tested again.
        if (n.index < skip_to) continue;
        bool meets = false;
        if (testQuantizedAabbAgainstQuantizedAabb(qlo, qhi, n.lo, n.hi)) {
            btVector3 bounds[2] = {tree->unQuantize(n.lo), tree->unQuantize(n.hi)};
            btScalar t = 1;
            meets = btRayAabb2(from, dir, sign, bounds, t, 0, lambda_max);
        }
        if (!meets) {
            if (n.end >= 0) skip_to = n.end;
            continue;
        }
        if (n.end >= 0) continue;
        btVector3 tri[3] = {n.v[0], n.v[1], n.v[2]};
        callback->processTriangle(tri, 0, n.triangle);
    }
    return true;
}

}  // namespace kel::physics_detail
