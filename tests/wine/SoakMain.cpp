// soak_tests.exe [--seed N] [--steps N | --minutes M] [gtest options]
// also the child that runs one check: soak_tests.exe --run-check FOLDER URL
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CheckRunner.h"
#include "SoakOptions.h"

namespace zendral::test {
namespace {
std::uint64_t seed = 1;
int steps = 0;
double minutes = 2;
}  // namespace

std::uint64_t SoakSeed() { return seed; }
int SoakSteps() { return steps; }
double SoakMinutes() { return minutes; }

}  // namespace zendral::test

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--run-check") == 0) {
        const auto wide = [](const char* text) { return std::wstring(text, text + std::strlen(text)); };
        return zendral::test::RunCheckInThisProcess(wide(argv[2]), wide(argv[3]));
    }
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seed")
            zendral::test::seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--steps")
            zendral::test::steps = std::atoi(argv[i + 1]);
        else if (option == "--minutes")
            zendral::test::minutes = std::atof(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
