// Lamp posts, street decoration, boats and buoys: movable things with bodies.
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <optional>

#include "content/city/geometry.h"
#include "content/city/mesh_batch.h"
#include "content/city/query.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/render/effects.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "game/race/lamp_posts.h"
#include "game/vehicles/floaters.h"

namespace kel::content::city {

namespace {

Mat4 at(Vec3 p, Vec3 s = Vec3(1)) { return glm::scale(glm::translate(Mat4(1.0f), p), s); }

std::shared_ptr<Mesh> box() {
    static auto m = Mesh::box(Vec3(1));
    return m;
}
std::shared_ptr<Mesh> cyl() {
    static auto m = Mesh::cylinder(0.5f, 1, 10);
    return m;
}
std::shared_ptr<Mesh> ball() {
    static auto m = Mesh::sphere(0.5f, 10, 7);
    return m;
}

// The pole and its arms; heads hang from the arm ends.
std::shared_ptr<Mesh> post_mesh(const LampModel& lamp, int heads) {
    MeshData md;
    md.append(*cyl(), at({0, 0.35f, 0}, {0.36f, 0.7f, 0.36f}));
    md.append(*cyl(), at({0, lamp.height * 0.5f, 0}, {0.16f, lamp.height, 0.16f}));
    for (int h = 0; h < heads; ++h) {
        float sg = h == 0 ? 1.0f : -1.0f;
        md.append(*box(), at({0, lamp.height + 0.12f, sg * lamp.arm * 0.5f}, {0.08f, 0.08f, lamp.arm}));
    }
    md.append(*ball(), at({0, lamp.height + 0.15f, 0}, Vec3(0.22f)));
    return md.to_mesh(heads == 1 ? "poste" : "poste doble");
}

struct Shape {
    std::shared_ptr<Mesh> mesh;
    Vec3 size;  // collider box, resting on the object's origin
    float mass;
};

Shape deco_shape(DecoKind k) {
    MeshData md;
    switch (k) {
        case DecoKind::bench:
            md.append(*box(), at({0, 0.45f, 0}, {1.8f, 0.08f, 0.5f}));
            md.append(*box(), at({0, 0.75f, -0.23f}, {1.8f, 0.4f, 0.06f}));
            for (float x : {-0.75f, 0.75f}) md.append(*box(), at({x, 0.22f, 0}, {0.08f, 0.44f, 0.45f}));
            return {md.to_mesh("banco"), {1.8f, 0.95f, 0.55f}, 60};
        case DecoKind::bin:
            md.append(*cyl(), at({0, 0.45f, 0}, {0.5f, 0.9f, 0.5f}));
            md.append(*cyl(), at({0, 0.92f, 0}, {0.56f, 0.06f, 0.56f}));
            return {md.to_mesh("papelera"), {0.5f, 0.95f, 0.5f}, 20};
        case DecoKind::cone:
            md.append(*cyl(), at({0, 0.02f, 0}, {0.45f, 0.04f, 0.45f}));
            for (int i = 0; i < 5; ++i) {
                float r = 0.34f - 0.06f * float(i);
                md.append(*cyl(), at({0, 0.08f + 0.13f * float(i), 0}, {r, 0.13f, r}), i == 2 ? Color(1, 1, 1) : Color(1, 0.45f, 0.1f));
            }
            return {md.to_mesh("cono"), {0.45f, 0.72f, 0.45f}, 4};
        case DecoKind::kennel:
            md.append(*box(), at({0, 0.4f, 0}, {0.9f, 0.8f, 1.1f}));
            md.append(*box(), at({0, 0.9f, 0}, {1.05f, 0.2f, 1.25f}), Color(0.55f, 0.2f, 0.15f));
            md.append(*box(), at({0, 0.3f, -0.56f}, {0.4f, 0.45f, 0.02f}), Color(0.1f, 0.08f, 0.06f));
            return {md.to_mesh("caseta"), {0.95f, 1.0f, 1.15f}, 35};
        case DecoKind::hydrant:
            md.append(*cyl(), at({0, 0.35f, 0}, {0.26f, 0.7f, 0.26f}));
            md.append(*ball(), at({0, 0.72f, 0}, Vec3(0.28f)));
            md.append(*cyl(), at({0, 0.45f, 0}, {0.5f, 0.1f, 0.12f}));
            return {md.to_mesh("hidrante"), {0.35f, 0.85f, 0.35f}, 80};
    }
    return {md.to_mesh("deco"), Vec3(0.5f), 10};
}

void renderer(Object& o, std::shared_ptr<Mesh> mesh, std::shared_ptr<Material> mat, bool shadows = true) {
    o.add<MeshFilter>(std::move(mesh));
    auto& r = o.add<MeshRenderer>();
    r.set_shared_material(std::move(mat));
    r.cast_shadows = shadows;
}

// A glowing blob round a light point, seen from every side.
void glow(Object& point, const CityLook& look, float radius) {
    static auto sphere = Mesh::sphere(0.5f, 10, 7);
    Object& g = point.scene().create("halo", &point);
    g.set_local_scale(Vec3(radius * 2));
    renderer(g, sphere, look.lamp_glow, false);
}

}  // namespace

CityFurniture dress_furniture(Scene& scene, const Layout& l, LogicalCity& c, const CityLook& look) {
    Scene::BuildScope scope(scene);
    CityFurniture out;
    bool night = look.night;
    auto pole1 = post_mesh(l.lamp, 1), pole2 = post_mesh(l.lamp, 2);
    auto head_mesh = Mesh::box(Vec3(0.36f, 0.16f, 0.7f));
    out.triangles += pole1->all_triangles().size() / 3 + head_mesh->all_triangles().size() / 3;

    for (size_t i = 0; i < c.posts.size() && i < l.lamp_posts.size(); ++i) {
        Object& post = *c.posts[i];
        const LampPost& lp = l.lamp_posts[i];
        auto& rb = post.add<RigidBody>();
        rb.set_mass(150);
        rb.set_kinematic(true);
        renderer(post, lp.heads == 2 ? pole2 : pole1, look.post);
        // The collider two levels below the post, so the sensors find the post as its grandparent.
        Object& holder = scene.create("col", &post);
        holder.layer = post.layer;
        Object& col = scene.create("col_poste", &holder);
        col.tag = "post_col";
        col.layer = post.layer;
        auto& bc = col.add<BoxCollider>();
        bc.size = Vec3(0.36f, l.lamp.height, 0.36f);
        bc.center = Vec3(0, l.lamp.height * 0.5f, 0);

        auto& fx = post.add<game::fx_postes>();
        for (int h = 0; h < lp.heads && h < 2; ++h) {
            Object* head = post.find_child(kLampHeadNames[h]);
            if (!head) continue;
            Object* point = head->find_child(kLampPointName);
            Object& housing = scene.create("farol", head);
            housing.set_local_position({0, 0.05f, 0});
            renderer(housing, head_mesh, look.lamp_head, false);
            auto& L = head->add<Light>();
            L.type = LightType::point;
            L.color = Color(1, 0.8f, 0.52f, 1);
            L.range = kLampRange;
            L.intensity = night ? kLampIntensity : 0;
            if (point) {
                glow(*point, look, 0.45f);
                point->set_active(night);
            }
            (h == 0 ? fx.target_bulbo : fx.target_bulbo2) = head->ref();
            if (point) (h == 0 ? fx.target_fx : fx.target_fx2) = point->ref();
        }
    }

    // Decoration: every object gets a body, a collider, its look and its memory of where it stood.
    Shape shapes[5] = {deco_shape(DecoKind::bench), deco_shape(DecoKind::bin), deco_shape(DecoKind::cone),
                       deco_shape(DecoKind::kennel), deco_shape(DecoKind::hydrant)};
    std::shared_ptr<Material> mats[5] = {look.bench, look.bin, look.cone, look.kennel, look.hydrant};
    for (int k = 0; k < 5; ++k) out.triangles += shapes[k].mesh->all_triangles().size() / 3;
    // Pieces placed inside one another would push each other over at the first step:
    // a later piece moves to the end of the one it overlaps, on the same ground.
    std::vector<std::pair<Object*, const Shape*>> placed;
    for (size_t di = 0; di < c.decorations.size() && di < l.decorations.size(); ++di) {
        const Decoration& d = l.decorations[di];
        Object& o = *c.decorations[di];
        const Shape& sh = shapes[int(d.kind)];
        float r = 0.5f * std::hypot(sh.size.x, sh.size.z);
        for (auto [other, os] : placed) {
            Vec3 q = other->position();
            float ro = 0.5f * std::hypot(os->size.x, os->size.z);
            Vec3 p = o.position();
            if (glm::length(Vec2(p.x - q.x, p.z - q.z)) >= r + ro) continue;
            for (float side : {1.0f, -1.0f}) {
                Vec3 to = q + other->right() * (side * (os->size.x * 0.5f + r + 0.15f));
                auto g = surface_below(l, to + Vec3(0, 0.5f, 0));
                if (g && std::abs(g->y - p.y) < 0.02f) {
                    o.set_position({to.x, p.y, to.z});
                    break;
                }
            }
        }
        placed.push_back({&o, &sh});
        renderer(o, sh.mesh, mats[int(d.kind)]);
        auto& rb = o.add<RigidBody>();
        rb.set_mass(sh.mass);
        auto& bc = o.add<BoxCollider>();
        bc.size = sh.size;
        bc.center = Vec3(0, sh.size.y * 0.5f + 0.01f, 0);
        auto& fx = o.add<game::fx_postes>();
        if (d.kind == DecoKind::hydrant) {
            // Bolted down; a car's sensor bursts it.
            rb.set_kinematic(true);
            Object& f = scene.create("fuente", &o);
            f.set_local_position({0, 0.8f, 0});
            auto& ps = f.add<ParticleSystem>();
            ps.emit = false;
            ps.min_emission = ps.max_emission = 90;
            ps.min_energy = 1.0f;
            ps.max_energy = 1.6f;
            ps.min_size = 0.25f;
            ps.max_size = 0.55f;
            ps.size_grow = 0.8f;
            ps.local_velocity = Vec3(0, 7, 0);
            ps.random_velocity = Vec3(1.4f, 1.2f, 1.4f);
            ps.gravity = Vec3(0, -9.81f, 0);
            ps.start_color = Color(0.85f, 0.92f, 1, 0.8f);
            ps.end_color = Color(0.7f, 0.8f, 1, 0);
            ps.set_shared_material(look.fountain);
            ps.cast_shadows = false;
            fx.fuente = f.ref();
        }
    }

    // Boats and buoys in the basin and off the piers, floating on the harbour's
    // one flat level with their real masses: the multipoint lift scales with the
    // mass, so a car that rams one meets 900 kg, not a cone. At rest the points
    // carry m × g when they sit 19 float heights under the surface, so the float
    // height is set from that depth. (Lift found by rays would cost a ray per
    // point each step for a level the layout already gives.)
    out.barcos = &scene.create("barcos");
    const float level = l.water.level;
    struct Float {
        const char* name;
        Vec2 xz;
        float yaw;
        bool boat;
    };
    const Float floats[] = {
        {"barca_0", {-60, 262}, 20, true},     {"barca_1", {55, 345}, 200, true},     {"barca_2", {-25, 372}, 95, true},
        {"boya_0", {-400, 470}, 0, false},     {"boya_1", {-440, 520}, 0, false},     {"boya_2", {322, 452}, 0, false},
        {"boya_3", {278, 500}, 0, false},      {"boya_4", {462, 600}, 0, false},      {"boya_5", {0, 450}, 0, false},
    };
    for (const Float& f : floats) {
        if (!point_in_polygon(l.water.polygon, f.xz)) continue;
        Object& o = scene.create(f.name, out.barcos);
        o.layer = kStreetFurnitureLayer;
        MeshData md;
        std::vector<Vec3> lift;
        Vec3 size;
        float mass, depth, damp;
        std::optional<Vec3> ballast;
        std::shared_ptr<Material> mat;
        if (f.boat) {
            md.append(*box(), at({0, 0.2f, 0}, {2.4f, 1.2f, 6.5f}));
            md.append(*box(), at({0, 0.2f, 3.5f}, {1.6f, 1.1f, 1.2f}));
            md.append(*box(), at({0, 1.3f, -0.8f}, {1.8f, 1.1f, 2.2f}), Color(0.3f, 0.45f, 0.75f));
            md.append(*box(), at({0, 0.83f, 0}, {2.5f, 0.08f, 6.6f}), Color(0.6f, 0.2f, 0.15f));
            size = {2.4f, 1.3f, 7.2f};
            mass = 900;
            // Points at the hull's corners 0.3 m under the origin: the keel 0.45 m deep
            // and the gunwale 0.85 m out of the water, the origin on the surface.
            lift = {{-1, -0.3f, -2.8f}, {1, -0.3f, -2.8f}, {-1, -0.3f, 2.8f}, {1, -0.3f, 2.8f}};
            depth = 0.3f;
            // About a third of critical damping: two or three soft bobs after a knock.
            damp = 90;
            mat = look.hull;
        } else {
            md.append(*cyl(), at({0, 0.2f, 0}, {1, 1.2f, 1}));
            md.append(*cyl(), at({0, 1.3f, 0}, {0.2f, 1.2f, 0.2f}));
            md.append(*ball(), at({0, 2.0f, 0}, Vec3(0.4f)), Color(1, 0.85f, 0.2f));
            size = {1, 1.4f, 1};
            mass = 80;
            // One point: lifting there would tip the buoy over unless its weight hangs
            // below it, so the buoy carries ballast at its foot.
            lift = {{0, -0.2f, 0}};
            ballast = Vec3(0, -0.45f, 0);
            depth = 0.3f;
            damp = 28;
            mat = look.buoy;
        }
        // Placed where it rests: its points `depth` under the surface.
        o.set_position_and_rotation({f.xz.x, level - depth - lift.front().y, f.xz.y}, angle_axis(f.yaw, axis::up));
        renderer(o, md.to_mesh(f.name), mat);
        auto& bc = o.add<BoxCollider>();
        bc.size = size;
        bc.center = Vec3(0, 0.2f, 0);
        auto& rb = o.add<RigidBody>();
        rb.set_mass(mass);
        if (ballast) rb.set_center_of_mass(*ballast);
        // The water's drag: a pushed boat drifts to a stop and its rocking dies away.
        rb.drag = 1.0f;
        rb.angular_drag = 2.0f;
        auto& fl = o.add<game::floater_multipoint>();
        fl.floatHeight = depth / 19;
        fl.bounceDamp = damp;
        fl.waterLevel = level;
        for (size_t k = 0; k < lift.size(); ++k) {
            Object& p = scene.create("flotador_" + std::to_string(k), &o);
            p.set_local_position(lift[k]);
            fl.bPoints.push_back(&p);
        }
        out.floating.push_back(&o);
    }

    // The lighthouse lamp: a night light that belongs under "bulbo".
    if (auto lh = lighthouse_position(l)) {
        Object& f = scene.create("faro");
        f.set_position(*lh + Vec3(0, 14.8f, 0));
        auto& L = f.add<Light>();
        L.type = LightType::point;
        L.color = Color(1, 0.9f, 0.7f, 1);
        L.intensity = 3;
        L.range = 40;
        Object& lamp = scene.create("linterna", &f);
        lamp.set_local_scale(Vec3(1.6f));
        renderer(lamp, ball(), look.lamp_head, false);
        glow(f, look, 3.0f);
        out.faro = &f;
    }
    return out;
}

void register_city_templates() {
    if (Templates::has(kLightPoolTemplate)) return;
    Templates::add(kLightPoolTemplate, [](Scene& s) -> Object& {
        static CityLook night_look = make_city_look(true);
        static auto pool = Mesh::plane(Vec2(10, 10), 1);
        Object& o = s.create("luz_suelo");
        o.add<MeshFilter>(pool);
        auto& r = o.add<MeshRenderer>();
        r.set_shared_material(night_look.light_pool);
        r.cast_shadows = false;
        r.receive_shadows = false;
        return o;
    });
}

}  // namespace kel::content::city
