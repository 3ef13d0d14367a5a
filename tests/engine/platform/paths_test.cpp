/*
 * Checks how the program finds its data and its fonts. The asset cases each lay out a temporary
 * tree, run the lookup from its bin folder and compare the result; a further test covers the
 * process-wide override. The font test searches a colon-separated list of shared folders in order.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/platform/paths.h"
#include "support/temp_dir.h"

namespace kel {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// A program in <t>/prefix/bin, maybe an installed data folder beside it, maybe a
// source tree's assets/ elsewhere, and a marker beside the program.
struct AssetsCase {
    const char* name;
    // No value means no marker file is written; an empty string writes an empty one. The two are
    // separate cases.
    std::optional<std::string> marker;  // its text; "@" stands for the temp dir
    bool installed, tree;
    const char* expect;  // "tree", "installed" or "" (nothing found)
};

class FindAssetsDir : public ::testing::TestWithParam<AssetsCase> {};

TEST_P(FindAssetsDir, PicksTheBuildTreeThenTheInstallThenNothing) {
    const AssetsCase& c = GetParam();
    TempDir t;
    fs::path bin = t / "prefix/bin", installed = t / "prefix/share/kelvora", tree = t / "src/assets";
    fs::create_directories(bin);
    if (c.installed) fs::create_directories(installed);
    if (c.tree) fs::create_directories(tree);
    if (c.marker) {
        std::string text = *c.marker;
        // Only the first "@" is replaced. A relative marker has none and is written as it stands.
        if (auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, t.path().string());
        write_file(bin / paths::kAssetsMarker, text);
    }
    // An empty expect becomes an empty path, which is what the lookup returns when it finds
    // nothing.
    fs::path want = std::string(c.expect) == "tree" ? tree : std::string(c.expect) == "installed" ? installed : fs::path();
    EXPECT_EQ(paths::find_assets_dir(bin), want);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FindAssetsDir,
    ::testing::Values(AssetsCase{"marker_wins_over_install", "@/src/assets\n", true, true, "tree"},
                      AssetsCase{"relative_marker_counts_from_its_folder", "../../src/assets", false, true, "tree"},
                      AssetsCase{"windows_line_end", "@/src/assets\r\n", false, true, "tree"},
                      AssetsCase{"marker_of_a_gone_tree_falls_back", "@/src/assets\n", true, false, "installed"},
                      AssetsCase{"installed", std::nullopt, true, false, "installed"},
                      AssetsCase{"empty_marker_nothing_installed", "", false, true, ""},
                      AssetsCase{"nothing", std::nullopt, false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AssetsDir, ProgramsOfTheBuildTreeReadTheSourceAssetsUnlessOverridden) {
    EXPECT_TRUE(fs::exists(paths::assets_dir() / "city/layout.json")) << paths::assets_dir();
    paths::set_assets_dir("/elsewhere");
    EXPECT_EQ(paths::assets_dir(), fs::path("/elsewhere"));
    // An empty path removes the override. It is global, so leaving it set would send later tests
    // in this process to the wrong folder.
    paths::set_assets_dir({});
    EXPECT_TRUE(fs::exists(paths::assets_dir() / "city/layout.json"));
}

TEST(FontDir, GameFontsThenTheFirstSystemFolderThatHasThem) {
    TempDir t;
    auto font_in = [&](const std::string& dir) {
        fs::create_directories(t / dir);
        write_file(t / dir / "DejaVuSans.ttf", "ttf");
    };
    font_in("game/fonts");
    font_in("b/fonts/dejavu-sans-fonts");
    font_in("c/fonts/truetype/dejavu");
    fs::create_directories(t / "a/fonts/truetype/dejavu");  // a folder without the font is passed over
    // The list holds a relative entry, then a without the font, then b and c with it, so the first
    // usable folder is b.
    std::string dirs = "relative/share:" + (t / "a").string() + ":" + (t / "b").string() + ":" + (t / "c").string();

    EXPECT_EQ(paths::find_font_dir(t / "game", dirs), t / "game/fonts");
    EXPECT_EQ(paths::find_font_dir(t / "nofonts", dirs), t / "b/fonts/dejavu-sans-fonts");
    // With an empty game folder only the list is searched.
    EXPECT_EQ(paths::find_font_dir({}, (t / "c").string()), t / "c/fonts/truetype/dejavu");
    // Nothing in the list has the font, so the fixed system path is returned.
    EXPECT_EQ(paths::find_font_dir({}, (t / "a").string()), fs::path("/usr/share/fonts/truetype/dejavu"));
}

}  // namespace
}  // namespace kel
