// bench_urlmon: the same downloads through URLDownloadToFileW, the system's one-call
// way, as the reference the download should beat.
//   bench_urlmon URL FILE
//   bench_urlmon --files BASE_URL OUT_FOLDER LIST   every name of LIST, one call each
#include <windows.h>
#include <urlmon.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BenchCommon.h"

namespace {

unsigned long long SizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool many = argc == 5 && std::wstring(argv[1]) == L"--files";
    if (!many && argc != 3) {
        std::fprintf(stderr, "usage: bench_urlmon URL FILE\n       bench_urlmon --files BASE_URL OUT_FOLDER LIST\n");
        return 2;
    }
    // (URL, file) pairs.
    std::vector<std::pair<std::wstring, std::wstring>> downloads;
    if (many) {
        std::ifstream list(bench::Narrow(argv[4]));
        for (std::string line; std::getline(list, line);) {
            if (line.empty()) continue;
            std::wstring name(line.begin(), line.end());
            std::wstring path = name;
            for (wchar_t& c : path)
                if (c == L'\\') c = L'/';
            // A fresh query each run: no answer from the cache of an earlier one.
            downloads.emplace_back(argv[2] + path + L"?at=" + std::to_wstring(GetTickCount64()),
                                   std::wstring(argv[3]) + L"\\" + name);
        }
    } else {
        downloads.emplace_back(argv[1], argv[2]);
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bench::Stopwatch clock;
    for (const auto& [url, file] : downloads) {
        const HRESULT result = URLDownloadToFileW(nullptr, url.c_str(), file.c_str(), 0, nullptr);
        if (FAILED(result)) {
            std::fprintf(stderr, "URLDownloadToFileW failed: 0x%08lx\n", static_cast<unsigned long>(result));
            return 1;
        }
    }
    const double seconds = clock.Seconds();
    unsigned long long bytes = 0;
    for (const auto& download : downloads) bytes += SizeOf(download.second);
    std::printf("seconds=%.6f bytes=%llu files=%zu peak_working_set=%llu\n", seconds, bytes, downloads.size(),
                bench::PeakWorkingSet());
    CoUninitialize();
    return 0;
}
