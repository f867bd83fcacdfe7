#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CheckRunner.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--run-check") == 0) {
        const auto wide = [](const char* text) { return std::wstring(text, text + std::strlen(text)); };
        return zendral::test::RunCheckInThisProcess(wide(argv[2]), wide(argv[3]));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
