// Reading the layout files: a faithful round trip, and a clear error for bad data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>

#include "content/city/layout.h"
#include "content/city/logical.h"

using namespace kel::content::city;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Binary mode keeps line endings as they are, so the round trip compares real bytes. A file that
// cannot be opened gives an empty string here, not an exception.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A scratch copy of the committed layout that one case may damage.
struct ScratchCity {
    fs::path dir;
    ScratchCity() {
        // The process id keeps test binaries that run side by side apart, and the counter does the
        // same for copies made within one process.
        dir = fs::temp_directory_path() / ("kel-city-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        // A directory left by an earlier process with the same id has to go first: copy_file
        // throws when its destination already exists.
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* f : kLayoutFiles) fs::copy_file(default_layout_dir() / f, dir / f);
    }
    // The removal is recursive, so it also copes with the case that turns placements.json into a
    // directory.
    ~ScratchCity() { fs::remove_all(dir); }
    static int& counter() {
        static int n = 0;
        return n;
    }
    // The document is written back by dump() without spaces or line breaks, so text looked for
    // with replace() after an edit has to match that compact form. The ordered json type keeps the
    // keys in their file order.
    void edit(const char* file, const std::function<void(json&)>& change) {
        json doc = json::parse(slurp(dir / file));
        change(doc);
        std::ofstream(dir / file, std::ios::binary | std::ios::trunc) << doc.dump();
    }
    // Puts `to` in place of the first `from`, for damage a JSON value cannot hold.
    void replace(const char* file, const std::string& from, const std::string& to) {
        std::string text = slurp(dir / file);
        auto at = text.find(from);
        // ASSERT leaves only this helper. When the text is not found the file stays undamaged, and
        // the case goes on to load it.
        ASSERT_NE(at, std::string::npos) << from;
        write(file, text.replace(at, from.size(), to));
    }
    void write(const char* file, const std::string& text) { std::ofstream(dir / file, std::ios::binary | std::ios::trunc) << text; }
};

}  // namespace

TEST(CityLayoutFiles, ReadingAndWritingGiveBackTheSameBytes) {
    const Layout& l = city_layout();
    // The texts are matched to kLayoutFiles by index, so layout_texts has to return them in that
    // order. EXPECT in the loop lets one run report each file that differs.
    auto texts = layout_texts(l);
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], slurp(default_layout_dir() / kLayoutFiles[i])) << kLayoutFiles[i] << " did not survive a round trip";
}

TEST(CityLayoutFiles, MalformedDataIsRefusedWithTheFileAndEntryNamed) {
    // `message` is looked for as a substring, so a case gives just the part that must stay stable,
    // such as "unsupported version" without the numbers around it.
    struct Case {
        const char* what;
        const char* file;
        std::function<void(ScratchCity&)> damage;
        const char* message;  // must appear in the error
    };
    const Case cases[] = {
        {"missing file", "levels.json", [](ScratchCity& c) { fs::remove(c.dir / "levels.json"); }, "levels.json: cannot open"},
        {"not JSON", "network.json", [](ScratchCity& c) { c.write("network.json", "{\"nodes\": [1, 2"); }, "network.json: not valid JSON"},
        {"other format", "layout.json", [](ScratchCity& c) { c.edit("layout.json", [](json& d) { d["format"] = "x"; }); },
         "layout.json: format: expected \"kelvora-city\""},
        {"newer version", "placements.json",
         [](ScratchCity& c) { c.edit("placements.json", [](json& d) { d["version"] = 2; }); }, "unsupported version"},
        {"unknown street kind", "layout.json",
         [](ScratchCity& c) { c.edit("layout.json", [](json& d) { d["streets"][2]["kind"] = "motorway"; }); },
         "streets[2].kind: unknown value \"motorway\""},
        {"width as text", "layout.json",
         [](ScratchCity& c) { c.edit("layout.json", [](json& d) { d["streets"][0]["width"] = "wide"; }); },
         "streets[0].width: expected a number"},
        {"one-point street", "layout.json",
         [](ScratchCity& c) { c.edit("layout.json", [](json& d) { d["streets"][1]["points"] = json::array({json::array({0, 0})}); }); },
         "streets[1].points: needs at least 2 points"},
        {"junction on a missing street", "layout.json",
         [](ScratchCity& c) { c.edit("layout.json", [](json& d) { d["junctions"][0]["arms"][0][0] = "nowhere"; }); },
         "junctions[0].arms[0]: no street with id \"nowhere\""},
        {"successor out of range", "network.json",
         [](ScratchCity& c) { c.edit("network.json", [](json& d) { d["nodes"][5]["next"][0] = 999999; }); }, "nodes[5].next[0]: integer out of range"},
        {"node without successors", "network.json",
         [](ScratchCity& c) { c.edit("network.json", [](json& d) { d["nodes"][7]["next"] = json::array(); }); }, "nodes[7].next: a road node needs at least one successor"},
        {"infinite coordinate", "network.json",
         [](ScratchCity& c) { c.edit("network.json", [](json& d) { d["nodes"][3]["p"][1] = 1e300; }); }, "nodes[3].p[1]: number out of range"},
        {"number beyond a double", "network.json",
         [](ScratchCity& c) {
             c.edit("network.json", [](json& d) { d["nodes"][3]["p"][1] = 4242.25; });
             c.replace("network.json", "4242.25", "1e400");
         },
         "network.json: not valid JSON at line 1, column"},
        {"number beyond a double in a level", "levels.json",
         [](ScratchCity& c) { c.replace("levels.json", "\"length\":", "\"length\": -1e999, \"x\":"); }, "not valid JSON"},
        {"integer beyond 64 bits signed", "network.json",
         [](ScratchCity& c) { c.edit("network.json", [](json& d) { d["nodes"][5]["lane"] = 18446744073709551615ull; }); },
         "nodes[5].lane: integer out of range"},
        {"a directory in place of the file", "placements.json",
         [](ScratchCity& c) {
             // The file has to go before a directory can take its name. On Linux a directory may
             // open for reading and fail only at the read, so the case asks for no more than the
             // file name in the message.
             fs::remove(c.dir / "placements.json");
             fs::create_directory(c.dir / "placements.json");
         },
         "placements.json:"},
        {"kennel outside a perrero group", "placements.json",
         [](ScratchCity& c) {
             // Each kennel is moved, so it does not matter which one the loader meets first, and
             // the expected text leaves out the index.
             c.edit("placements.json", [](json& d) {
                 for (auto& x : d["decorations"])
                     if (x["kind"] == "kennel") x["group"] = "garden";
             });
         },
         "\"perrero\""},
        {"one-point level", "levels.json",
         [](ScratchCity& c) { c.edit("levels.json", [](json& d) {
             // The first real point is kept, which leaves the number of points as the only thing
             // wrong with this level.
             auto& pts = d["levels"][3]["points"];
             pts = json::array({pts[0]});
         }); },
         "levels[3].points: a level route needs 2"},
        {"random route without length", "levels.json",
         [](ScratchCity& c) { c.edit("levels.json", [](json& d) { d["random_route"]["cuantos"] = 0; }); }, "random_route.cuantos"},
        {"post on an unknown street", "placements.json",
         [](ScratchCity& c) { c.edit("placements.json", [](json& d) { d["lamp_posts"][0]["street"] = 12; }); },
         "lamp_posts[0].street: expected a string"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new copy for each case keeps one case's damage out of the next.
        ScratchCity c;
        k.damage(c);
        // Only LayoutError counts as a refusal. An exception of another type, say one straight
        // from the JSON library, leaves the loop and fails the test. The file name is checked on
        // its own because some expected messages hold only the entry's path.
        try {
            load_layout(c.dir);
            ADD_FAILURE() << "accepted";
        } catch (const LayoutError& e) {
            EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(k.file), std::string::npos) << e.what();
        }
    }
}
