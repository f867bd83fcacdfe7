// bench_sha256 MEGABYTES: the SHA-256 a signed update computes over every byte it
// downloads (Sha256Hasher, CNG), fed in the download's 256 KB blocks from memory, so
// that the figure is the hash's own cost under this Wine.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "BenchCommon.h"
#include "Cng_win.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_sha256 MEGABYTES\n");
        return 2;
    }
    const long megabytes = std::wcstol(argv[1], nullptr, 10);
    std::vector<char> block(256 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 257);
    try {
        zendral::Sha256Hasher hasher;
        const bench::Stopwatch clock;
        for (long i = 0; i < megabytes * 4; ++i) hasher.Update(block.data(), block.size());
        hasher.Finish();
        const double seconds = clock.Seconds();
        std::printf("seconds=%.6f megabytes=%ld mb_per_s=%.1f\n", seconds, megabytes, megabytes / seconds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hashing failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
