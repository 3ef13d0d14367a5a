/*
 * Turns a Layout into named scene objects and returns raw pointers to them in a LogicalCity. The
 * build runs top down through the layout, creating a parent object for each section and then its
 * children with their poses. Road nodes come before the random route, because the route's starting
 * point is the adonde component of a node. The level objects come from a separate function that
 * can also run alone under a different holder. The registered scene feeds the cached layout into
 * the same builder and logs the resulting counts.
 */
#include "content/city/logical.h"

#include <map>
#include <optional>
#include <string>

#include "engine/core/log.h"
#include "game/state/level_data.h"

namespace kel::content::city {

namespace {

// The width is a minimum: with width 3, index 7 gives "007" and 1000 stays "1000", so numbers that
// outgrow it are not cut.
std::string numbered(const char* prefix, size_t i, int width) {
    std::string n = std::to_string(i);
    if (int(n.size()) < width) n.insert(0, size_t(width) - n.size(), '0');
    return prefix + n;
}

Object& place(Scene& s, std::string name, Object* parent, Vec3 pos, float yaw) {
    Object& o = s.create(std::move(name), parent);
    o.set_position_and_rotation(pos, angle_axis(yaw, axis::up));
    return o;
}

}  // namespace

LogicalCity build_logical(Scene& scene, const Layout& l) {
    Scene::BuildScope scope(scene);
    LogicalCity c;

    // Road network: every node faces its first successor.
    c.tr0 = &scene.create("tr0");
    c.nodes.reserve(l.nodes.size());
    for (const RoadNode& n : l.nodes) {
        Object& o = scene.create(n.name, c.tr0);
        o.set_position(n.pos);
        c.nodes.push_back(&o);
    }
    // Successors are linked in a second pass because an index in next may point at a node later in
    // the list, whose object must already exist.
    for (size_t i = 0; i < l.nodes.size(); ++i) {
        auto& a = c.nodes[i]->add<game::adonde>();
        for (int k : l.nodes[i].next) a.target.push_back(c.nodes[size_t(k)]->ref());
        // Reading front() requires at least one successor per node, at a position different from
        // the node's own so that there is a direction to look along.
        Vec3 d = l.nodes[size_t(l.nodes[i].next.front())].pos - l.nodes[i].pos;
        c.nodes[i]->set_rotation(look_rotation(d));
    }

    c.tr = &scene.create("tr");
    for (size_t i = 0; i < l.reset_points.size(); ++i)
        place(scene, numbered("tr_", i, 3), c.tr, l.reset_points[i].pos, l.reset_points[i].yaw);

    // Lamp posts: the first head's arm reaches over the road, the second backwards.
    c.postes = &scene.create("postes");
    c.postes->tag = "Padre_postes";
    c.posts.reserve(l.lamp_posts.size());
    for (size_t i = 0; i < l.lamp_posts.size(); ++i) {
        const LampPost& p = l.lamp_posts[i];
        Object& post = place(scene, numbered("poste_", i, 3), c.postes, p.pos, p.yaw);
        post.tag = "POSTES";
        post.layer = kStreetFurnitureLayer;
        // The loop indexes kLampHeadNames, which has two entries, so a post may have at most two
        // heads.
        for (int h = 0; h < p.heads; ++h) {
            Object& head = scene.create(kLampHeadNames[h], &post);
            head.set_local_position({0, l.lamp.height, h == 0 ? l.lamp.arm : -l.lamp.arm});
            Object& point = scene.create(kLampPointName, &head);
            point.set_local_position({0, -0.3f, 0});
        }
        c.posts.push_back(&post);
    }

    // Decoration: kennels under their "perrero" groups, everything else directly below.
    c.decoracion = &scene.create("decoracion");
    std::map<std::string, Object*> groups;
    for (const Decoration& d : l.decorations) {
        Object* parent = c.decoracion;
        if (!d.group.empty()) {
            // The map lookup inserts a null pointer for a new group name; binding it by reference
            // lets the next line store the created object, so later decorations with that name
            // share one parent.
            Object*& g = groups[d.group];
            if (!g) g = &scene.create(d.group, c.decoracion);
            parent = g;
        }
        Object& o = place(scene, object_name(d.kind), parent, d.pos, d.yaw);
        o.layer = kStreetFurnitureLayer;
        c.decorations.push_back(&o);
    }

    c.prac_inicio = &scene.create("prac_inicio");
    for (size_t i = 0; i < l.free_drive_start.size(); ++i)
        place(scene, numbered("inicio_", i, 1), c.prac_inicio, l.free_drive_start[i].pos, l.free_drive_start[i].yaw);

    c.niveles = &scene.create("niveles");
    c.levels = build_levels(scene, l, *c.niveles);

    c.zniveles = &scene.create(l.random_route.name);
    auto& z = c.zniveles->add<game::Level_constructor>();
    z.cuantos = l.random_route.cuantos;
    z.proximo = c.nodes[size_t(l.random_route.first_node)]->get<game::adonde>();
    return c;
}

std::vector<Object*> build_levels(Scene& scene, const Layout& l, Object& holder) {
    std::vector<Object*> levels;
    for (const Route& r : l.routes) {
        Object& lv = scene.create(r.name, &holder);
        auto& lc = lv.add<game::Level_constructor>();
        // The child order and the order of puntos both follow the route, with names running p00,
        // p01 and so on.
        for (size_t k = 0; k < r.points.size(); ++k)
            lc.puntos.push_back(place(scene, numbered("p", k, 2), &lv, r.points[k].pos, r.points[k].yaw).ref());
        levels.push_back(&lv);
    }
    return levels;
}

const Layout& city_layout() {
    static std::optional<Layout> layout;
    static std::filesystem::path loaded_from;
    if (!layout || loaded_from != default_layout_dir()) {
        // Emptying the cache first means that a throwing load leaves no layout behind, so the next
        // call tries again even though loaded_from already matches. References handed out earlier
        // do not survive a change of directory.
        layout.reset();
        loaded_from = default_layout_dir();
        layout = load_layout(loaded_from);
    }
    return *layout;
}

void register_city_logic_scene() {
    SceneRegistry::add("city-logic", [](Scene& s) {
        // Only LayoutError is turned into a log line; other exceptions pass through to whoever
        // builds the scene.
        try {
            LogicalCity c = build_logical(s, city_layout());
            log::info("city-logic: " + std::to_string(c.nodes.size()) + " road nodes, " + std::to_string(c.posts.size()) +
                      " lamp posts, " + std::to_string(c.levels.size()) + " levels, " + std::to_string(s.object_count()) +
                      " objects");
        } catch (const LayoutError& e) {
            log::error(std::string("city-logic: the city layout cannot be read: ") + e.what());
        }
    });
}

}  // namespace kel::content::city
