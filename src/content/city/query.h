#pragma once
// Pure geometric questions about a finished layout: where the ground is, which
// street a point belongs to, points along a street. The mesh and collider
// builders and the content check ask the layout, not the scene.
#include <optional>
#include <vector>

#include "content/city/layout.h"

namespace kel::content::city {

enum class Surface { road, pavement, pier, quay, block, building, tunnel_roof, water };
const char* to_string(Surface s);

// Road a car drives on: a carriageway or a pier deck.
inline bool is_road(Surface s) { return s == Surface::road || s == Surface::pier; }

struct GroundHit {
    float y = 0;
    Surface surface = Surface::road;
    int street = -1;  // road, pavement, pier
    int index = -1;   // block, quay or pier index; building index within its block for buildings
};

// Every surface stacked at (x, z), highest first. Carriageways hide the pavement,
// quay and block ground they overlap at the same level (junctions, pier roots).
std::vector<GroundHit> surfaces_at(const Layout& l, float x, float z);

// The highest surface at or below p (5 cm of slack), water included.
std::optional<GroundHit> surface_below(const Layout& l, Vec3 p);

// The top ground at (x, z): road, tunnel roof, pier deck, building roof …;
// none over open water or outside the city.
std::optional<GroundHit> ground_at(const Layout& l, float x, float z);

// Road (carriageway or pier) directly below p within max_drop metres.
std::optional<GroundHit> road_below(const Layout& l, Vec3 p, float max_drop);

struct StreetHit {
    int street = -1;
    float s = 0;         // station of the closest centre-line point
    float offset = 0;    // signed, + to the right of the street's direction
    float distance = 0;  // horizontal distance to the centre line
    float y = 0;         // road height at s
};

// Closest street centre line to (x, z) within max_distance; when `near_y` is given
// only streets whose road lies within 3 m of that height count (tunnel vs. overpass).
std::optional<StreetHit> nearest_street(const Layout& l, Vec2 xz, float max_distance = 1e9f,
                                        std::optional<float> near_y = std::nullopt);
// The same against one street.
StreetHit project_on_street(const Street& st, Vec2 xz);

Vec2 street_point(const Street& st, float s);
Vec2 street_dir(const Street& st, float s);    // unit, along increasing s
Vec2 street_right(const Street& st, float s);  // unit, right of street_dir
float street_height(const Street& st, float s);
Vec3 street_point3(const Street& st, float s, float right_offset = 0, float above = 0);

// Plane geometry.
bool point_in_polygon(const std::vector<Vec2>& poly, Vec2 p);
float polygon_area(const std::vector<Vec2>& poly);  // signed

}  // namespace kel::content::city
