#pragma once
// How long the soak runs and from which seed, as given on its command line.
#include <cstdint>
#include <string>

namespace zendral::test {

std::uint64_t SoakSeed();
int SoakSteps();       // 0: as many as fit in SoakMinutes()
double SoakMinutes();
// A public key file: the checks run as a build carrying it, the releases are signed as
// they are published. Empty: unsigned.
std::wstring SoakPublicKeyFile();

}  // namespace zendral::test
