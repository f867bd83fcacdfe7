/*
 * Runs the Google Test suite, unless the command line asks for a check instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CheckRunner.h"

int main(int argc, char** argv) {
    if (const std::optional<int> exitCode = zendral::test::RunCheckIfAsked(argc, argv)) return *exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
