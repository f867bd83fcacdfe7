// soak_tests.exe [--seed N] [--steps N | --minutes M] [--public-key FILE] [gtest options]
// also the child that runs one check: soak_tests.exe --run-check FOLDER URL [PUBLIC_KEY_FILE]
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CheckRunner.h"
#include "SoakOptions.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {
std::uint64_t seed = 1;
int steps = 0;
double minutes = 2;
std::wstring publicKeyFile;
}  // namespace

std::uint64_t SoakSeed() { return seed; }
int SoakSteps() { return steps; }
double SoakMinutes() { return minutes; }
std::wstring SoakPublicKeyFile() { return publicKeyFile; }

}  // namespace zendral::test

int main(int argc, char** argv) {
    if (const std::optional<int> exitCode = zendral::test::RunCheckIfAsked(argc, argv)) return *exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seed")
            zendral::test::seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--steps")
            zendral::test::steps = std::atoi(argv[i + 1]);
        else if (option == "--minutes")
            zendral::test::minutes = std::atof(argv[i + 1]);
        else if (option == "--public-key")  // a Unix path, as the scripts know it
            zendral::test::publicKeyFile = zendral::test::WinePathOf(std::wstring(argv[i + 1], argv[i + 1] + std::strlen(argv[i + 1])));
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
