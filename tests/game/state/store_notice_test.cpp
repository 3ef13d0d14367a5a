/*
 * Runs a scene holding the store notice against a SettingsStore whose file operations can be made
 * to fail, then reads the shown text back after a frame. A fault goes in through the static hook
 * fault_for_test, a flush meets it, and the next frame turns the store's problem into text. The
 * hook is static, so it has to be cleared before a store that should work does its file work.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "engine/ui/screen_ui.h"
#include "game/state/store_notice.h"
#include "support/temp_dir.h"
#include "support/world.h"

using namespace kel;
using namespace kel::game;
namespace fs = std::filesystem;

namespace {
struct NoticeWorld {
    explicit NoticeWorld(SettingsStore& store) : world([](Scene& s) { add_store_notice(s); }, "store-notice") {
        install_settings(&store);
    }
    // This body runs before the world member is destroyed, so the scene is torn down with no store
    // installed.
    ~NoticeWorld() { install_settings(nullptr); }
    const std::string& shown() { return world.scene().find("store_notice")->get<ScreenText>()->text; }
    test::World world;
};
struct FailingWrites {
    FailingWrites() {
        SettingsStore::fault_for_test = [](SettingsStore::FileOp op) {
            // Returning 0 lets the other operations through, so reading and opening still work
            // while writes report a full disk.
            return op == SettingsStore::FileOp::write ? ENOSPC : 0;
        };
    }
    ~FailingWrites() { SettingsStore::fault_for_test = nullptr; }
};
}  // namespace

// Told once when saving starts failing, gone after a few seconds, not told again
// while the same problem lasts (not every retry, not in the next scene), and told
// anew if saving fails again after it had recovered.
TEST(StoreNotice, AFailingSaveIsToldOnceForAFewSeconds) {
    test::TempDir dir;
    SettingsStore store(dir / "settings.json");
    NoticeWorld w(store);
    w.world.frame();
    EXPECT_EQ(w.shown(), "");
    {
        FailingWrites full;
        store.set_text("level2_0", "01:00:0");
        EXPECT_FALSE(store.flush_now());
        w.world.frame();
        EXPECT_EQ(w.shown(), store_notice::message(StoreProblem::not_saved));
        w.world.run(6);
        EXPECT_EQ(w.shown(), "");
        EXPECT_FALSE(store.flush_now());
        w.world.frame();
        EXPECT_EQ(w.shown(), "");
    }
    {
        NoticeWorld next_scene(store);
        next_scene.world.frame();
        EXPECT_EQ(next_scene.shown(), "");
        // The first fault ended with its scope, so this flush succeeds. That recovery is what lets
        // the next failure count as new.
        ASSERT_TRUE(store.flush_now());
        FailingWrites full;
        store.set_text("level2_1", "01:00:0");
        EXPECT_FALSE(store.flush_now());
        next_scene.world.frame();
        EXPECT_EQ(next_scene.shown(), store_notice::message(StoreProblem::not_saved));
    }
}

TEST(StoreNotice, AnUnreadableFileIsToldFromTheFirstFrame) {
    test::TempDir dir;
    std::ofstream(dir / "settings.json") << "{}";
    SettingsStore::fault_for_test = [](SettingsStore::FileOp op) {
        return op == SettingsStore::FileOp::open_read ? EACCES : 0;
    };
    // The fault is needed just while the constructor reads the file.
    SettingsStore store(dir / "settings.json");
    SettingsStore::fault_for_test = nullptr;
    NoticeWorld w(store);
    w.world.frame();
    EXPECT_EQ(w.shown(), store_notice::message(StoreProblem::unreadable));
}
