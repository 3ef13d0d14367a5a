/*
 * Writes events to a temporary file, reads them back and parses each line as JSON by itself, so an
 * event spread over two lines would fail to parse.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "engine/platform/event_stream.h"
#include "engine/platform/settings_store.h"

using namespace kel;

TEST(EventStream, OneJsonObjectPerLineWithEventAndTime) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    events::enable(f);
    events::emit("checkpoint", {{"index", 3}, {"hud_left", "1st  4/12"}});
    events::emit("finish", {{"name", std::string("bad \xff name")}});  // invalid UTF-8 is replaced, not thrown
    events::emit("results");
    // Turns the stream off before the file is rewound and closed, so no later event is written to
    // a closed file.
    events::enable(nullptr);
    events::emit("ignored");  // off: nothing written
    std::rewind(f);
    char buf[4096];
    std::vector<nlohmann::json> lines;
    while (std::fgets(buf, sizeof buf, f)) lines.push_back(nlohmann::json::parse(buf));
    std::fclose(f);
    // Five emits less the one after switching off would be four, but only four are made: three
    // lines remain.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["event"], "checkpoint");
    EXPECT_EQ(lines[0]["index"], 3);
    EXPECT_TRUE(lines[0]["t"].is_number());
    EXPECT_EQ(lines[1]["event"], "finish");
    EXPECT_EQ(lines[2]["event"], "results");
}
