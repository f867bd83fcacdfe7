// bench_download URL FILE: one TDownLoadURL::ExecuteTarget, timed inside the process.
// The progress event only counts, so the figure is the download's own cost.
#include <cstdio>
#include <exception>

#include "BenchCommon.h"
#include "DownLoadURL.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_download URL FILE\n");
        return 2;
    }
    zendral::TDownLoadURL download;
    zendral::DownloadOptions options;
    options.url = argv[1];
    options.target = argv[2];
    unsigned long long events = 0;
    std::uint64_t last = 0;
    options.progress = [&](std::uint64_t progress, std::uint64_t, unsigned long, const std::wstring&, bool&) {
        ++events;
        last = progress;
    };
    try {
        const bench::Stopwatch clock;
        download.ExecuteTarget(options);
        const double seconds = clock.Seconds();
        std::printf("seconds=%.6f bytes=%llu events=%llu peak_working_set=%llu\n", seconds,
                    static_cast<unsigned long long>(last), events, bench::PeakWorkingSet());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "download failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
