/*
 * Makes triangle mesh shapes, either by building the tree and seam data or by reading both back
 * from a cache file. The arrays in the holder are hashed into a key that names the file, seeds its
 * checksum and is stored in its header. A file that fails a check is treated as absent: the shape
 * is built and the file written again. Failures while writing are ignored, because the holder is
 * complete by then. The holder's arrays must be filled before either make function runs, and the
 * cache directory is the only state shared between threads.
 */
#include "engine/physics/mesh_shape.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <BulletCollision/CollisionShapes/btOptimizedBvh.h>

#include "engine/physics/region_mesh.h"

namespace kel::physics_detail {

namespace {

// Bump when the file layout changes.
constexpr uint32_t kFormat = 1;
constexpr char kMagic[8] = {'K', 'E', 'L', 'M', 'E', 'S', 'H', '\n'};

// Guards g_dir, which shapes being made on worker threads read while another thread may set it.
std::mutex g_dir_mutex;
std::filesystem::path g_dir;

// Folds one word into the running hash. The old state takes part in each round, so the order of
// the words matters.
uint64_t mix(uint64_t h, uint64_t w) {
    h ^= w + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 33);
}

// Takes 8 bytes at a time through memcpy, as the data need not be aligned. For 20 bytes that is
// two words, a zero-padded tail of 4 bytes and then the length, which tells a short input from one
// with extra zeros.
uint64_t hash_bytes(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = mix(h, w);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p + i, n - i);
    return mix(mix(h, tail), n);
}

// Everything the built shape depends on: the arrays, the library, the scalar size.
uint64_t mesh_key(const std::vector<btScalar>& vertices, const std::vector<int>& indices) {
    // The shift leaves the low byte for the scalar size. With the format mixed in as well, a
    // change of format or library version leads to another file name.
    uint64_t h = mix(kFormat, uint64_t(btGetVersion()) << 8 | sizeof(btScalar));
    h = hash_bytes(h, vertices.data(), vertices.size() * sizeof(btScalar));
    return hash_bytes(h, indices.data(), indices.size() * sizeof(int));
}

// Written as raw memory at the front of the file. The seam entries, the tree and a 64-bit checksum
// follow, and the counts here give their positions.
struct Header {
    char magic[8];
    uint32_t format;
    uint32_t scalar_size;
    uint64_t key;
    uint64_t vertex_floats;
    uint64_t index_count;
    uint64_t entries;  // seam records
    uint64_t bvh_bytes;
    btScalar params[6];
};

struct Entry {
    int32_t key;
    int32_t flags;
    btScalar angles[3];
};

// Memory from btAlignedAlloc must go back through btAlignedFree, not delete or free.
struct AlignedFree {
    void operator()(void* p) const { btAlignedFree(p); }
};

// The order has to match the pointer list in load, or the thresholds would come back in each
// other's places.
void fill_params(btScalar (&out)[6], const btTriangleInfoMap& m) {
    btScalar p[6] = {m.m_convexEpsilon,         m.m_planarEpsilon,         m.m_equalVertexThreshold,
                     m.m_edgeDistanceThreshold, m.m_maxEdgeAngleThreshold, m.m_zeroAreaThreshold};
    std::memcpy(out, p, sizeof p);
}

// Describes the holder's arrays without copying them, so they must neither move nor change size
// while the shape is in use. Twelve indices make 4 triangles.
std::unique_ptr<btTriangleIndexVertexArray> mesh_interface(ShapeHolder& h) {
    btIndexedMesh m;
    m.m_numTriangles = static_cast<int>(h.indices.size() / 3);
    m.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(h.indices.data());
    m.m_triangleIndexStride = 3 * sizeof(int);
    m.m_numVertices = static_cast<int>(h.vertices.size() / 3);
    m.m_vertexBase = reinterpret_cast<const unsigned char*>(h.vertices.data());
    m.m_vertexStride = 3 * sizeof(btScalar);
    m.m_indexType = PHY_INTEGER;
    m.m_vertexType = PHY_FLOAT;
    auto mesh = std::make_unique<btTriangleIndexVertexArray>();
    mesh->addIndexedMesh(m, PHY_INTEGER);
    return mesh;
}

void build(ShapeHolder& h) {
    h.mesh = mesh_interface(h);
    auto* bvh = new RegionMeshShape(h.mesh.get(), true);
    h.shape.reset(bvh);
    h.edges = std::make_unique<btTriangleInfoMap>();
    // Needs the finished shape, as it searches it for neighbouring triangles. The shape then
    // points to the map that h.edges owns.
    btGenerateInternalEdgeInfo(bvh, h.edges.get());
}

// The whole file, checked end to end; false leaves `h` untouched.
bool load(const std::filesystem::path& file, uint64_t key, ShapeHolder& h) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // Room for the header and the checksum is the least a file can have; a failed tellg gives -1
    // and ends here too.
    if (size < std::streamoff(sizeof(Header) + sizeof(uint64_t))) return false;
    in.seekg(0);
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return false;
    const size_t body = bytes.size() - sizeof(uint64_t);
    uint64_t sum;
    std::memcpy(&sum, bytes.data() + body, sizeof sum);
    // The key seeds the sum, so an intact file stored under another mesh's name fails as well.
    if (hash_bytes(key, bytes.data(), body) != sum) return false;  // damaged or cut short
    Header hd;
    std::memcpy(&hd, bytes.data(), sizeof hd);
    if (std::memcmp(hd.magic, kMagic, sizeof kMagic) != 0 || hd.format != kFormat || hd.scalar_size != sizeof(btScalar) ||
        hd.key != key || hd.vertex_floats != h.vertices.size() || hd.index_count != h.indices.size())
        return false;
    // Limits both counts before they are used, so the multiplication and sum below cannot
    // overflow.
    if (hd.entries > body / sizeof(Entry) || hd.bvh_bytes > body) return false;
    const size_t entries_at = sizeof(Header), bvh_at = entries_at + hd.entries * sizeof(Entry);
    // The three parts must fill the body exactly, with nothing missing and nothing left over.
    if (bvh_at + hd.bvh_bytes != body) return false;

    auto edges = std::make_unique<btTriangleInfoMap>();
    btScalar* p[6] = {&edges->m_convexEpsilon,         &edges->m_planarEpsilon,         &edges->m_equalVertexThreshold,
                      &edges->m_edgeDistanceThreshold, &edges->m_maxEdgeAngleThreshold, &edges->m_zeroAreaThreshold};
    for (int i = 0; i < 6; ++i) *p[i] = hd.params[i];
    for (size_t i = 0; i < hd.entries; ++i) {
        Entry e;
        std::memcpy(&e, bytes.data() + entries_at + i * sizeof(Entry), sizeof e);
        btTriangleInfo info;
        info.m_flags = e.flags;
        info.m_edgeV0V1Angle = e.angles[0];
        info.m_edgeV1V2Angle = e.angles[1];
        info.m_edgeV2V0Angle = e.angles[2];
        edges->insert(btHashInt(e.key), info);  // in the order built: the same table
    }
    // The tree is unpacked inside this buffer and goes on living there, so the buffer needs the
    // tree's alignment and must last as long as the shape.
    std::unique_ptr<void, AlignedFree> memory(btAlignedAlloc(hd.bvh_bytes, 16));
    if (!memory) return false;
    std::memcpy(memory.get(), bytes.data() + bvh_at, hd.bvh_bytes);
    btOptimizedBvh* tree = btOptimizedBvh::deSerializeInPlace(memory.get(), unsigned(hd.bvh_bytes), false);
    if (!tree) return false;

    // No check can fail from here on, so this is the first point where the holder may be changed.
    h.mesh = mesh_interface(h);
    auto* shape = new RegionMeshShape(h.mesh.get(), false);
    shape->setOptimizedBvh(tree);
    shape->setTriangleInfoMap(edges.get());
    h.shape.reset(shape);
    h.edges = std::move(edges);
    // What the buffer holds is the base tree (the library's reading makes one), so it goes as one.
    btQuantizedBvh* base = tree;
    h.tree_memory = std::shared_ptr<void>(memory.release(), [base](void* m) {
        base->~btQuantizedBvh();
        btAlignedFree(m);
    });
    return true;
}

// Written whole under a name of its own, then renamed: a reader never sees half a file.
void store(const std::filesystem::path& file, uint64_t key, ShapeHolder& h) {
    auto* shape = static_cast<btBvhTriangleMeshShape*>(h.shape.get());
    const btOptimizedBvh* tree = shape->getOptimizedBvh();
    // A shape without a tree or seam data is not worth a file, as load expects both.
    if (!tree || !h.edges) return;
    const btTriangleInfoMap& edges = *h.edges;
    Header hd{};
    std::memcpy(hd.magic, kMagic, sizeof kMagic);
    hd.format = kFormat;
    hd.scalar_size = sizeof(btScalar);
    hd.key = key;
    hd.vertex_floats = h.vertices.size();
    hd.index_count = h.indices.size();
    hd.entries = uint64_t(edges.size());
    hd.bvh_bytes = tree->calculateSerializeBufferSize();
    fill_params(hd.params, edges);
    // The tree is serialised into an aligned buffer and copied afterwards. With 4-byte scalars the
    // header takes 80 bytes and an entry 20, so a single entry would put the tree at offset 100,
    // which is not a multiple of 16.
    std::unique_ptr<void, AlignedFree> memory(btAlignedAlloc(hd.bvh_bytes, 16));
    if (!memory || !tree->serializeInPlace(memory.get(), unsigned(hd.bvh_bytes), false)) return;

    std::vector<unsigned char> bytes(sizeof hd + hd.entries * sizeof(Entry) + hd.bvh_bytes + sizeof(uint64_t));
    std::memcpy(bytes.data(), &hd, sizeof hd);
    for (int i = 0; i < edges.size(); ++i) {
        const btTriangleInfo& info = *edges.getAtIndex(i);
        Entry e{edges.getKeyAtIndex(i).getUid1(), info.m_flags,
                {info.m_edgeV0V1Angle, info.m_edgeV1V2Angle, info.m_edgeV2V0Angle}};
        std::memcpy(bytes.data() + sizeof hd + size_t(i) * sizeof(Entry), &e, sizeof e);
    }
    const size_t bvh_at = sizeof hd + hd.entries * sizeof(Entry);
    std::memcpy(bytes.data() + bvh_at, memory.get(), hd.bvh_bytes);
    const size_t body = bvh_at + hd.bvh_bytes;
    // Covers everything before the sum itself, header included, just as load computes it.
    uint64_t sum = hash_bytes(key, bytes.data(), body);
    std::memcpy(bytes.data() + body, &sum, sizeof sum);

    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::path tmp = file;
    // Process and thread are part of the name, so two writers of the same mesh do not write into
    // one temporary file.
    tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) +
           ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Flushing brings out late errors such as a full disk before the file can take its final
        // name.
        if (!out.flush()) {
            out.close();
            std::filesystem::remove(tmp, ec);
            return;
        }
    }
    std::filesystem::rename(tmp, file, ec);
    // After a failed rename the temporary file would stay behind, so it is removed.
    if (ec) std::filesystem::remove(tmp, ec);
}

}  // namespace

void set_mesh_cache_dir(std::filesystem::path dir) {
    std::lock_guard<std::mutex> lock(g_dir_mutex);
    g_dir = std::move(dir);
}

// Returns a copy, so the caller can use the path after the lock is released.
std::filesystem::path mesh_cache_dir() {
    std::lock_guard<std::mutex> lock(g_dir_mutex);
    return g_dir;
}

namespace {
std::filesystem::path file_for(const std::filesystem::path& dir, uint64_t key) {
    char name[40];
    // The key is padded to 16 hex digits, so 255 gives mesh-00000000000000ff.bin; the 25
    // characters fit the buffer.
    std::snprintf(name, sizeof name, "mesh-%016llx.bin", static_cast<unsigned long long>(key));
    return dir / name;
}
}  // namespace

// With no directory set the result is the bare file name.
std::filesystem::path mesh_cache_file(const std::vector<btScalar>& vertices, const std::vector<int>& indices) {
    return file_for(mesh_cache_dir(), mesh_key(vertices, indices));
}

void make_trigger_mesh_shape(ShapeHolder& h) {
    h.mesh = mesh_interface(h);
    h.shape = std::make_unique<btBvhTriangleMeshShape>(h.mesh.get(), true, true);
    // Drops seam data left from an earlier shape, after that shape has been replaced.
    h.edges.reset();
}

void make_mesh_shape(ShapeHolder& h) {
    // Read once, so loading and storing use the same directory even if it is changed meanwhile.
    std::filesystem::path dir = mesh_cache_dir();
    if (dir.empty()) {
        build(h);
        return;
    }
    uint64_t key = mesh_key(h.vertices, h.indices);
    std::filesystem::path file = file_for(dir, key);
    if (load(file, key, h)) return;
    build(h);
    store(file, key, h);
}

}  // namespace kel::physics_detail
