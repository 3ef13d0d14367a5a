#pragma once
// The harbour city as data: streets, junctions, blocks, harbour, tunnel, street
// furniture, the traffic road network, reset points and the level routes.
// Horizontal coordinates are (x, z) in metres; heights are y. Directions in the
// plane are yaw angles in degrees about +Y, 0 along +Z and 90 along +X.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/math/math.h"

namespace kel::content::city {

// A malformed layout file. The message names the file and the offending entry.
class LayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class StreetKind { avenue, street, tunnel, pier };

struct ProfilePoint {
    float s = 0;  // station along the centre line
    float y = 0;  // road surface height there
};

struct Street {
    std::string id;
    std::string name;
    StreetKind kind = StreetKind::street;
    std::vector<Vec2> points;  // centre line (x, z); a one-way street runs first to last
    float width = 8;           // carriageway, kerb to kerb
    int lanes = 2;
    float lane_width = 4;
    bool oneway = false;
    float pavement = 3;  // each side; 0 on open decks
    float kerb = 0.15f;  // pavement top above the road
    std::vector<ProfilePoint> profile;  // empty: flat at y = 0

    // Derived when the layout is finished (finish_layout): arc length at each point.
    std::vector<float> station;
    float length() const { return station.empty() ? 0.0f : station.back(); }
};

struct JunctionArm {
    int street = -1;
    float s = 0;
};

struct Junction {
    std::string id;
    Vec3 pos{0};
    std::vector<JunctionArm> arms;
    float corner_radius = 4;  // kerb rounding at the corners
};

struct Building {
    std::vector<Vec2> footprint;
    float height = 10;  // above the block ground
    std::string style;  // facade style name
};

enum class BlockKind { buildings, park, plaza };

struct Block {
    std::string id;
    std::string name;
    BlockKind kind = BlockKind::buildings;
    std::vector<Vec2> footprint;  // the ground inside the surrounding pavements
    float ground = 0.15f;
    std::vector<Building> buildings;
    std::vector<Vec2> trees;
};

struct Water {
    float level = -2;  // surface height
    float bed = -8;    // harbour floor
    std::vector<Vec2> polygon;
};

// A quayside apron between the waterfront pavement and the water's edge.
struct Quay {
    std::string id;
    std::vector<Vec2> polygon;
    float deck = 0.15f;
    std::vector<Vec2> edge;  // the open water edge, no kerb: cars can drive off
};

// A pier deck over the water, carrying the street `street`.
struct Pier {
    std::string id;
    int street = -1;
    std::vector<Vec2> polygon;
    float deck = 0;
    float pile_spacing = 8;
};

struct Box {
    Vec3 center{0};
    Vec3 size{0};
    bool contains(Vec3 p) const;
};

struct Portal {
    Vec3 pos{0};
    float yaw = 0;  // looking into the tunnel
};

struct Tunnel {
    int street = -1;
    float covered_from = 0, covered_to = 0;  // stations of the roofed part
    float clearance = 6;                     // floor to ceiling
    std::vector<Portal> portals;
    Box trigger;                          // the volume tagged "tunel"
    std::vector<std::vector<Vec2>> roof;  // ground over the roofed part (not under water)
    std::vector<Vec3> lights;             // ceiling lamps
};

struct Wall {
    std::string id;
    std::vector<Vec2> points;
    float height = 3;
};

// Lamp-post model shared by every post: the arm reaches `arm` along the post's
// forward axis (towards the road) at `height`; a second head reaches backwards.
struct LampModel {
    float height = 8;
    float arm = 1.6f;
};

struct LampPost {
    Vec3 pos{0};  // foot of the post
    float yaw = 0;
    int heads = 1;  // 1 or 2
    int street = -1;
};

enum class DecoKind { bench, bin, cone, kennel, hydrant };

struct Decoration {
    DecoKind kind = DecoKind::bench;
    Vec3 pos{0};
    float yaw = 0;
    std::string group;  // kennels: the "perrero…" parent they stand under
};

struct Pose {
    Vec3 pos{0};
    float yaw = 0;
};

struct RoadNode {
    std::string name;
    Vec3 pos{0};  // 1 m above the road
    std::vector<int> next;
    int street = -1;
    int lane = -1;  // -1: a turning node at a dead end
};

struct RoutePoint {
    Vec3 pos{0};  // 2.5 m above the road
    float yaw = 0;  // point 0 looks back along its approach; the others along the way on
};

struct Route {
    std::string name;   // level object name
    std::string title;
    std::vector<std::string> features;  // "tunnel", "quay", "pier"
    float length = 0;   // driven length along the streets, start to finish
    std::vector<RoutePoint> points;
};

struct RandomRoute {
    std::string name = "zniveles";
    int first_node = 0;
    int cuantos = 10;
};

struct Layout {
    std::string name;
    Vec2 bounds_min{0}, bounds_max{0};
    LampModel lamp;
    std::vector<Street> streets;
    std::vector<Junction> junctions;
    std::vector<Block> blocks;
    Water water;
    std::vector<Quay> quays;
    std::vector<Pier> piers;
    Tunnel tunnel;
    std::vector<Wall> walls;
    std::vector<LampPost> lamp_posts;
    std::vector<Decoration> decorations;
    std::vector<RoadNode> nodes;
    std::vector<Pose> reset_points;
    std::vector<Pose> free_drive_start;
    std::vector<Route> routes;  // in level order
    RandomRoute random_route;

    int street_index(const std::string& id) const;  // -1 when absent
};

// The files of a layout directory.
inline constexpr const char* kLayoutFiles[] = {"layout.json", "network.json", "placements.json", "levels.json"};

// The city the game reads: <assets>/city, where the program finds its data (the
// source tree's from a build tree, the installed one otherwise), or <dir>/city
// after set_assets_dir (an empty dir goes back to the found one).
std::filesystem::path default_layout_dir();
void set_assets_dir(const std::filesystem::path& dir);

// Reads a layout directory; throws LayoutError, and nothing else, on a missing or
// unreadable file or malformed data.
Layout load_layout(const std::filesystem::path& dir);
// Writes the layout as the four files; throws LayoutError when a file cannot be written.
void save_layout(const Layout& layout, const std::filesystem::path& dir);
// The text of each file, in kLayoutFiles order (the writer's exact output).
std::vector<std::string> layout_texts(const Layout& layout);

// Arc length at each centre-line point.
void compute_stations(Street& s);

// Derives the stations of every street and checks cross references and values;
// throws LayoutError. The loader runs it; generators run it before saving.
void finish_layout(Layout& layout);

const char* to_string(StreetKind k);
const char* to_string(BlockKind k);
const char* to_string(DecoKind k);
// Object name of a decoration in the scene ("hidrante" for hydrants).
const char* object_name(DecoKind k);

Vec3 yaw_forward(float yaw_deg);
float yaw_of(Vec2 dir_xz);

}  // namespace kel::content::city
