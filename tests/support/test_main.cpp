/*
 * Runs the linked tests with logging kept quiet, after the game's content is registered.
 */
#include <gtest/gtest.h>

#include "content/content.h"
#include "engine/core/log.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kel::log::set_quiet(true);
    kel::content::register_all();
    return RUN_ALL_TESTS();
}
