// Reading, writing and checking the layout files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "content/city/layout.h"
#include "content/city/query.h"
#include "engine/platform/paths.h"

namespace kel::content::city {

using json = nlohmann::ordered_json;

// ---------------------------------------------------------------- names

const char* to_string(StreetKind k) {
    // No default label: "?" is returned just for a value outside the enumerators. layout_text
    // writes these spellings and the reader matches against kStreetKinds, so a kind added or
    // renamed here must be changed in that table too, or a saved file would not load again.
    switch (k) {
        case StreetKind::avenue: return "avenue";
        case StreetKind::street: return "street";
        case StreetKind::tunnel: return "tunnel";
        case StreetKind::pier: return "pier";
    }
    return "?";
}
// Pairs with kBlockKinds in the same way: the word written here has to be one the table knows.
const char* to_string(BlockKind k) {
    switch (k) {
        case BlockKind::buildings: return "buildings";
        case BlockKind::park: return "park";
        case BlockKind::plaza: return "plaza";
    }
    return "?";
}
// The file spelling of a decoration, matched on reading through kDecoKinds. It is separate from
// object_name, whose words do not go into the layout files.
const char* to_string(DecoKind k) {
    switch (k) {
        case DecoKind::bench: return "bench";
        case DecoKind::bin: return "bin";
        case DecoKind::cone: return "cone";
        case DecoKind::kennel: return "kennel";
        case DecoKind::hydrant: return "hydrant";
    }
    return "?";
}
// A second set of words for the same enumerators. Neither the reader nor the writer below uses it,
// so changing one of these leaves the file format as it is.
const char* object_name(DecoKind k) {
    switch (k) {
        case DecoKind::bench: return "banco";
        case DecoKind::bin: return "papelera";
        case DecoKind::cone: return "cono";
        case DecoKind::kennel: return "caseta_perro";
        case DecoKind::hydrant: return "hidrante";
    }
    return "?";
}

// Yaw 0 points along +z and yaw 90 along +x, so x takes the sine and z the cosine. The result is
// level and of unit length.
Vec3 yaw_forward(float yaw_deg) {
    float r = yaw_deg * kDeg2Rad;
    return {std::sin(r), 0.0f, std::cos(r)};
}

// The inverse of yaw_forward for a ground direction, where d.y holds the world's z. Hence atan2
// gets x first: (0, 1) gives 0 and (1, 0) gives 90. atan2 answers in -180…180, so (-1, 0) comes
// out as -90 and is shifted to 270. A zero vector gives 0.
float yaw_of(Vec2 d) {
    float y = std::atan2(d.x, d.y) * kRad2Deg;
    return y < 0 ? y + 360.0f : y;
}

// The box is aligned to the axes and size is its full extent, so half of it is compared on each
// side of the center. Faces count as inside: with center.x 10 and size.x 4, x from 8 to 12 passes.
bool Box::contains(Vec3 p) const {
    Vec3 h = size * 0.5f;
    return std::abs(p.x - center.x) <= h.x && std::abs(p.y - center.y) <= h.y && std::abs(p.z - center.z) <= h.z;
}

// Linear search with an exact, case-sensitive match. It returns -1 when no street has the id, so
// callers must test the result before using it as an index.
int Layout::street_index(const std::string& id) const {
    for (size_t i = 0; i < streets.size(); ++i)
        if (streets[i].id == id) return int(i);
    return -1;
}

void set_assets_dir(const std::filesystem::path& dir) { paths::set_assets_dir(dir); }
// Asks paths for the assets folder on each call instead of keeping a copy.
std::filesystem::path default_layout_dir() { return paths::assets_dir() / "city"; }

// ---------------------------------------------------------------- reading

namespace {

// One row of a spelling table: the enumerator and the word that stands for it in the files.
// Reader::enumeration scans such a table and also builds its error message from it.
template <class E>
struct EnumName {
    E value;
    const char* name;
};
// Must list the same words as to_string(StreetKind). The order matters just for the list of
// choices shown in an error.
constexpr EnumName<StreetKind> kStreetKinds[] = {{StreetKind::avenue, "avenue"},
                                                 {StreetKind::street, "street"},
                                                 {StreetKind::tunnel, "tunnel"},
                                                 {StreetKind::pier, "pier"}};
constexpr EnumName<BlockKind> kBlockKinds[] = {
    {BlockKind::buildings, "buildings"}, {BlockKind::park, "park"}, {BlockKind::plaza, "plaza"}};
constexpr EnumName<DecoKind> kDecoKinds[] = {{DecoKind::bench, "bench"},
                                             {DecoKind::bin, "bin"},
                                             {DecoKind::cone, "cone"},
                                             {DecoKind::kennel, "kennel"},
                                             {DecoKind::hydrant, "hydrant"}};

// Walks one file's JSON, keeping the path to the value being read for messages.
class Reader {
public:
    // The file name is the one thing a Reader stores, and it serves as the prefix of messages. The
    // JSON value and its path are passed to each call, so one Reader can serve the whole document.
    explicit Reader(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void fail(const std::string& where, const std::string& what) const {
        throw LayoutError(file_ + ": " + (where.empty() ? std::string("top level") : where) + ": " + what);
    }

    // Returns a reference into the parsed document, so that document must outlive it. When the key
    // is missing, the error carries the path of the enclosing object, as there is no value to
    // point at.
    const json& member(const json& obj, const std::string& where, const char* key) const {
        if (!obj.is_object()) fail(where, "expected an object");
        auto it = obj.find(key);
        if (it == obj.end()) fail(where, std::string("missing \"") + key + "\"");
        return *it;
    }
    // Gives nullptr for an absent key. A key written with a JSON null counts as present, so
    // "kerb": null is refused by the number check instead of falling back to the default.
    const json* optional(const json& obj, const std::string& where, const char* key) const {
        if (!obj.is_object()) fail(where, "expected an object");
        auto it = obj.find(key);
        return it == obj.end() ? nullptr : &*it;
    }
    // Extends a path by a key: "streets[2]" and "width" give "streets[2].width". At the top level
    // there is no leading dot.
    static std::string at(const std::string& where, const char* key) {
        return where.empty() ? std::string(key) : where + "." + key;
    }
    static std::string at(const std::string& where, size_t i) { return where + "[" + std::to_string(i) + "]"; }

    // Accepts integers and fractions alike. The limit of one million either way, itself allowed,
    // is tested on the double, before narrowing to float could lose digits or overflow.
    float number(const json& v, const std::string& where) const {
        if (!v.is_number()) fail(where, "expected a number");
        double d = v.get<double>();
        if (!std::isfinite(d) || std::abs(d) > 1e6) fail(where, "number out of range");
        return float(d);
    }
    float number(const json& obj, const std::string& where, const char* key) const {
        return number(member(obj, where, key), at(where, key));
    }
    // The default applies only when the key is absent; a value that is present but wrong still
    // fails.
    float number_or(const json& obj, const std::string& where, const char* key, float def) const {
        const json* v = optional(obj, where, key);
        return v ? number(*v, at(where, key)) : def;
    }
    // Both limits are inclusive and must fit an int, since the result is cast to one. A number
    // written as 3.0 is held as floating point and is refused, even though its value is whole.
    int integer(const json& v, const std::string& where, long lo, long hi) const {
        if (!v.is_number_integer()) fail(where, "expected an integer");
        // Above the signed range the value is held unsigned; reading it signed would wrap it.
        bool huge = v.is_number_unsigned() && v.get<unsigned long long>() > (unsigned long long)(hi);
        // For an unsigned value above hi, such as 18446744073709551615, hi stands in for n and the
        // huge flag forces the failure on the next line. Read as signed, that value would have
        // become -1, which a range starting at -1 would accept.
        long long n = huge ? hi : v.get<long long>();
        if (huge || n < lo || n > hi) fail(where, "integer out of range " + std::to_string(lo) + "…" + std::to_string(hi));
        return int(n);
    }
    int integer(const json& obj, const std::string& where, const char* key, long lo, long hi) const {
        return integer(member(obj, where, key), at(where, key), lo, hi);
    }
    std::string text(const json& obj, const std::string& where, const char* key) const {
        const json& v = member(obj, where, key);
        if (!v.is_string()) fail(at(where, key), "expected a string");
        return v.get<std::string>();
    }
    std::string text_or(const json& obj, const std::string& where, const char* key, std::string def) const {
        const json* v = optional(obj, where, key);
        if (!v) return def;
        if (!v->is_string()) fail(at(where, key), "expected a string");
        return v->get<std::string>();
    }
    bool boolean(const json& obj, const std::string& where, const char* key, bool def) const {
        const json* v = optional(obj, where, key);
        if (!v) return def;
        if (!v->is_boolean()) fail(at(where, key), "expected true or false");
        return v->get<bool>();
    }
    const json& array(const json& obj, const std::string& where, const char* key) const {
        const json& v = member(obj, where, key);
        if (!v.is_array()) fail(at(where, key), "expected an array");
        return v;
    }
    // Used for ground positions, so the second number, z, lands in Vec2::y. It also serves for
    // plain pairs such as a station with its value.
    Vec2 vec2(const json& v, const std::string& where) const {
        if (!v.is_array() || v.size() != 2) fail(where, "expected [x, z]");
        // The size_t casts choose the index overload of at(): a bare 0 could equally convert to a
        // null const char*, and the call would be ambiguous.
        return {number(v[0], at(where, size_t(0))), number(v[1], at(where, size_t(1)))};
    }
    Vec3 vec3(const json& v, const std::string& where) const {
        if (!v.is_array() || v.size() != 3) fail(where, "expected [x, y, z]");
        return {number(v[0], at(where, size_t(0))), number(v[1], at(where, size_t(1))),
                number(v[2], at(where, size_t(2)))};
    }
    Vec3 vec3(const json& obj, const std::string& where, const char* key) const {
        return vec3(member(obj, where, key), at(where, key));
    }
    // Converts the points before it counts them, so a malformed point is reported ahead of a list
    // that is too short. The key itself is required; a min of 0 just allows an empty array.
    std::vector<Vec2> points(const json& obj, const std::string& where, const char* key, size_t min) const {
        const json& arr = array(obj, where, key);
        std::vector<Vec2> out;
        for (size_t i = 0; i < arr.size(); ++i) out.push_back(vec2(arr[i], at(at(where, key), i)));
        if (out.size() < min) fail(at(where, key), "needs at least " + std::to_string(min) + " points");
        return out;
    }
    // N is deduced from the table, so a longer table needs no change here. The match is exact, and
    // the list of accepted words is put together only once nothing has matched.
    template <class E, size_t N>
    E enumeration(const json& obj, const std::string& where, const char* key, const EnumName<E> (&names)[N]) const {
        std::string t = text(obj, where, key);
        for (const auto& n : names)
            if (t == n.name) return n.value;
        std::string list;
        for (const auto& n : names) list += std::string(list.empty() ? "" : ", ") + n.name;
        fail(at(where, key), "unknown value \"" + t + "\" (one of " + list + ")");
    }
    // Turns a street id from the file into an index in l.streets. That works only after the
    // streets have been read, and the index stays right because loading appends streets without
    // reordering them.
    int street_ref(const Layout& l, const json& obj, const std::string& where, const char* key) const {
        std::string id = text(obj, where, key);
        int i = l.street_index(id);
        if (i < 0) fail(at(where, key), "no street with id \"" + id + "\"");
        return i;
    }
    // The format is checked before the version, so a file put in another's place is reported as
    // the wrong format. Version 2 passes the integer range and then fails as unsupported; 5000
    // fails the range itself.
    void header(const json& doc, const char* format) const {
        if (!doc.is_object()) fail("", "expected a JSON object");
        if (text(doc, "", "format") != format) fail("format", std::string("expected \"") + format + "\"");
        if (integer(doc, "", "version", 0, 1000) != 1) fail("version", "unsupported version (this build reads 1)");
    }

    const std::string& file() const { return file_; }

private:
    std::string file_;
};

// Builds the document and remembers where parsing stopped: an out-of-range number
// (1e400) is reported without a position of its own.
class DomBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    using json_sax_dom_parser::json_sax_dom_parser;
    // sax_parse takes the handler's own type, so this hides the base function without being
    // virtual. Being a template keeps the exception's exact type, which read_json needs in order
    // to tell a syntax error from a number out of range.
    template <class E>
    bool parse_error(std::size_t position, const std::string& token, const E& e) {
        // Must come before the base call, which throws under its default settings and so would
        // skip anything after it.
        failed_at = position;
        return json_sax_dom_parser::parse_error(position, token, e);
    }
    std::size_t failed_at = 0;
};

// "line 3, column 14" of a byte offset (1-based, as editors count).
std::string text_position(const std::string& text, std::size_t offset) {
    // The offset is taken as the number of bytes read so far. For "ab\ncd" and offset 5 there is
    // one newline among those bytes, so the line is 2; it sits at index 2, so the column is 5 - 2
    // - 1 = 2, the "d".
    offset = std::min(offset, text.size());
    std::size_t line = 1 + size_t(std::count(text.begin(), text.begin() + long(offset), '\n'));
    // Searching from offset - 1 keeps to the bytes already read. Offset 0 is handled apart because
    // the subtraction would wrap around.
    std::size_t last_nl = offset == 0 ? std::string::npos : text.rfind('\n', offset - 1);
    std::size_t column = last_nl == std::string::npos ? offset : offset - last_nl - 1;
    // Column 0 arises at offset 0 or when the last byte read is a newline; it is shown as 1.
    // Columns count bytes, so an accented letter in UTF-8 takes two.
    return "line " + std::to_string(line) + ", column " + std::to_string(column == 0 ? 1 : column);
}

// Reads the whole file into memory first, because the text is needed again to turn a byte offset
// into a line and column. Binary mode keeps those offsets equal to the ones in the file. An empty
// file gets past the stream checks and is refused by the parser.
json read_json(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LayoutError(path.string() + ": cannot open the file");
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw LayoutError(path.string() + ": cannot read the file");
    const std::string text = ss.str();
    json doc;
    // The builder fills doc by reference, so doc has to be declared first and stay in place while
    // parsing runs.
    DomBuilder builder(doc);
    try {
        json::sax_parse(text, &builder);
    } catch (const json::parse_error& e) {  // names its own position
        throw LayoutError(path.string() + ": not valid JSON: " + e.what());
    } catch (const json::exception& e) {  // a number beyond a double's range, which does not
        throw LayoutError(path.string() + ": not valid JSON at " + text_position(text, builder.failed_at) + ": " + e.what());
    }
    return doc;
}

// The keys are the ones jpose writes. Used for reset points, free-drive starts and route points.
Pose read_pose(const Reader& r, const json& v, const std::string& w) {
    return {r.vec3(v, w, "p"), r.number(v, w, "yaw")};
}

// Appends to l, which is expected to be empty. Streets are read before junctions, piers and the
// tunnel because those name streets by id and store the index. The order of keys in the file
// itself does not matter, as each is looked up by name.
void read_layout_file(Layout& l, const json& doc, const Reader& r) {
    r.header(doc, "kelvora-city");
    l.name = r.text_or(doc, "", "name", "");
    {
        const json& b = r.array(doc, "", "bounds");
        if (b.size() != 2) r.fail("bounds", "expected [[min x, min z], [max x, max z]]");
        l.bounds_min = r.vec2(b[0], "bounds[0]");
        l.bounds_max = r.vec2(b[1], "bounds[1]");
    }
    // Without this key the values already in l.lamp stay. When it is there, both height and arm
    // are required.
    if (const json* lamp = r.optional(doc, "", "lamp")) {
        l.lamp.height = r.number(*lamp, "lamp", "height");
        l.lamp.arm = r.number(*lamp, "lamp", "arm");
    }
    const json& streets = r.array(doc, "", "streets");
    for (size_t i = 0; i < streets.size(); ++i) {
        const json& v = streets[i];
        std::string w = Reader::at("streets", i);
        Street s;
        s.id = r.text(v, w, "id");
        // A street without a name is shown by its id, so the id has to be read first.
        s.name = r.text_or(v, w, "name", s.id);
        s.kind = r.enumeration(v, w, "kind", kStreetKinds);
        s.width = r.number(v, w, "width");
        s.lanes = r.integer(v, w, "lanes", 1, 8);
        s.lane_width = r.number(v, w, "lane_width");
        s.oneway = r.boolean(v, w, "oneway", false);
        s.pavement = r.number_or(v, w, "pavement", 0);
        s.kerb = r.number_or(v, w, "kerb", 0.15f);
        // Each entry is a pair of station and y, not a ground point; vec2 is borrowed for its
        // check of two numbers. That the stations increase is checked later, in finish_layout.
        if (const json* prof = r.optional(v, w, "profile")) {
            if (!prof->is_array()) r.fail(Reader::at(w, "profile"), "expected an array");
            for (size_t k = 0; k < prof->size(); ++k) {
                Vec2 sy = r.vec2((*prof)[k], Reader::at(Reader::at(w, "profile"), k));
                s.profile.push_back({sy.x, sy.y});
            }
        }
        s.points = r.points(v, w, "points", 2);
        // Done before the street is added, so it is compared with the earlier ones and not with
        // itself. A repeated id would make later references resolve to the first street alone.
        if (l.street_index(s.id) >= 0) r.fail(Reader::at(w, "id"), "duplicate street id \"" + s.id + "\"");
        l.streets.push_back(std::move(s));
    }
    const json& junctions = r.array(doc, "", "junctions");
    for (size_t i = 0; i < junctions.size(); ++i) {
        const json& v = junctions[i];
        std::string w = Reader::at("junctions", i);
        Junction j;
        j.id = r.text(v, w, "id");
        j.pos = r.vec3(v, w, "pos");
        j.corner_radius = r.number_or(v, w, "corner_radius", 4);
        const json& arms = r.array(v, w, "arms");
        // An arm is a mixed pair such as ["main", 42.5], so vec2 and street_ref, which expects an
        // object with a key, do not fit, and the id is resolved by hand.
        for (size_t k = 0; k < arms.size(); ++k) {
            std::string aw = Reader::at(Reader::at(w, "arms"), k);
            const json& a = arms[k];
            if (!a.is_array() || a.size() != 2 || !a[0].is_string()) r.fail(aw, "expected [street id, station]");
            JunctionArm arm;
            arm.street = l.street_index(a[0].get<std::string>());
            if (arm.street < 0) r.fail(aw, "no street with id \"" + a[0].get<std::string>() + "\"");
            // Whether the station lies on the street is left to finish_layout, which measures the
            // streets first.
            arm.s = r.number(a[1], Reader::at(aw, size_t(1)));
            j.arms.push_back(arm);
        }
        if (j.arms.size() < 2) r.fail(Reader::at(w, "arms"), "a junction joins at least two streets");
        l.junctions.push_back(std::move(j));
    }
    const json& blocks = r.array(doc, "", "blocks");
    for (size_t i = 0; i < blocks.size(); ++i) {
        const json& v = blocks[i];
        std::string w = Reader::at("blocks", i);
        Block b;
        b.id = r.text(v, w, "id");
        b.name = r.text_or(v, w, "name", "");
        b.kind = r.enumeration(v, w, "kind", kBlockKinds);
        b.ground = r.number_or(v, w, "ground", 0.15f);
        b.footprint = r.points(v, w, "footprint", 3);
        // points() requires its key, so presence is tested first. With a minimum of 0, an empty
        // list is as good as none.
        if (r.optional(v, w, "trees")) b.trees = r.points(v, w, "trees", 0);
        if (const json* bs = r.optional(v, w, "buildings")) {
            if (!bs->is_array()) r.fail(Reader::at(w, "buildings"), "expected an array");
            for (size_t k = 0; k < bs->size(); ++k) {
                std::string bw = Reader::at(Reader::at(w, "buildings"), k);
                Building bd;
                bd.height = r.number((*bs)[k], bw, "height");
                bd.style = r.text((*bs)[k], bw, "style");
                bd.footprint = r.points((*bs)[k], bw, "footprint", 3);
                b.buildings.push_back(std::move(bd));
            }
        }
        l.blocks.push_back(std::move(b));
    }
    {
        // Water is a single required object, unlike the lists around it.
        const json& v = r.member(doc, "", "water");
        l.water.level = r.number(v, "water", "level");
        l.water.bed = r.number(v, "water", "bed");
        l.water.polygon = r.points(v, "water", "polygon", 3);
    }
    const json& quays = r.array(doc, "", "quays");
    for (size_t i = 0; i < quays.size(); ++i) {
        std::string w = Reader::at("quays", i);
        Quay q;
        q.id = r.text(quays[i], w, "id");
        q.deck = r.number(quays[i], w, "deck");
        q.polygon = r.points(quays[i], w, "polygon", 3);
        q.edge = r.points(quays[i], w, "edge", 2);
        l.quays.push_back(std::move(q));
    }
    const json& piers = r.array(doc, "", "piers");
    for (size_t i = 0; i < piers.size(); ++i) {
        std::string w = Reader::at("piers", i);
        Pier p;
        p.id = r.text(piers[i], w, "id");
        p.street = r.street_ref(l, piers[i], w, "street");
        p.deck = r.number(piers[i], w, "deck");
        p.pile_spacing = r.number_or(piers[i], w, "pile_spacing", 8);
        p.polygon = r.points(piers[i], w, "polygon", 3);
        l.piers.push_back(std::move(p));
    }
    {
        const json& v = r.member(doc, "", "tunnel");
        const std::string w = "tunnel";
        Tunnel& t = l.tunnel;
        t.street = r.street_ref(l, v, w, "street");
        // Two stations along the tunnel's street, from and to. finish_layout insists that the
        // second is the larger.
        Vec2 cov = r.vec2(r.member(v, w, "covered"), "tunnel.covered");
        t.covered_from = cov.x;
        t.covered_to = cov.y;
        t.clearance = r.number(v, w, "clearance");
        const json& portals = r.array(v, w, "portals");
        for (size_t i = 0; i < portals.size(); ++i) {
            std::string pw = Reader::at("tunnel.portals", i);
            t.portals.push_back({r.vec3(portals[i], pw, "pos"), r.number(portals[i], pw, "yaw")});
        }
        const json& trig = r.member(v, w, "trigger");
        t.trigger.center = r.vec3(trig, "tunnel.trigger", "center");
        t.trigger.size = r.vec3(trig, "tunnel.trigger", "size");
        // A list of polygons, each a bare array without a key, so Reader::points cannot be used
        // and its minimum of three points is checked here.
        const json& roof = r.array(v, w, "roof");
        for (size_t i = 0; i < roof.size(); ++i) {
            std::vector<Vec2> poly;
            std::string rw = Reader::at("tunnel.roof", i);
            if (!roof[i].is_array() || roof[i].size() < 3) r.fail(rw, "expected a polygon of at least 3 points");
            for (size_t k = 0; k < roof[i].size(); ++k) poly.push_back(r.vec2(roof[i][k], Reader::at(rw, k)));
            t.roof.push_back(std::move(poly));
        }
        const json& lights = r.array(v, w, "lights");
        for (size_t i = 0; i < lights.size(); ++i) t.lights.push_back(r.vec3(lights[i], Reader::at("tunnel.lights", i)));
    }
    const json& walls = r.array(doc, "", "walls");
    for (size_t i = 0; i < walls.size(); ++i) {
        std::string w = Reader::at("walls", i);
        l.walls.push_back(
            {r.text(walls[i], w, "id"), r.points(walls[i], w, "points", 2), r.number(walls[i], w, "height")});
    }
}

// Needs the streets in l already, since each node names one by id. Successors, by contrast, are
// plain positions in the nodes array.
void read_network_file(Layout& l, const json& doc, const Reader& r) {
    r.header(doc, "kelvora-city-network");
    const json& nodes = r.array(doc, "", "nodes");
    l.nodes.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const json& v = nodes[i];
        std::string w = Reader::at("nodes", i);
        RoadNode n;
        n.name = r.text(v, w, "name");
        n.pos = r.vec3(v, w, "p");
        n.street = r.street_ref(l, v, w, "street");
        // -1 is accepted as well as the numbers 0 to 16.
        n.lane = r.integer(v, w, "lane", -1, 16);
        const json& next = r.array(v, w, "next");
        if (next.empty()) r.fail(Reader::at(w, "next"), "a road node needs at least one successor");
        // The limit comes from the size of the JSON array and not from l.nodes, which is still
        // filling up, so a node may point forward. With 3 nodes, 0 to 2 are valid, and node 0 may
        // lead to node 2.
        for (size_t k = 0; k < next.size(); ++k)
            n.next.push_back(r.integer(next[k], Reader::at(Reader::at(w, "next"), k), 0, long(nodes.size()) - 1));
        l.nodes.push_back(std::move(n));
    }
    const json& resets = r.array(doc, "", "reset_points");
    for (size_t i = 0; i < resets.size(); ++i) l.reset_points.push_back(read_pose(r, resets[i], Reader::at("reset_points", i)));
    // An empty array gets through here; finish_layout is what demands at least one start.
    const json& starts = r.array(doc, "", "free_drive_start");
    for (size_t i = 0; i < starts.size(); ++i)
        l.free_drive_start.push_back(read_pose(r, starts[i], Reader::at("free_drive_start", i)));
}

// Lamp posts name a street by id, so the layout file has to be read before this one.
void read_placements_file(Layout& l, const json& doc, const Reader& r) {
    r.header(doc, "kelvora-city-placements");
    const json& posts = r.array(doc, "", "lamp_posts");
    for (size_t i = 0; i < posts.size(); ++i) {
        std::string w = Reader::at("lamp_posts", i);
        LampPost p;
        p.pos = r.vec3(posts[i], w, "p");
        p.yaw = r.number(posts[i], w, "yaw");
        p.heads = r.integer(posts[i], w, "heads", 1, 2);
        p.street = r.street_ref(l, posts[i], w, "street");
        l.lamp_posts.push_back(p);
    }
    const json& deco = r.array(doc, "", "decorations");
    for (size_t i = 0; i < deco.size(); ++i) {
        std::string w = Reader::at("decorations", i);
        Decoration d;
        d.kind = r.enumeration(deco[i], w, "kind", kDecoKinds);
        d.pos = r.vec3(deco[i], w, "p");
        d.yaw = r.number(deco[i], w, "yaw");
        d.group = r.text_or(deco[i], w, "group", "");
        // The text may stand anywhere in the group. A kennel with no group at all also fails,
        // because the group then defaults to an empty string.
        if (d.kind == DecoKind::kennel && d.group.find("perrero") == std::string::npos)
            r.fail(Reader::at(w, "group"), "a kennel stands under a group whose name contains \"perrero\"");
        l.decorations.push_back(std::move(d));
    }
}

// Names no streets, but random_route points into the road nodes. That link is checked in
// finish_layout, once the whole layout is there.
void read_levels_file(Layout& l, const json& doc, const Reader& r) {
    r.header(doc, "kelvora-city-levels");
    const json& levels = r.array(doc, "", "levels");
    for (size_t i = 0; i < levels.size(); ++i) {
        const json& v = levels[i];
        std::string w = Reader::at("levels", i);
        Route rt;
        rt.name = r.text(v, w, "name");
        rt.title = r.text_or(v, w, "title", "");
        rt.length = r.number_or(v, w, "length", 0);
        if (const json* f = r.optional(v, w, "features")) {
            if (!f->is_array()) r.fail(Reader::at(w, "features"), "expected an array");
            for (size_t k = 0; k < f->size(); ++k) {
                if (!(*f)[k].is_string()) r.fail(Reader::at(Reader::at(w, "features"), k), "expected a string");
                rt.features.push_back((*f)[k].get<std::string>());
            }
        }
        const json& pts = r.array(v, w, "points");
        // The limits are inclusive, and finish_layout applies the same ones to a layout that did
        // not come from a file. The two places have to change together.
        if (pts.size() < 2 || pts.size() > 300) r.fail(Reader::at(w, "points"), "a level route needs 2…300 points");
        for (size_t k = 0; k < pts.size(); ++k) {
            Pose p = read_pose(r, pts[k], Reader::at(Reader::at(w, "points"), k));
            // read_pose checks the two fields, which are then copied into a route point;
            // levels_text goes the other way.
            rt.points.push_back({p.pos, p.yaw});
        }
        l.routes.push_back(std::move(rt));
    }
    const json& rr = r.member(doc, "", "random_route");
    l.random_route.name = r.text(rr, "random_route", "name");
    // This wide limit just keeps the value non-negative and within an int. The real bound, the
    // number of road nodes, is tested in finish_layout.
    l.random_route.first_node = r.integer(rr, "random_route", "first_node", 0, 1 << 30);
    l.random_route.cuantos = r.integer(rr, "random_route", "cuantos", 1, 300);
}

}  // namespace

// Reads the four files into one local Layout, then lets finish_layout check the links between
// them. The caller gets a finished layout or a LayoutError, not a half-filled one, because l is
// returned only at the end.
Layout load_layout(const std::filesystem::path& dir) {
    Layout l;
    auto load = [&](const char* name, void (*fn)(Layout&, const json&, const Reader&)) {
        std::filesystem::path p = dir / name;
        // Whatever goes wrong below, the caller gets a LayoutError naming the file:
        // an exception of another kind would end the game instead.
        try {
            // doc stays alive until fn returns, which the references handed out by Reader rely on.
            json doc = read_json(p);
            Reader r(p.string());
            fn(l, doc, r);
        } catch (const LayoutError&) {
            // Already carries the file name and the path to the value, so it goes on unchanged
            // instead of getting a second prefix.
            throw;
        } catch (const std::exception& e) {  // a case the reader did not foresee
            throw LayoutError(p.string() + ": " + e.what());
        }
    };
    // The layout file must come first, because the network and placements readers look up street
    // ids in it. The indices must also agree with the order of layout_texts, which save_layout
    // pairs with the same names.
    load(kLayoutFiles[0], read_layout_file);
    load(kLayoutFiles[1], read_network_file);
    load(kLayoutFiles[2], read_placements_file);
    load(kLayoutFiles[3], read_levels_file);
    try {
        finish_layout(l);
    } catch (const LayoutError&) {
        throw;
    } catch (const std::exception& e) {
        // By now several files have been combined, so the message names the folder rather than one
        // of them.
        throw LayoutError(dir.string() + ": " + e.what());
    }
    return l;
}

// ---------------------------------------------------------------- checking

void compute_stations(Street& s) {
    // Station 0 is the first point, and each later one adds the straight distance from the point
    // before. Points (0, 0), (3, 4) and (3, 10) give 0, 5 and 11. Unlike finish_layout this checks
    // nothing, and with no points it still leaves one station, 0.
    s.station.assign(1, 0.0f);
    for (size_t i = 1; i < s.points.size(); ++i) s.station.push_back(s.station.back() + glm::length(s.points[i] - s.points[i - 1]));
}

// Changes the layout as well as checking it: it fills in the street stations and clamps the
// junction arms. The first broken rule throws, and the changes made up to then remain in l.
// Running it again on a finished layout gives the same result.
void finish_layout(Layout& l) {
    auto fail = [](const std::string& what) { throw LayoutError("layout: " + what); };
    for (Street& s : l.streets) {
        std::string w = "street \"" + s.id + "\"";
        if (s.points.size() < 2) fail(w + " needs at least two points");
        // Written as !(x > 0) rather than x <= 0 so that NaN is refused too.
        if (!(s.width > 0) || !(s.lane_width > 0) || s.lanes < 1) fail(w + " needs a positive width and lanes");
        // The slack of one centimetre allows for widths rounded on saving. Four lanes of 3.5 make
        // 14, which passes with a width of 13.995 but not with 13.9.
        if (s.lanes * s.lane_width > s.width + 0.01f) fail(w + ": its lanes are wider than the carriageway");
        // Three lanes are therefore accepted only on a one-way street.
        if (!s.oneway && s.lanes % 2 != 0) fail(w + ": a two-way street has an even number of lanes");
        if (s.pavement < 0 || s.kerb < 0) fail(w + ": negative pavement or kerb");
        s.station.assign(1, 0.0f);
        for (size_t i = 1; i < s.points.size(); ++i) {
            float d = glm::length(s.points[i] - s.points[i - 1]);
            // Points a millimetre apart or less count as the same, so each segment kept has a
            // length to divide by or take a direction from. The negated test catches NaN as well.
            if (!(d > 1e-3f)) fail(w + ": points " + std::to_string(i - 1) + " and " + std::to_string(i) + " coincide");
            s.station.push_back(s.station.back() + d);
        }
        // Equal stations are refused along with falling ones. Starting at 1 lets an empty profile
        // or a single entry pass.
        for (size_t i = 1; i < s.profile.size(); ++i)
            if (!(s.profile[i].s > s.profile[i - 1].s)) fail(w + ": profile stations must increase");
    }
    // Runs after the street loop so that the stations are in place. The arm's street index is used
    // unchecked here: the reader has resolved it, and a layout built in code must hold a valid
    // one.
    for (Junction& j : l.junctions)
        for (JunctionArm& a : j.arms) {
            const Street& s = l.streets[size_t(a.street)];
            // Points are stored to the centimetre, so a long street's length may shift a little.
            if (a.s < -2 || a.s > s.length() + 2)
                fail("junction \"" + j.id + "\": station " + std::to_string(a.s) + " lies off street \"" + s.id + "\"");
            // Takes up the tolerance allowed above: on a street 100 long, 101.5 becomes 100 and -1
            // becomes 0, while 103 has already been refused. Later code can then count on a
            // station within the street.
            a.s = std::clamp(a.s, 0.0f, s.length());
        }
    for (const Block& b : l.blocks)
        for (const Building& bd : b.buildings)
            if (!(bd.height > 0)) fail("block \"" + b.id + "\": a building needs a positive height");
    const Tunnel& t = l.tunnel;
    // The writer uses this index to look up the street's id, so -1 must not get past here.
    if (t.street < 0) fail("the tunnel names no street");
    if (!(t.covered_to > t.covered_from)) fail("tunnel: the covered part is empty");
    if (t.trigger.size.x <= 0 || t.trigger.size.y <= 0 || t.trigger.size.z <= 0) fail("tunnel: empty trigger box");
    // Repeats the reader's rules for layouts that were not read from a file. Following next from
    // any node thus always finds another valid node.
    for (size_t i = 0; i < l.nodes.size(); ++i) {
        const RoadNode& n = l.nodes[i];
        if (n.next.empty()) fail("road node " + std::to_string(i) + " (\"" + n.name + "\") has no successor");
        for (int k : n.next)
            if (k < 0 || size_t(k) >= l.nodes.size()) fail("road node " + std::to_string(i) + ": successor out of range");
    }
    std::set<std::string> names;
    for (const Route& r : l.routes) {
        if (r.name.empty()) fail("a level has no name");
        // insert reports false in second when the name is already in the set. Names are compared
        // exactly, so a difference in case makes two names.
        if (!names.insert(r.name).second) fail("two levels are named \"" + r.name + "\"");
        if (r.points.size() < 2 || r.points.size() > 300) fail("level \"" + r.name + "\" needs 2…300 route points");
    }
    if (l.free_drive_start.empty()) fail("no free-drive start");
    if (l.random_route.cuantos < 1) fail("the random route needs cuantos ≥ 1");
    // The cast turns a negative index into a very large one, so this comparison refuses it too.
    if (l.nodes.empty() || size_t(l.random_route.first_node) >= l.nodes.size())
        fail("the random route's first node does not exist");
}

// ---------------------------------------------------------------- writing

namespace {

// Centimetres are plenty; going through text makes the double print as 12.35,
// not 12.350000000000001, and never as -0.
double rnd(float v, double unit = 0.01) {
    int digits = unit >= 1 ? 0 : unit >= 0.1 ? 1 : 2;
    // Large enough for the biggest float, which has 39 digits before the point.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, std::round(double(v) / unit) * unit);
    double r = std::strtod(buf, nullptr);
    // -0.004 rounds to -0 and prints as "-0.00". Since -0 == 0 holds, it is replaced by a plain 0
    // here, and a tiny change of sign does not show up as a difference in the file.
    return r == 0 ? 0.0 : r;
}
// Vec2::y is written second, as the z that Reader::vec2 expects in that place.
json j2(Vec2 v) { return json::array({rnd(v.x), rnd(v.y)}); }
json j3(Vec3 v) { return json::array({rnd(v.x), rnd(v.y), rnd(v.z)}); }
json jpoints(const std::vector<Vec2>& pts) {
    json a = json::array();
    for (Vec2 p : pts) a.push_back(j2(p));
    return a;
}
// Has the same keys as read_pose.
json jpose(const Pose& p) { return json{{"p", j3(p.pos)}, {"yaw", rnd(p.yaw)}}; }

// Top-level keys one per line and big arrays one record per line: diffs stay readable.
std::string emit(const json& doc) {
    std::string out = "{\n";
    size_t n = 0;
    for (auto it = doc.begin(); it != doc.end(); ++it, ++n) {
        // Passing the key through json and dump() adds the quotes and any escapes it needs.
        out += "  " + json(it.key()).dump() + ": ";
        const json& v = it.value();
        // Only an array whose first element is an object is spread out; "bounds", an array of
        // arrays, stays on one line. The empty test has to come before front(), which needs an
        // element.
        if (v.is_array() && !v.empty() && v.front().is_object()) {
            out += "[\n";
            for (size_t i = 0; i < v.size(); ++i) out += "    " + v[i].dump() + (i + 1 < v.size() ? ",\n" : "\n");
            out += "  ]";
        } else {
            out += v.dump();
        }
        // n counts the keys so that the last one gets no comma, which JSON does not allow there.
        out += n + 1 < doc.size() ? ",\n" : "\n";
    }
    return out + "}\n";
}

// Mirrors read_layout_file key by key, so a field added to one belongs in the other. ordered_json
// keeps insertion order, which makes the order of these assignments the order in the file. Street
// indices are turned back into ids and must be valid.
std::string layout_text(const Layout& l) {
    json doc;
    doc["format"] = "kelvora-city";
    doc["version"] = 1;
    doc["name"] = l.name;
    doc["bounds"] = json::array({j2(l.bounds_min), j2(l.bounds_max)});
    doc["lamp"] = json{{"height", rnd(l.lamp.height)}, {"arm", rnd(l.lamp.arm)}};
    json streets = json::array();
    for (const Street& s : l.streets) {
        json v{{"id", s.id},          {"name", s.name},           {"kind", to_string(s.kind)},
               {"width", rnd(s.width)}, {"lanes", s.lanes},        {"lane_width", rnd(s.lane_width)},
               {"oneway", s.oneway},  {"pavement", rnd(s.pavement)}, {"kerb", rnd(s.kerb)}};
        // Left out when empty, because the reader treats the key as optional. It is added before
        // the points to keep the long list last in the record.
        if (!s.profile.empty()) {
            json p = json::array();
            for (const auto& q : s.profile) p.push_back(json::array({rnd(q.s), rnd(q.y)}));
            v["profile"] = p;
        }
        v["points"] = jpoints(s.points);
        streets.push_back(v);
    }
    doc["streets"] = streets;
    json junctions = json::array();
    for (const Junction& j : l.junctions) {
        json arms = json::array();
        // The pair [street id, station] that the reader takes apart by hand. Storing the id and
        // not the index lets streets be reordered in the file without breaking the junctions.
        for (const auto& a : j.arms) arms.push_back(json::array({l.streets[size_t(a.street)].id, rnd(a.s)}));
        junctions.push_back(json{{"id", j.id}, {"pos", j3(j.pos)}, {"corner_radius", rnd(j.corner_radius)}, {"arms", arms}});
    }
    doc["junctions"] = junctions;
    json blocks = json::array();
    for (const Block& b : l.blocks) {
        json v{{"id", b.id}, {"name", b.name}, {"kind", to_string(b.kind)}, {"ground", rnd(b.ground)},
               {"footprint", jpoints(b.footprint)}};
        if (!b.trees.empty()) v["trees"] = jpoints(b.trees);
        json bs = json::array();
        // Heights are kept to a tenth, so 12.34 is written as 12.3, while footprints keep
        // centimetres. The list is written even when it is empty, unlike the trees.
        for (const Building& bd : b.buildings)
            bs.push_back(json{{"height", rnd(bd.height, 0.1)}, {"style", bd.style}, {"footprint", jpoints(bd.footprint)}});
        v["buildings"] = bs;
        blocks.push_back(v);
    }
    doc["blocks"] = blocks;
    doc["water"] = json{{"level", rnd(l.water.level)}, {"bed", rnd(l.water.bed)}, {"polygon", jpoints(l.water.polygon)}};
    json quays = json::array();
    for (const Quay& q : l.quays)
        quays.push_back(json{{"id", q.id}, {"deck", rnd(q.deck)}, {"polygon", jpoints(q.polygon)}, {"edge", jpoints(q.edge)}});
    doc["quays"] = quays;
    json piers = json::array();
    for (const Pier& p : l.piers)
        piers.push_back(json{{"id", p.id},
                             {"street", l.streets[size_t(p.street)].id},
                             {"deck", rnd(p.deck)},
                             {"pile_spacing", rnd(p.pile_spacing)},
                             {"polygon", jpoints(p.polygon)}});
    doc["piers"] = piers;
    {
        const Tunnel& t = l.tunnel;
        json portals = json::array();
        for (const Portal& p : t.portals) portals.push_back(json{{"pos", j3(p.pos)}, {"yaw", rnd(p.yaw)}});
        json roof = json::array();
        for (const auto& r : t.roof) roof.push_back(jpoints(r));
        json lights = json::array();
        for (Vec3 p : t.lights) lights.push_back(j3(p));
        // The covered stations go out as one pair and the trigger as center and full size, the
        // shapes in which read_layout_file takes them in.
        doc["tunnel"] = json{{"street", l.streets[size_t(t.street)].id},
                             {"covered", json::array({rnd(t.covered_from), rnd(t.covered_to)})},
                             {"clearance", rnd(t.clearance)},
                             {"portals", portals},
                             {"trigger", json{{"center", j3(t.trigger.center)}, {"size", j3(t.trigger.size)}}},
                             {"roof", roof},
                             {"lights", lights}};
    }
    json walls = json::array();
    for (const Wall& w : l.walls) walls.push_back(json{{"id", w.id}, {"height", rnd(w.height)}, {"points", jpoints(w.points)}});
    doc["walls"] = walls;
    return emit(doc);
}

// The successors are written as positions in the nodes array, so the nodes must go out in the
// order they have in l. Sorting or filtering them here would redirect the links.
std::string network_text(const Layout& l) {
    json doc;
    doc["format"] = "kelvora-city-network";
    doc["version"] = 1;
    json nodes = json::array();
    for (const RoadNode& n : l.nodes)
        nodes.push_back(json{{"name", n.name},
                             {"p", j3(n.pos)},
                             {"next", n.next},
                             {"street", l.streets[size_t(n.street)].id},
                             {"lane", n.lane}});
    doc["nodes"] = nodes;
    json resets = json::array();
    for (const Pose& p : l.reset_points) resets.push_back(jpose(p));
    doc["reset_points"] = resets;
    json starts = json::array();
    for (const Pose& p : l.free_drive_start) starts.push_back(jpose(p));
    doc["free_drive_start"] = starts;
    return emit(doc);
}

std::string placements_text(const Layout& l) {
    json doc;
    doc["format"] = "kelvora-city-placements";
    doc["version"] = 1;
    json posts = json::array();
    for (const LampPost& p : l.lamp_posts)
        posts.push_back(json{{"p", j3(p.pos)}, {"yaw", rnd(p.yaw)}, {"heads", p.heads}, {"street", l.streets[size_t(p.street)].id}});
    doc["lamp_posts"] = posts;
    json deco = json::array();
    for (const Decoration& d : l.decorations) {
        json v{{"kind", to_string(d.kind)}, {"p", j3(d.pos)}, {"yaw", rnd(d.yaw)}};
        // A missing group reads back as an empty string, so leaving it out loses nothing.
        if (!d.group.empty()) v["group"] = d.group;
        deco.push_back(v);
    }
    doc["decorations"] = deco;
    return emit(doc);
}

std::string levels_text(const Layout& l) {
    json doc;
    doc["format"] = "kelvora-city-levels";
    doc["version"] = 1;
    json levels = json::array();
    for (const Route& r : l.routes) {
        json pts = json::array();
        for (const RoutePoint& p : r.points) pts.push_back(jpose({p.pos, p.yaw}));
        // The length is rounded to a whole number, 812.6 to 813, while the route points keep
        // centimetres.
        levels.push_back(json{{"name", r.name}, {"title", r.title}, {"features", r.features}, {"length", rnd(r.length, 1)}, {"points", pts}});
    }
    doc["levels"] = levels;
    doc["random_route"] = json{{"name", l.random_route.name}, {"first_node", l.random_route.first_node}, {"cuantos", l.random_route.cuantos}};
    return emit(doc);
}

}  // namespace

// The order must match kLayoutFiles, because save_layout pairs text and file name by index.
// Nothing is written to disk, so the texts can also be had without saving.
std::vector<std::string> layout_texts(const Layout& l) {
    return {layout_text(l), network_text(l), placements_text(l), levels_text(l)};
}

void save_layout(const Layout& l, const std::filesystem::path& dir) {
    std::error_code ec;
    // The error_code form keeps a failure from throwing its own kind of exception. If the folder
    // cannot be used, opening the file below fails and is reported as a LayoutError.
    std::filesystem::create_directories(dir, ec);
    // The four texts are made before a file is opened, so an exception while building them leaves
    // the existing files as they were.
    auto texts = layout_texts(l);
    for (size_t i = 0; i < texts.size(); ++i) {
        std::filesystem::path p = dir / kLayoutFiles[i];
        // Binary mode keeps line ends as "\n" on Windows too, so the same layout gives the same
        // bytes on each platform.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << texts[i];
        // Catches a failed open as well, since a stream that did not open stays in its failed
        // state through the write. The first failure ends the loop, and the files after it are not
        // touched.
        if (!out) throw LayoutError(p.string() + ": cannot write the file");
    }
}

}  // namespace kel::content::city
