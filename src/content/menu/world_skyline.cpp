// The harbour seen from the sea: the city's waterfront blocks across the water
// ahead of the raft, their quay walls, and a row of quay lamps that burn by night.
#include <algorithm>
#include <cmath>
#include <map>

#include "content/city/city_look.h"
#include "content/city/logical.h"
#include "content/city/mesh_batch.h"
#include "content/city/query.h"
#include "content/menu/world_parts.h"
#include "engine/core/log.h"
#include "engine/render/renderer.h"

namespace kel::content::menu_world {

namespace {

using namespace city;

// The city's waterfront (z = 400 there) lies this far ahead of the raft, the city
// turned to face it; the quays stand this high over the sea.
constexpr float kWaterfrontZ = 400, kFront = 300, kQuay = 2.2f;
// Blocks reaching this close to the waterfront make the skyline.
constexpr float kDeepest = -50;
// The harbour basin cut into the waterfront.
constexpr float kBasinX = 120, kBasinBackZ = 220;

// Turns the city half round the vertical axis, then shifts it. Negating both x and z is a
// rotation, not a mirror image, so street fronts keep their left and right. City (0, 400) at
// height 0 lands at (0, 2.2, 300), and the basin corner (120, 220) at (−120, 2.2, 480). Heights
// are given from quay level, so y = −2.2 is the sea surface.
Vec3 at(Vec2 city_xz, float y) { return {-city_xz.x, y + kQuay, kWaterfrontZ - city_xz.y + kFront}; }
// The same half turn without the shift, for normals; unit length is kept.
Vec3 dir(Vec2 city_dir) { return {-city_dir.x, 0, -city_dir.y}; }

// Collects geometry by material index, so each material ends up as one mesh and one object however
// many buildings use it. Indexing a new material creates its empty entry.
struct Batches {
    std::map<int, MeshData> by_material;
    MeshData& operator[](int m) { return by_material[m]; }
};

void building(Batches& b, const Building& bd, float ground, uint32_t seed) {
    const Poly& fp = bd.footprint;
    if (fp.size() < 3) return;
    int mat = m_facade_first + facade_style(bd.style);
    float top = ground + bd.height;
    // Footprints may wind either way, and the sign of the area decides which side of an edge is
    // outside. On a counter-clockwise square the edge (0, 0) to (10, 0) faces (0, −1) in the city,
    // which dir turns into (0, 0, 1).
    bool ccw = polygon_area(fp) > 0;
    FacadeUv uv(seed);
    for (size_t i = 0; i < fp.size(); ++i) {
        Vec2 a = fp[i], c = fp[(i + 1) % fp.size()];
        Vec2 e = c - a;
        float len = glm::length(e);
        if (len < 0.01f) continue;
        Vec3 out = dir(ccw ? Vec2(e.y, -e.x) / len : Vec2(-e.y, e.x) / len);
        FacadeUv::Wall w = uv.next_wall(len, bd.height);
        b[mat].quad(at(a, ground), at(c, ground), at(c, top), at(a, top), out, {w.u0, w.v0}, {w.u1, w.v0}, {w.u1, w.v1},
                    {w.u0, w.v1});
        // A 0.7 m concrete parapet continues each wall upwards. The roof is laid at the same
        // raised height, so it closes the parapet and no inner faces are needed.
        float pt = top + 0.7f;
        b[m_concrete].quad(at(a, top), at(c, top), at(c, pt), at(a, pt), out, {0, 0}, {len / 4, 0}, {len / 4, 0.2f},
                           {0, 0.2f});
    }
    for (const auto& t : triangulate(fp)) {
        Vec3 p[3];
        for (int k = 0; k < 3; ++k) p[k] = at(fp[size_t(t[size_t(k)])], top + 0.7f);
        // Texture coordinates come from the scene position, one repeat every 6 m, so the pattern
        // runs on across the roof's triangles.
        b[m_roof].tri(p[0], p[1], p[2], axis::up, {p[0].x / 6, p[0].z / 6}, {p[1].x / 6, p[1].z / 6},
                      {p[2].x / 6, p[2].z / 6});
    }
}

// Flat land behind the quays and the stone walls that drop from them into the sea.
void waterfront(Batches& b, float west, float east, float back) {
    auto land = [&](Vec2 lo, Vec2 hi) {
        b[m_quay].quad(at(lo, 0), at({hi.x, lo.y}, 0), at(hi, 0), at({lo.x, hi.y}, 0), axis::up, {0, 0}, {1, 0}, {1, 1},
                       {0, 1});
    };
    // Three rectangles leave the basin open: the land to its west, the land to its east and the
    // strip behind it, which stops at z = 220.
    land({west, back}, {-kBasinX, kWaterfrontZ});
    land({kBasinX, back}, {east, kWaterfrontZ});
    land({-kBasinX, back}, {kBasinX, kBasinBackZ});
    auto wall = [&](Vec2 a, Vec2 c, Vec2 toward_water) {
        float len = glm::length(c - a) / 6;
        // The foot goes to −kQuay − 1, which at() turns into y = −1, a metre under the sea, so no
        // gap shows at the waterline.
        b[m_quay_wall].quad(at(a, -kQuay - 1), at(c, -kQuay - 1), at(c, 0), at(a, 0), dir(toward_water), {0, 0},
                            {len, 0}, {len, 0.55f}, {0, 0.55f});
    };
    wall({west, kWaterfrontZ}, {-kBasinX, kWaterfrontZ}, {0, 1});
    wall({kBasinX, kWaterfrontZ}, {east, kWaterfrontZ}, {0, 1});
    wall({-kBasinX, kBasinBackZ}, {-kBasinX, kWaterfrontZ}, {1, 0});
    wall({kBasinX, kBasinBackZ}, {kBasinX, kWaterfrontZ}, {-1, 0});
    wall({-kBasinX, kBasinBackZ}, {kBasinX, kBasinBackZ}, {0, 1});
}

// Lamp feet along the quay edges, a little back from the water.
std::vector<Vec2> lamp_feet(float west, float east) {
    std::vector<Vec2> feet;
    constexpr float kStep = 22, kBack = 2;
    for (float x = west + 10; x < -kBasinX - 4; x += kStep) feet.push_back({x, kWaterfrontZ - kBack});
    for (float x = kBasinX + 10; x < east - 4; x += kStep) feet.push_back({x, kWaterfrontZ - kBack});
    // Each step places a facing pair on the basin's two sides: z = 232, 254 and so on up to 386,
    // eight pairs in all. kBack moves the lamps away from the basin, onto the land.
    for (float z = kBasinBackZ + 12; z < kWaterfrontZ - 4; z += kStep) {
        feet.push_back({-kBasinX - kBack, z});
        feet.push_back({kBasinX + kBack, z});
    }
    for (float x = -kBasinX + 12; x < kBasinX - 4; x += kStep) feet.push_back({x, kBasinBackZ - kBack});
    return feet;
}

void add_renderer(Scene& s, Object& parent, const std::string& name, const MeshData& md, std::shared_ptr<Material> m) {
    // An empty batch creates no object.
    if (md.idx.empty()) return;
    Object& o = s.create(name, &parent);
    o.add<MeshFilter>(md.to_mesh(name));
    auto& r = o.add<MeshRenderer>();
    r.set_shared_material(std::move(m));
    r.cast_shadows = false;
    r.receive_shadows = false;
}

void lamps(Scene& s, Object& parent, const CityLook& look, const std::vector<Vec2>& feet, bool night) {
    MeshData posts, heads, glows, streaks;
    static auto pole = Mesh::box(Vec3(0.25f, 7, 0.25f));
    static auto head = Mesh::box(Vec3(0.9f, 0.35f, 0.9f));
    for (Vec2 f : feet) {
        Vec3 foot = at(f, 0);
        // Each lamp is a translated copy of one template box, merged into a shared mesh. The 7 m
        // pole is centred on its origin and so is raised by 3.5 to stand on the quay.
        posts.append(*pole, glm::translate(Mat4(1.0f), foot + Vec3(0, 3.5f, 0)));
        heads.append(*head, glm::translate(Mat4(1.0f), foot + Vec3(0, 7.1f, 0)));
        if (!night) continue;
        // A glow round the lamp facing the raft, and its reflection running over the water towards it.
        Vec3 toward = normalized(Vec3(-foot.x, 0, -foot.z));
        // Horizontal and at right angles to the line towards the raft. Every foot lands at z = 302
        // or beyond, so that line never has zero length.
        Vec3 side = glm::cross(axis::up, toward);
        Vec3 c = foot + Vec3(0, 7.1f, 0) + toward * 0.6f;
        float g = 2.6f;
        glows.quad(c - side * g - Vec3(0, g, 0), c + side * g - Vec3(0, g, 0), c + side * g + Vec3(0, g, 0),
                   c - side * g + Vec3(0, g, 0), toward, {0, 0}, {1, 0}, {1, 1}, {0, 1});
        // Lies 3 cm above the sea so the two surfaces don't fight over depth, and runs 70 m
        // towards the raft.
        Vec3 w0 = Vec3(foot.x, 0.03f, foot.z) + toward * 2.0f, w1 = w0 + toward * 70.0f;
        float w = 1.3f;
        // Only half of the glow texture is used: its middle row at the lamp end and its edge row
        // at the far end.
        streaks.quad(w0 - side * w, w0 + side * w, w1 + side * w, w1 - side * w, axis::up, {0, 0.5f}, {1, 0.5f},
                     {1, 0.0f}, {0, 0.0f});
    }
    add_renderer(s, parent, "farolas", posts, look.post);
    add_renderer(s, parent, "farolas_cabezas", heads, look.lamp_head);
    if (!night) return;
    add_renderer(s, parent, "farolas_brillo", glows, look.lamp_glow);
    // A separate instance, so the streaks' tint doesn't change the material the glows are drawn
    // with.
    auto streak = look.lamp_glow->instance();
    streak->name = "reflejo_farolas";
    streak->set_color("_TintColor", Color(0.5f, 0.36f, 0.17f, 0.45f));
    add_renderer(s, parent, "farolas_reflejo", streaks, streak);
}

}  // namespace

// Gathers all buildings and quays into batches first, then makes one object per material, and adds
// the lamps last. If the layout can't be read it returns before creating anything, leaving the
// parent without a "skyline" child.
void build_skyline(Scene& s, Object& parent, bool night) {
    const Layout* layout = nullptr;
    try {
        layout = &city_layout();
    } catch (const LayoutError& e) {
        log::error(std::string("menu world: the city layout cannot be read, no skyline: ") + e.what());
        return;
    }
    Object& root = s.create("skyline", &parent);
    CityLook look = make_city_look(night);
    Batches b;
    uint32_t seed = 17;
    float west = layout->bounds_min.x + 60, east = layout->bounds_max.x - 60;
    for (const Block& bl : layout->blocks) {
        float deepest = -1e9f;
        // Ends up as the largest z in the footprint, the block's point nearest the waterfront. A
        // block reaching z = −50 is kept with all its buildings, while one that ends at −60 is
        // dropped whole.
        for (Vec2 p : bl.footprint) deepest = std::max(deepest, p.y);
        for (const Building& bd : bl.buildings) {
            // Advances for skipped buildings as well, so a facade's seed depends only on the
            // building's place in the layout and stays the same when kDeepest changes. The
            // unsigned overflow wraps by definition.
            seed = seed * 1103515245u + 12345u;
            if (deepest >= kDeepest) building(b, bd, bl.ground, seed);
        }
    }
    // The land reaches back to city z = −170, which is 870 m ahead of the raft.
    waterfront(b, west, east, kDeepest - 120);
    for (auto& [mat, md] : b.by_material) {
        auto& m = look.city[size_t(mat)];
        add_renderer(s, root, m->name, md, m);
    }
    lamps(s, root, look, lamp_feet(west, east), night);
}

}  // namespace kel::content::menu_world
