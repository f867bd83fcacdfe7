#pragma once
// How long the soak runs and from which seed, as given on its command line.
#include <cstdint>

namespace zendral::test {

std::uint64_t SoakSeed();
int SoakSteps();       // 0: as many as fit in SoakMinutes()
double SoakMinutes();

}  // namespace zendral::test
