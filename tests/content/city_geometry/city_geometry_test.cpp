// The built city against real Bullet: ground where cars go, buildings where the
// camera must stop, water and tunnel volumes, lamp posts the sensors can knock
// over, and every name the race looks up, in both race scenes.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "content/city/geometry.h"
#include "content/city/layout.h"
#include "content/city/mesh_batch.h"
#include "content/city/query.h"
#include "content/scenes/city_scene.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/world.h"
#include "engine/render/effects.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "game/fx/sinus_curve_modifier.h"
#include "game/race/lamp_posts.h"
#include "game/vehicles/floaters.h"

using namespace kel;
using namespace kel::content;
using namespace kel::content::city;

namespace {

constexpr uint32_t kGround = 1u << 11, kBuildings = 1u << 13, kWater = 1u << 4;

std::string where(Vec3 p) {
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
}

// Each race scene is built once for the whole program.
struct Built {
    Scene scene;
    CityScene city;
    explicit Built(bool night) : scene(night ? "c1noche9" : "c1dia1") { city = build_city_scene(scene, night); }
    PhysicsWorld& physics() { return scene.service<PhysicsWorld>(); }
};
Built& day() {
    static Built b(false);
    return b;
}
Built& night() {
    static Built b(true);
    return b;
}

// Layer-11 ground straight below p within `reach`; the hit when there is one.
std::optional<RaycastHit> ground_below(Built& b, Vec3 p, float reach) {
    RaycastHit hit;
    if (!b.physics().ray_cast(p, -axis::up, hit, reach, kGround, false)) return std::nullopt;
    return hit;
}

}  // namespace

TEST(CityGround, RoutesGridsAndRoadNodesStandOnLayer11) {
    Built& b = day();
    const Layout& l = city_layout();
    for (const Route& r : l.routes) {
        SCOPED_TRACE(r.name);
        for (size_t i = 0; i < r.points.size(); ++i) {
            auto hit = ground_below(b, r.points[i].pos, 5);
            ASSERT_TRUE(hit) << "route point " << i << " at " << where(r.points[i].pos) << " has no ground within 5 m";
            EXPECT_EQ(hit->object()->layer, 11);
            EXPECT_NEAR(hit->distance, 2.5f, 0.1f) << "route point " << i << " at " << where(r.points[i].pos);
        }
        // The Countdown start 30 m behind point 0 and the grid slots 2 m either side of the line.
        Vec3 p0 = r.points[0].pos, f = yaw_forward(r.points[0].yaw), right(f.z, 0, -f.x);
        for (float back : {10.0f, 20.0f, 30.0f, 35.0f})
            for (float side : {-2.0f, 0.0f, 2.0f}) {
                Vec3 p = p0 + f * back + right * side;
                auto hit = ground_below(b, p, 5);
                ASSERT_TRUE(hit) << "start area " << back << " m behind point 0, " << side << " m aside: " << where(p);
                EXPECT_NEAR(hit->distance, 2.5f, 0.3f) << "start area not flat road at " << where(p);
            }
    }
    for (const RoadNode& n : l.nodes) {
        auto hit = ground_below(b, n.pos, 10);
        ASSERT_TRUE(hit) << "road node " << n.name << " at " << where(n.pos);
        EXPECT_NEAR(hit->distance, 1.0f, 0.1f) << "road node " << n.name;
    }
    for (const Pose& p : l.reset_points) EXPECT_TRUE(ground_below(b, p.pos, 10)) << "reset point " << where(p.pos);
}

// Where two surfaces lie in one plane the picture flickers and cars snag on the seam.
// A driver follows each leg of a route from point to point: nothing solid may
// stand across it at bonnet height, or the level cannot be won. The line is
// walked in short steps over the road so it follows the tunnel's ramps.
TEST(CityGround, EveryRouteLegIsOpenAtBonnetHeight) {
    Built& b = day();
    for (const Route& r : city_layout().routes) {
        SCOPED_TRACE(r.name);
        for (size_t i = 1; i < r.points.size(); ++i) {
            Vec3 a = r.points[i - 1].pos, c = r.points[i].pos;
            int steps = std::max(1, int(distance(a, c) / 4));
            std::optional<Vec3> last;
            for (int k = 0; k <= steps; ++k) {
                Vec3 p = a + (c - a) * (float(k) / float(steps));
                auto ground = ground_below(b, p + Vec3(0, 2, 0), 20);
                ASSERT_TRUE(ground) << "no road under leg " << i - 1 << "-" << i << " at " << where(p);
                Vec3 q = ground->point + Vec3(0, 0.9f, 0);
                if (last)
                    for (const RaycastHit& hit : b.physics().ray_cast_all(*last, q - *last, distance(*last, q), kBuildings, false))
                        ADD_FAILURE() << "leg " << i - 1 << "-" << i << " blocked by " << hit.object()->name << " at "
                                      << where(hit.point);
                last = q;
            }
        }
    }
}

// Where two streets meet, the whole square of their two carriageways is road,
// whichever arm ends there (a T once left the far half of the square open).
TEST(CityGround, EveryJunctionIsPavedAcrossBothCarriageways) {
    Built& b = day();
    const Layout& l = city_layout();
    for (const Junction& j : l.junctions) {
        if (j.arms.size() != 2) continue;
        const Street &sa = l.streets[size_t(j.arms[0].street)], &sb = l.streets[size_t(j.arms[1].street)];
        float sta = j.arms[0].s, stb = j.arms[1].s;
        Vec2 ra = street_right(sa, sta), rb = street_right(sb, stb);
        for (float u = -0.9f; u <= 0.91f; u += 0.3f)
            for (float v = -0.9f; v <= 0.91f; v += 0.3f) {
                Vec2 xz = Vec2(j.pos.x, j.pos.z) + ra * (u * sa.width * 0.5f) + rb * (v * sb.width * 0.5f);
                auto hit = ground_below(b, Vec3(xz.x, j.pos.y + 3, xz.y), 6);
                ASSERT_TRUE(hit) << "junction " << j.id;
                EXPECT_NEAR(hit->point.y, j.pos.y, 0.05f) << "junction " << j.id << " not road at " << where(hit->point);
            }
    }
}

TEST(CityGround, NoTwoSurfacesOverlapAtTheSameHeight) {
    Built& b = day();
    const Layout& l = city_layout();
    auto* ground = b.city.geometry.ground->get<MeshCollider>();
    ASSERT_NE(ground, nullptr);
    const auto& idx = ground->indices();
    auto adjacent = [&](int ta, int tb) {
        int shared = 0;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) shared += idx[size_t(ta * 3 + i)] == idx[size_t(tb * 3 + k)];
        return shared >= 1;
    };
    int overlaps = 0;
    for (float x = l.bounds_min.x + 3.13f; x < l.bounds_max.x; x += 6.71f)
        for (float z = l.bounds_min.y + 2.37f; z < l.bounds_max.y; z += 6.53f) {
            auto hits = b.physics().ray_cast_all({x, 60, z}, -axis::up, 200, kGround, false);
            for (size_t i = 0; i + 1 < hits.size(); ++i) {
                const RaycastHit &a = hits[i], &c = hits[i + 1];
                if (std::abs(a.distance - c.distance) > 0.003f || a.collider != c.collider) continue;
                if (adjacent(a.triangle_index, c.triangle_index)) continue;
                if (++overlaps <= 5) ADD_FAILURE() << "two ground surfaces at " << where(a.point);
            }
        }
    EXPECT_EQ(overlaps, 0);
}

TEST(CityBuildings, EveryBuildingIsSolidOnLayer13) {
    Built& b = day();
    const Layout& l = city_layout();
    int checked = 0;
    for (const Block& bl : l.blocks)
        for (const Building& bd : bl.buildings) {
            // From just in front of the first wall's middle, towards it, at head height
            // (neighbours in a row stand 2 m apart).
            Vec2 a = bd.footprint[0], c = bd.footprint[1], m = (a + c) * 0.5f, e = glm::normalize(c - a);
            Vec2 n(e.y, -e.x);
            if (point_in_polygon(bd.footprint, m + n * 0.5f)) n = -n;
            Vec3 from(m.x + n.x * 0.5f, bl.ground + 2, m.y + n.y * 0.5f);
            RaycastHit hit;
            ASSERT_TRUE(b.physics().ray_cast(from, Vec3(-n.x, 0, -n.y), hit, 4, kBuildings, false))
                << "building of block " << bl.id << " at " << where(from);
            EXPECT_NEAR(hit.distance, 0.5f, 0.05f);
            ++checked;
        }
    EXPECT_GT(checked, 100);
    // The city wall stops the camera too.
    const Wall& w = l.walls.front();
    Vec2 p = (w.points[20] + w.points[21]) * 0.5f;
    EXPECT_TRUE(b.physics().ray_cast({p.x, 20, p.y}, -axis::up, 30, kBuildings, false));
}

TEST(CityHarbour, WaterTriggerSurfaceAndFloaters) {
    Built& b = day();
    const Layout& l = city_layout();
    Object* agua = b.scene.find_with_tag("agua");
    ASSERT_NE(agua, nullptr);
    EXPECT_EQ(agua, b.city.agua);
    for (Collider* c : agua->get_all<Collider>()) EXPECT_TRUE(c->is_trigger);

    // Open water: the layer-4 surface at the water level and the "agua" volume just under it;
    // cars fall through both, so neither holds up a wheel.
    for (Vec2 xz : {Vec2(0, 260), Vec2(-300, 600), Vec2(420, 480)}) {
        SCOPED_TRACE(where({xz.x, 0, xz.y}));
        RaycastHit hit;
        ASSERT_TRUE(b.physics().ray_cast({xz.x, 10, xz.y}, -axis::up, hit, kUnlimited, kWater));
        EXPECT_NEAR(hit.point.y, l.water.level, 0.01f);
        EXPECT_TRUE(hit.collider->is_trigger);
        bool in_agua = false;
        for (Collider* c : b.physics().overlap_sphere({xz.x, l.water.level - 1, xz.y}, 0.2f))
            in_agua |= c->object().tag == "agua";
        EXPECT_TRUE(in_agua);
        EXPECT_FALSE(ground_below(b, {xz.x, 10, xz.y}, 11)) << "ground over open water";
    }
    // No water surface under the streets.
    EXPECT_FALSE(b.physics().ray_cast({0, 10, -60}, -axis::up, kUnlimited, kWater));

    // Piers: driven on at deck height, open water off their heads.
    for (const Pier& p : l.piers) {
        Vec2 lo(1e9f), hi(-1e9f);
        for (Vec2 q : p.polygon) lo = glm::min(lo, q), hi = glm::max(hi, q);
        Vec2 c = (lo + hi) * 0.5f;
        auto deck = ground_below(b, {c.x, 5, c.y}, 10);
        ASSERT_TRUE(deck) << p.id;
        EXPECT_NEAR(deck->point.y, p.deck, 0.2f);
        EXPECT_TRUE(b.physics().ray_cast({c.x, 5, hi.y + 3}, -axis::up, kUnlimited, kWater)) << p.id << ": no water off the head";
    }

    ASSERT_GE(b.city.furniture.floating.size(), 3u);
    ASSERT_NE(b.city.furniture.barcos, nullptr);
    EXPECT_EQ(b.city.furniture.barcos->child_count(), b.city.furniture.floating.size());
    for (Object* o : b.city.furniture.floating) {
        SCOPED_TRACE(o->name);
        EXPECT_EQ(o->parent(), b.city.furniture.barcos);
        ASSERT_NE(o->get<RigidBody>(), nullptr);
        EXPECT_FALSE(o->get<RigidBody>()->is_kinematic());
        EXPECT_TRUE(o->get<RigidBody>()->use_gravity());
        // Floats on the harbour's level, lifted at each of its "flotador_N" points.
        auto* fl = o->get<game::floater_multipoint>();
        ASSERT_NE(fl, nullptr);
        EXPECT_GT(fl->floatHeight, 0);
        EXPECT_FLOAT_EQ(fl->waterLevel, l.water.level);
        ASSERT_GE(fl->bPoints.size(), 1u);
        for (size_t k = 0; k < fl->bPoints.size(); ++k) {
            Object* point = o->find_child("flotador_" + std::to_string(k));
            ASSERT_NE(point, nullptr) << k;
            EXPECT_EQ(fl->bPoints[k].get(), point) << k;
        }
    }
    // The waved stretch near the city: over water only, and on the layer rays
    // pass through, so its moving trigger holds up no floater and no wheel.
    Object* waves = b.scene.find("agua_olas");
    ASSERT_NE(waves, nullptr);
    EXPECT_EQ(waves->layer, kTriggerLayer);
    EXPECT_FALSE(kel::kDefaultRaycastLayers & (1u << waves->layer));
    ASSERT_NE(waves->get<game::SinusCurveModifier>(), nullptr);
    EXPECT_LT(waves->get<game::SinusCurveModifier>()->scale, 1.0f);  // a swell, not a storm over the still surface
    const Mesh& wm = *waves->get<MeshFilter>()->shared_mesh();
    const auto wt = wm.all_triangles();
    ASSERT_GT(wt.size(), 0u);
    for (size_t i = 0; i < wt.size(); i += 3) {
        Vec3 w = waves->transform_point((wm.vertices()[wt[i]] + wm.vertices()[wt[i + 1]] + wm.vertices()[wt[i + 2]]) / 3.0f);
        ASSERT_TRUE(point_in_polygon(l.water.polygon, {w.x, w.z})) << where(w);
        ASSERT_NEAR(w.y, l.water.level, 1e-3f);
    }

    // Water patches are bare trigger volumes.
    ASSERT_NE(b.city.geometry.parches, nullptr);
    ASSERT_GE(b.city.geometry.parches->child_count(), 1u);
    for (Object* p : b.city.geometry.parches->children()) {
        EXPECT_EQ(p->name, "parche_agua");
        ASSERT_NE(p->get<Collider>(), nullptr);
        EXPECT_TRUE(p->get<Collider>()->is_trigger);
    }
}

TEST(CityTunnel, TriggerLightsAndAFloorAboveTheResetDepth) {
    for (Built* b : {&day(), &night()}) {
        SCOPED_TRACE(b->scene.name());
        const Layout& l = city_layout();
        Object* tunel = b->scene.find_with_tag("tunel");
        ASSERT_NE(tunel, nullptr);
        ASSERT_NE(tunel->get<Collider>(), nullptr);
        EXPECT_TRUE(tunel->get<Collider>()->is_trigger);
        Object* lights = b->scene.find("Luces_tunel_map");
        ASSERT_NE(lights, nullptr);
        EXPECT_EQ(lights->get_all_in_children<Light>().size(), l.tunnel.lights.size());

        // Along the covered stretch: a floor well above −37 m, a roof above the car, the trigger round it.
        const Street& st = l.streets[size_t(l.tunnel.street)];
        for (float s = l.tunnel.covered_from + 5; s < l.tunnel.covered_to; s += 40) {
            Vec3 p = street_point3(st, s, 2, 2);
            auto floor = ground_below(*b, p, 5);
            ASSERT_TRUE(floor) << "no tunnel floor at " << where(p);
            EXPECT_GT(floor->point.y, -37.0f);
            EXPECT_TRUE(b->physics().ray_cast(p, axis::up, 8, kBuildings, false)) << "no ceiling at " << where(p);
            bool inside = false;
            for (Collider* c : b->physics().overlap_sphere(p, 0.3f)) inside |= c->object().tag == "tunel";
            EXPECT_TRUE(inside) << where(p);
        }
    }
}

TEST(CityLampPosts, EveryPostCanBeKnockedDownAndRelit) {
    for (Built* b : {&day(), &night()}) {
        bool is_night = b == &night();
        SCOPED_TRACE(b->scene.name());
        Object* root = b->scene.find("postes");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->tag, "Padre_postes");
        auto posts = b->scene.find_all_with_tag("POSTES");
        ASSERT_EQ(posts.size(), city_layout().lamp_posts.size());
        for (Object* post : posts) {
            SCOPED_TRACE(post->name);
            ASSERT_EQ(post->root(), root);
            auto* rb = post->get<RigidBody>();
            ASSERT_NE(rb, nullptr);
            EXPECT_TRUE(rb->is_kinematic());
            ASSERT_NE(post->get<MeshRenderer>(), nullptr);
            EXPECT_EQ(post->get<MeshRenderer>()->shared_material(), b->city.mat_postes);
            // The sensor finds the post as the grandparent of a collider tagged "post_col".
            int cols = 0;
            for (Object* child : post->children())
                for (Object* grand : child->children())
                    if (grand->tag == "post_col" && grand->get<Collider>()) {
                        ++cols;
                        EXPECT_EQ(grand->layer, 15) << "solid, but not on a layer traffic stops for";
                        EXPECT_FALSE(grand->get<Collider>()->is_trigger);
                    }
            EXPECT_GE(cols, 1);
            auto* fx = post->get<game::fx_postes>();
            ASSERT_NE(fx, nullptr);
            ASSERT_TRUE(fx->target_bulbo && fx->target_fx);
            for (auto [bulbo, point] : {std::pair{fx->target_bulbo, fx->target_fx}, std::pair{fx->target_bulbo2, fx->target_fx2}}) {
                if (!bulbo) continue;
                ASSERT_TRUE(point);
                auto* light = bulbo->get<Light>();
                ASSERT_NE(light, nullptr);
                EXPECT_EQ(light->intensity > 0, is_night);
                EXPECT_EQ(point->active_self(), is_night);
                EXPECT_TRUE(point->is_child_of(post));
            }
        }
    }
}

TEST(CityDecoration, EveryPieceHasABodyAndHydrantsAFountain) {
    Built& b = day();
    Object* root = b.scene.find("decoracion");
    ASSERT_NE(root, nullptr);
    int hydrants = 0, pieces = 0;
    for (Object* o : root->all_under()) {
        if (o == root || o->name.find("perrero") != std::string::npos || o->parent()->get<game::fx_postes>()) continue;
        SCOPED_TRACE(o->name);
        ++pieces;
        EXPECT_EQ(o->layer, 15) << "solid, but not on a layer traffic stops for";
        EXPECT_NE(o->get<RigidBody>(), nullptr);
        EXPECT_NE(o->get<Collider>(), nullptr);
        EXPECT_NE(o->get<MeshRenderer>(), nullptr);
        auto* fx = o->get<game::fx_postes>();
        ASSERT_NE(fx, nullptr);
        if (o->name == "hidrante") {
            ++hydrants;
            ASSERT_TRUE(fx->fuente);
            auto* ps = fx->fuente->get<ParticleSystem>();
            ASSERT_NE(ps, nullptr);
            EXPECT_FALSE(ps->emit);
        }
    }
    EXPECT_EQ(pieces, int(city_layout().decorations.size()));
    EXPECT_GT(hydrants, 0);
    // Kennels left their "perrero" groups for the root when they woke.
    for (Object* c : root->children())
        if (c->name.find("perrero") != std::string::npos) {
            EXPECT_EQ(c->child_count(), 0u);
        }
}

// Every name and tag the race, the cars and the sensors look up, and the day/night switches.
TEST(CityScenes, BothScenesHoldWhatTheRaceLooksUp) {
    for (Built* b : {&day(), &night()}) {
        bool is_night = b == &night();
        SCOPED_TRACE(b->scene.name());
        Scene& s = b->scene;
        for (const char* name : {"postes", "decoracion", "tr0", "tr", "Luces_tunel_map", "prac_inicio", "zniveles", "niveles"})
            EXPECT_NE(s.find(name), nullptr) << name;
        for (const char* tag : {"Padre_postes", "POSTES", "post_col", "agua", "tunel"})
            EXPECT_NE(s.find_with_tag(tag), nullptr) << tag;
        EXPECT_NE(s.find("hidrante"), nullptr);
        const CityScene& c = b->city;
        ASSERT_EQ(c.niveles.size(), city_layout().routes.size());
        for (size_t i = 0; i < c.niveles.size(); ++i) EXPECT_EQ(c.niveles[i]->name, city_layout().routes[i].name);
        EXPECT_FALSE(c.prac_inicio.empty());
        ASSERT_TRUE(c.mat_postes && c.mat_postes_knocked);
        EXPECT_NE(c.mat_postes, c.mat_postes_knocked);
        EXPECT_TRUE(Templates::has(c.luz_postes_abajo));

        ASSERT_TRUE(c.luz_dia && c.luz_noche && c.bulbo);
        auto* sun = c.luz_dia->get<Light>();
        ASSERT_NE(sun, nullptr);
        EXPECT_EQ(sun->type, LightType::directional);
        EXPECT_EQ(sun->shadows, ShadowMode::hard);
        EXPECT_EQ(c.luz_dia->active(), !is_night);
        EXPECT_EQ(c.luz_noche->active(), is_night);
        EXPECT_EQ(c.bulbo->active(), is_night);
        EXPECT_FALSE(c.luz_noche->get_all_in_children<Light>(true).empty());
        EXPECT_EQ(s.service<RenderSettings>().sky, is_night ? SkyKind::night : SkyKind::day);
    }
    // Lit windows: the night facades paint their own light.
    bool unlit_facade = false;
    for (const auto& m : night().city.look->city)
        if (m->name.rfind("facade", 0) == 0) unlit_facade |= !m->shader().desc().lit;
    EXPECT_TRUE(unlit_facade);
}

TEST(CityMeshes, ValidTiledAndShadedTowardsTheirFaces) {
    Built& b = day();
    Object* meshes = b.city.geometry.root->find_child("mallas");
    ASSERT_NE(meshes, nullptr);
    ASSERT_GT(meshes->child_count(), 50u);
    size_t tris = 0;
    for (Object* o : meshes->children()) {
        SCOPED_TRACE(o->name);
        auto* mf = o->get<MeshFilter>();
        ASSERT_TRUE(mf && mf->shared_mesh());
        const Mesh& m = *mf->shared_mesh();
        EXPECT_EQ(m.validate(), "");
        tris += m.all_triangles().size() / 3;
        // Tiles stay small enough to cull: only the big ground planes span more than a few tiles.
        Vec3 ext = m.bounds().extents;
        if (o->name.rfind("land", 0) != 0 && o->name.rfind("seabed", 0) != 0) {
            EXPECT_LT(std::max(ext.x, ext.z), 260.0f);
        }
    }
    size_t water = 0;
    for (const char* name : {"agua_visual", "agua_olas"}) {
        Object* o = b.scene.find(name);
        ASSERT_NE(o, nullptr) << name;
        water += o->get<MeshFilter>()->shared_mesh()->all_triangles().size() / 3;
    }
    EXPECT_EQ(tris + water, b.city.geometry.visual_triangles);
    // Roads face up: a triangle's winding agrees with its normal (clockwise seen from the front).
    for (Object* o : meshes->children()) {
        if (o->name.rfind("asphalt", 0) != 0) continue;
        const Mesh& m = *o->get<MeshFilter>()->shared_mesh();
        const auto& v = m.vertices();
        const auto& n = m.normals();
        const auto t = m.all_triangles();
        for (size_t i = 0; i < t.size(); i += 3) {
            Vec3 c = glm::cross(v[t[i + 1]] - v[t[i]], v[t[i + 2]] - v[t[i]]);
            ASSERT_GT(glm::dot(c, n[t[i]]), 0.0f) << o->name;
            ASSERT_GT(n[t[i]].y, 0.9f) << o->name;
        }
    }
}

// The plane-polygon helpers the ground is cut with.
TEST(CityPolygons, TriangulateSubtractAndCover) {
    struct Case {
        const char* name;
        Poly poly;
    };
    const Case cases[] = {
        {"square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        {"clockwise L", {{0, 0}, {0, 10}, {4, 10}, {4, 4}, {10, 4}, {10, 0}}},
        {"collinear points", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float area = 0;
        for (const Poly& p : convex_pieces(c.poly)) area += std::abs(polygon_area(p));
        EXPECT_NEAR(area, std::abs(polygon_area(c.poly)), 1e-3f);
        float boxes = 0;
        for (const auto& [lo, hi] : polygon_boxes(c.poly)) boxes += (hi.x - lo.x) * (hi.y - lo.y);
        EXPECT_NEAR(boxes, std::abs(polygon_area(c.poly)), 1e-3f);
    }
    // A road strip across a square leaves the two sides, and touching strips leave it whole.
    std::vector<Poly> pieces = convex_pieces({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    subtract_convex(pieces, {{4, -1}, {6, -1}, {6, 11}, {4, 11}});
    float left = 0;
    for (const Poly& p : pieces) {
        left += std::abs(polygon_area(p));
        for (Vec2 q : p) EXPECT_FALSE(q.x > 4.01f && q.x < 5.99f);
    }
    EXPECT_NEAR(left, 80, 1e-3f);
    std::vector<Poly> whole = convex_pieces({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    subtract_convex(whole, {{10, 0}, {12, 0}, {12, 10}, {10, 10}});
    EXPECT_EQ(whole.size(), 2u);
    // Degenerate input gives nothing rather than garbage.
    EXPECT_TRUE(triangulate({{0, 0}, {1, 1}}).empty());
    EXPECT_TRUE(triangulate({{0, 0}, {1, 1}, {2, 2}}).empty());
}

// Loose street furniture rests on the pavement: after two seconds of physics nothing has sunk,
// fallen off a kerb or floated away, and the posts stand where they were put.
TEST(CityFurniture, SettlesWhereItStands) {
    Scene scene("settle");
    CityScene c = build_city_scene(scene, false);
    std::vector<std::pair<Object*, Vec3>> start;
    for (Object* o : c.logic.decorations) start.push_back({o, o->position()});
    for (Object* o : c.logic.posts) start.push_back({o, o->position()});
    for (Object* o : c.furniture.floating) start.push_back({o, o->position()});
    // Stepped as the game steps it: physics, then the behaviours, whose floaters hold the boats up.
    for (int i = 0; i < 100; ++i) scene.fixed_step();
    int moved = 0;
    for (auto [o, p] : start) {
        float d = glm::length(o->position() - p);
        if (d > 0.1f && ++moved <= 5) ADD_FAILURE() << o->name << " moved " << d << " m from " << where(p);
    }
    EXPECT_EQ(moved, 0);
}
