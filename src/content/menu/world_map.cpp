// The level choice's track map: a top-down orthographic camera over a flat
// chart of the city (sea, land, blocks, streets), its frame, the route line and
// the checkpoint marker template. Everything sits on the map's own layer.
#include <cmath>

#include "content/city/logical.h"
#include "content/city/mesh_batch.h"
#include "content/menu/menu_world.h"
#include "content/menu/world_map.h"
#include "content/menu/world_parts.h"
#include "content/templates/mesh_kit.h"
#include "engine/core/log.h"
#include "engine/render/camera.h"
#include "engine/render/effects.h"
#include "engine/render/renderer.h"

namespace kel::content::menu_world {

namespace {

using namespace city;

// Draws the city as one vertex-coloured mesh of flat layers and looks down on it with an
// orthographic camera. build_track_map lays city x and z straight onto world x and z through
// chart_mesh, then creates the camera, the frame as the camera's child, and the route line. While
// the scene runs, MapFrame refits its bars when the viewport's aspect changes and MapMarker
// rescales itself from the camera's orthographic size. The shared layer ties the pieces together,
// since the camera's mask admits nothing else.
constexpr float kChartY = -40;  // under the tunnel, the lowest road
constexpr float kCameraY = 300;
const Color kChartSea(0.03f, 0.07f, 0.16f, 1), kChartLand(0.1f, 0.13f, 0.19f, 1), kChartBlock(0.13f, 0.16f, 0.22f, 1),
    kChartBuilding(0.17f, 0.2f, 0.27f, 1), kChartDeck(0.19f, 0.22f, 0.29f, 1), kChartStreet(0.3f, 0.34f, 0.43f, 1),
    kChartTunnel(0.21f, 0.25f, 0.33f, 1);

void polygon(MeshData& md, const Poly& p, float y, Color c) {
    for (const auto& t : triangulate(p))
        md.tri(Vec3(p[size_t(t[0])].x, y, p[size_t(t[0])].y), Vec3(p[size_t(t[1])].x, y, p[size_t(t[1])].y),
               Vec3(p[size_t(t[2])].x, y, p[size_t(t[2])].y), axis::up, {}, {}, {}, c);
}

void rect(MeshData& md, Vec2 lo, Vec2 hi, float y, Color c) {
    md.quad({lo.x, y, lo.y}, {hi.x, y, lo.y}, {hi.x, y, hi.y}, {lo.x, y, hi.y}, axis::up, {}, {}, {}, {}, c);
}

// Streets as bands of their full width, pavements included; round joints hide the corners.
void street(MeshData& md, const Street& st, float y) {
    Color c = st.kind == StreetKind::tunnel ? kChartTunnel : kChartStreet;
    float hw = st.width * 0.5f + st.pavement;
    for (size_t i = 0; i + 1 < st.points.size(); ++i) {
        Vec2 a = st.points[i], b = st.points[i + 1];
        Vec2 d = b - a;
        float len = glm::length(d);
        // Repeated points give no direction, and dividing by a zero length would put NaN into the
        // corners.
        if (len < 0.01f) continue;
        // The segment's normal scaled to the half width: from (0, 0) to (10, 0) with hw = 6 it is
        // (0, 6), so the band runs from −6 to 6 across the street.
        Vec2 n = Vec2(-d.y, d.x) / len * hw;
        md.quad({a.x - n.x, y, a.y - n.y}, {a.x + n.x, y, a.y + n.y}, {b.x + n.x, y, b.y + n.y}, {b.x - n.x, y, b.y - n.y},
                axis::up, {}, {}, {}, {}, c);
    }
    // The first and last points get their octagon too, which rounds off the street's ends.
    for (Vec2 p : st.points) {
        Poly disc;
        for (int k = 0; k < 8; ++k)
            disc.push_back(p + Vec2(std::cos(float(k) * kPi / 4), std::sin(float(k) * kPi / 4)) * hw);
        polygon(md, disc, y, c);
    }
}

// Later layers must lie higher, because seen from above the higher surface hides the lower: sea
// −40, land −39.5, basin water −39, blocks, quays and piers −38.5, buildings −38, tunnels −37.5,
// streets −37. The half-metre steps also keep overlapping shapes from being coplanar, which would
// make them flicker.
std::shared_ptr<Mesh> chart_mesh(const Layout& l) {
    MeshData md;
    Vec2 lo = l.bounds_min, hi = l.bounds_max;
    rect(md, lo - Vec2(2500), hi + Vec2(2500), kChartY, kChartSea);
    rect(md, lo, hi, kChartY + 0.5f, kChartLand);
    polygon(md, l.water.polygon, kChartY + 1, kChartSea);
    for (const Block& b : l.blocks) {
        polygon(md, b.footprint, kChartY + 1.5f, kChartBlock);
        for (const Building& bd : b.buildings) polygon(md, bd.footprint, kChartY + 2, kChartBuilding);
    }
    for (const Quay& q : l.quays) polygon(md, q.polygon, kChartY + 1.5f, kChartDeck);
    for (const Pier& p : l.piers) polygon(md, p.polygon, kChartY + 1.5f, kChartDeck);
    // Tunnels stay half a metre under the other streets, so a street crossing above one is drawn
    // unbroken.
    for (const Street& st : l.streets) street(md, st, kChartY + (st.kind == StreetKind::tunnel ? 2.5f : 3));
    return md.to_mesh("mar_mapa");
}

// The layer is set on the object itself because the map camera culls by it; a piece left on
// another layer would not appear on the map.
void flat_renderer(Object& o, std::shared_ptr<Mesh> mesh, std::shared_ptr<Material> mat) {
    o.layer = kTrackMapLayer;
    o.add<MeshFilter>(std::move(mesh));
    auto& r = o.add<MeshRenderer>();
    r.set_shared_material(std::move(mat));
    r.cast_shadows = false;
    r.receive_shadows = false;
}

const std::shared_ptr<Material>& flat_material() {
    // Built on the first call and shared afterwards. The shader has to be registered before a
    // material can be created from its name.
    static auto m = [] {
        register_world_shaders();
        return Material::create(kFlatShader, "mapa_plano");
    }();
    return m;
}

}  // namespace

void MapFrame::late_update() {
    Object* cam = object().parent();
    Camera* c = cam ? cam->get<Camera>() : nullptr;
    if (!c) return;
    float a = c->aspect();
    // Returning before aspect_ is stored lets the fit be tried again while bars are still missing.
    // The starting value of −1 matches no real aspect, so the first complete call does the layout.
    if (a == aspect_ || bars_.size() < 8) return;
    aspect_ = a;
    // Half the frame at scale 1, in metres: it frames an orthographic size of 200.
    const float H = 200, W = 200 * a, band = 9, line = 1.6f, over = 40;
    // The bars use a 1 × 1 quad centred on its origin, so the midpoint becomes the position and
    // the extent becomes the scale.
    auto put = [](Object* o, Vec2 lo, Vec2 hi) {
        o->set_local_position(Vec3((lo + hi) * 0.5f, 0));
        o->set_local_scale(Vec3(hi - lo, 1));
    };
    // With an aspect of 2, W is 400 and this bar runs from (−440, 191) to (440, 240): centre (0,
    // 215.5), scale 880 × 49. The 40 m beyond the view edge leaves slack if the frame's scale
    // trails the camera's size.
    put(bars_[0], {-W - over, H - band}, {W + over, H + over});
    put(bars_[1], {-W - over, -H - over}, {W + over, -H + band});
    put(bars_[2], {-W - over, -H}, {-W + band, H});
    put(bars_[3], {W - band, -H}, {W + over, H});
    // The four light lines sit just inside the dark bands without overlapping them; this one
    // covers y from 189.4 to 191.
    put(bars_[4], {-W + band, H - band - line}, {W - band, H - band});
    put(bars_[5], {-W + band, -H + band}, {W - band, -H + band + line});
    put(bars_[6], {-W + band, -H + band}, {-W + band + line, H - band});
    put(bars_[7], {W - band - line, -H + band}, {W - band, H - band});
}

void MapMarker::start() {
    // The camera is looked up only here, so it must exist under this name before the marker
    // starts. The direct late_update call gives the marker its size at once.
    if (Object* cam = scene().find("minimapcamera")) camera_ = cam->ref();
    late_update();
}

void MapMarker::late_update() {
    Object* cam = camera_.get();
    Camera* c = cam ? cam->get<Camera>() : nullptr;
    if (!c) return;
    // Size 200 gives scale 1 and size 400 gives 2, so the marker covers the same share of the
    // view. Below 20 the scale stays at 0.1.
    float k = std::max(c->orthographic_size, 20.0f) / 200;
    if (k != object().local_scale().x) object().set_local_scale(Vec3(k));
}

TrackMap build_track_map(Scene& s) {
    TrackMap m;
    m.mapa = &s.create("mapa");
    m.mapa->layer = kTrackMapLayer;

    m.mar_mapa = &s.create("mar_mapa");
    try {
        // city_layout() is evaluated before flat_renderer's body runs, so when it throws, the
        // object has no mesh or renderer yet and the catch only has to set the layer.
        flat_renderer(*m.mar_mapa, chart_mesh(city_layout()), flat_material());
    } catch (const LayoutError& e) {
        log::error(std::string("track map: the city layout cannot be read, the chart stays empty: ") + e.what());
        m.mar_mapa->layer = kTrackMapLayer;
    }

    Object& cam = s.create("minimapcamera");
    cam.layer = kTrackMapLayer;
    cam.set_position({0, kCameraY, 0});
    cam.set_euler_angles({90, 0, 0});  // straight down, the harbour at the top
    auto& c = cam.add<Camera>();
    c.orthographic = true;
    c.orthographic_size = 400;
    c.near_clip = 1;
    // 300 + 40 + 60 = 400, while the lowest chart layer lies 340 below the camera, so the whole
    // chart stays inside the far plane.
    c.far_clip = kCameraY - kChartY + 60;
    c.depth = 1;
    c.clear = ClearMode::solid_color;
    // The same colour as the chart's sea, so the view shows no edge where the mesh ends or when
    // the chart is empty.
    c.background = kChartSea;
    c.culling_mask = 1u << kTrackMapLayer;
    c.fog = false;
    c.viewport = Rect(0.25f, 0.1f, 0.5f, kMapViewportHeight);
    m.minimapcamera = &c;

    m.mascara = &s.create("mascara", &cam);
    m.mascara->layer = kTrackMapLayer;
    // Five metres in front of the camera: past the near plane at 1 and far above the chart, so the
    // frame covers the map.
    m.mascara->set_local_position({0, 0, 5});
    auto& frame = m.mascara->add<MapFrame>();
    static auto quad = Mesh::quad(Vec2(1));
    auto dark = Material::create("Unlit/Color", Color(0.02f, 0.04f, 0.1f, 1), "mascara_borde");
    auto light = Material::create("Unlit/Color", Color(0.42f, 0.72f, 0.95f, 1), "mascara_filo");
    // The order is a contract with MapFrame::late_update, which addresses the bars by index: 0 to
    // 3 are the dark borders, 4 to 7 the light lines.
    for (int i = 0; i < 8; ++i) {
        Object& bar = s.create(i < 4 ? "borde" : "filo", m.mascara);
        flat_renderer(bar, quad, i < 4 ? dark : light);
        frame.add_bar(&bar);
    }

    Object& linea = s.create("linea");
    linea.layer = kTrackMapLayer;
    auto& line = linea.add<LineRenderer>();
    line.facing = axis::up;
    line.set_width(10, 10);
    line.set_colors(Color(0.2f, 0.45f, 1, 1), Color(0.2f, 0.45f, 1, 1));
    line.cast_shadows = false;
    line.receive_shadows = false;
    m.linea = &line;
    return m;
}

Object& build_map_marker(Scene& s) {
    static auto core = [] {
        kit::MeshBuilder b(2);
        b.ring_y({0, 0, 0}, 0, 4, 16, 0);
        b.ring_y({0, 0, 0}, 4, 5.5f, 16, 1);
        return b.build("chek_mapa");
    }();
    static auto halo_mesh = Mesh::plane(Vec2(30), 1);
    static auto mats = [] {
        auto inner = Material::create("Unlit/Color", Color(1, 0.9f, 0.45f, 1), "chek_mapa_centro");
        auto rim = Material::create("Unlit/Color", Color(1, 0.55f, 0.12f, 1), "chek_mapa_borde");
        auto glow = Material::create("Particles/Additive", "chek_mapa_brillo");
        glow->set_color("_TintColor", Color(0.5f, 0.35f, 0.1f, 0.7f));
        glow->set_main_texture(Texture::soft_dot());
        return std::vector<std::shared_ptr<Material>>{inner, rim, glow};
    }();
    Object& root = s.create("chek_mapa");
    root.layer = kTrackMapLayer;
    root.add<MapMarker>();
    // Above the route line (2.5 m over the road) so the line runs under the markers.
    Object& disc = s.create("disco", &root);
    disc.set_local_position({0, 6, 0});
    flat_renderer(disc, core, mats[0]);
    // Replaces the single material from flat_renderer: the core mesh has two submeshes, the disc
    // out to radius 4 and the rim from 4 to 5.5, matched to the materials in this order.
    disc.get<MeshRenderer>()->set_shared_materials({mats[0], mats[1]});
    Object& halo = s.create("brillo", &root);
    halo.set_local_position({0, 5, 0});
    flat_renderer(halo, halo_mesh, mats[2]);
    return root;
}

}  // namespace kel::content::menu_world
