// bench_urlmon URL FILE: the same download through URLDownloadToFileW, the system's
// one-call way, as the reference the download should beat.
#include <windows.h>
#include <urlmon.h>

#include <cstdio>

#include "BenchCommon.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_urlmon URL FILE\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bench::Stopwatch clock;
    const HRESULT result = URLDownloadToFileW(nullptr, argv[1], argv[2], 0, nullptr);
    const double seconds = clock.Seconds();
    if (FAILED(result)) {
        std::fprintf(stderr, "URLDownloadToFileW failed: 0x%08lx\n", static_cast<unsigned long>(result));
        return 1;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    unsigned long long bytes = 0;
    if (GetFileAttributesExW(argv[2], GetFileExInfoStandard, &data))
        bytes = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    std::printf("seconds=%.6f bytes=%llu peak_working_set=%llu\n", seconds, bytes, bench::PeakWorkingSet());
    CoUninitialize();
    return 0;
}
