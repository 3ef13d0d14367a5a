#pragma once
// Private to the physics layer: a static triangle mesh that answers the many
// small queries made in one place (a car's children against the ground, its
// wheels' rays) from one walk of its tree. Each region is walked on the first
// query it holds; later queries inside it are answered from the leaves found
// then: the nodes its walk went through are walked again with the tests the
// tree's own walks make (box, or box and ray), so the same triangles come out
// in the same order and contacts and hits are exactly as before.
#include <btBulletCollisionCommon.h>

#include <cstddef>
#include <vector>

namespace kel::physics_detail {

class RegionMeshShape : public btBvhTriangleMeshShape {
public:
    // Marks the shape for a cheap check by type (user index of the shape).
    static constexpr int kTag = 0x4B52;

    RegionMeshShape(btStridingMeshInterface* mesh, bool build_tree);

    void processAllTriangles(btTriangleCallback* callback, const btVector3& lo, const btVector3& hi) const override;

    // Until the world takes the shape in, every query walks the tree as usual
    // (building the seam data asks one box per triangle, on a worker thread).
    void start_answering() { answering_ = true; }

    // Regions, in the mesh's own space, hold for as long as the mesh lives (its
    // triangles never move). Each step the world names the boxes it expects
    // queries in: a region already holding `need` is kept, else one is made
    // over `make` in the place of a region not named this step.
    void begin_marking();
    void mark(const btVector3& need_lo, const btVector3& need_hi, const btVector3& make_lo, const btVector3& make_hi);
    static constexpr size_t kRegions = 16;

    // Hands `callback` the triangles a ray from `from` to `to` (mesh space) may
    // meet, every one a walk along the ray would hand over and in its order.
    // False, and nothing handed over, when no region holds the ray.
    bool raycast_in_region(btTriangleCallback* callback, const btVector3& from, const btVector3& to) const;

    // Queries answered from a region or from the kept answers, and walks made to
    // gather a region (for tests).
    size_t answered() const { return answered_; }
    size_t recalled() const { return recalled_; }
    size_t gathered() const { return gathered_; }

private:
    // A node of the tree a region's walk went through: its quantised box, and
    // for a leaf its triangle as the tree's walk reads it.
    struct Node {
        unsigned short lo[3], hi[3];
        int index;      // in the tree
        int end;        // inner node: first index past its subtree; leaf: -1
        int triangle;   // leaf: triangle index (one part only)
        btVector3 v[3]; // leaf: corners
    };
    struct Region {
        unsigned short lo[3], hi[3];  // quantised
        bool used = false;            // holds a box
        bool ready = false;           // walked
        bool marked = false;          // named this step
        std::vector<Node> nodes;
    };
    // The triangles a box query hands over depend only on the box's quantised
    // corners: a body resting on the mesh asks the same one step after step.
    struct Kept {
        unsigned short lo[3], hi[3];
        bool used = false;
        std::vector<int> triangles;
        std::vector<btVector3> corners;  // three per triangle
    };
    static constexpr size_t kKept = 64;
    // The region holding a query's quantised box, walked if not yet.
    const Region* region_for(const unsigned short* qlo, const unsigned short* qhi) const;
    void quantise(const btVector3& lo, const btVector3& hi, unsigned short* qlo, unsigned short* qhi) const;
    bool recall(btTriangleCallback* callback, const btVector3& lo, const btVector3& hi) const;
    void corners(int triangle, btVector3* out) const;
    bool usable() const;
    void gather(Region& r) const;

    mutable std::vector<Region> regions_;
    bool answering_ = false;
    mutable int usable_ = 0;  // 0 not looked at yet, 1 usable, -1 not (several parts, other formats)
    mutable std::vector<Kept> kept_;
    mutable size_t answered_ = 0, recalled_ = 0, gathered_ = 0;
};

}  // namespace kel::physics_detail
