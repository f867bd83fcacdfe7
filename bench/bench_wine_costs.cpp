// bench_wine_costs FOLDER: what single calls the update makes cost under this Wine, for
// the profile of the update: OutputDebugString with no debugger, a look-up of a name
// that is not there and the creation of a new file in folders of growing size (Wine
// scans a folder for a name it can't find, case-insensitively), the flush of a file of
// 16 KB just written, a look at a file (an open, its size, its final path, a close) by
// one thread and by two sharing the files, and a progress bar step that is drawn at once.
// FOLDER must be empty or absent; it is filled and emptied.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchCommon.h"

namespace {

std::wstring NameIn(const std::wstring& folder, const wchar_t* kind, int i) {
    wchar_t name[64];
    std::swprintf(name, 64, L"\\%ls%06d.dat", kind, i);
    return folder + name;
}

void Touch(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Opens the file to look at it, as the commit does before its journal.
void LookAt(const std::wstring& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    FILE_STANDARD_INFO standard;
    GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard);
    wchar_t final[MAX_PATH + 1];
    GetFinalPathNameByHandleW(file, final, MAX_PATH + 1, FILE_NAME_NORMALIZED);
    CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_wine_costs FOLDER\n");
        return 2;
    }
    const std::wstring folder = argv[1];
    CreateDirectoryW(folder.c_str(), nullptr);

    {
        constexpr int kCalls = 2000;
        const bench::Stopwatch clock;
        for (int i = 0; i < kCalls; ++i) OutputDebugStringW(L"zupdate: received 16384 of 16384\n");
        std::printf("output_debug_string_ms=%.4f\n", clock.Seconds() * 1000 / kCalls);
    }

    int filled = 0;
    for (int size : {0, 1000, 4000, 12000}) {
        for (; filled < size; ++filled) Touch(NameIn(folder, L"f", filled));
        constexpr int kCalls = 200;
        bench::Stopwatch missing;
        for (int i = 0; i < kCalls; ++i) GetFileAttributesW(NameIn(folder, L"missing", i).c_str());
        const double missingMs = missing.Seconds() * 1000 / kCalls;
        bench::Stopwatch present;
        for (int i = 0; i < kCalls; ++i) GetFileAttributesW(NameIn(folder, L"f", i % (size ? size : 1)).c_str());
        const double presentMs = present.Seconds() * 1000 / kCalls;
        bench::Stopwatch created;
        for (int i = 0; i < kCalls; ++i) Touch(NameIn(folder, L"new", i));
        const double createdMs = created.Seconds() * 1000 / kCalls;
        for (int i = 0; i < kCalls; ++i) DeleteFileW(NameIn(folder, L"new", i).c_str());
        std::printf("folder_files=%d missing_lookup_ms=%.4f present_lookup_ms=%.4f create_new_ms=%.4f\n", size,
                    missingMs, size ? presentMs : 0.0, createdMs);
    }

    {
        constexpr int kFiles = 500;
        const std::string bytes(16 * 1024, 'x');
        double flushSeconds = 0;
        for (int i = 0; i < kFiles; ++i) {
            const HANDLE file = CreateFileW(NameIn(folder, L"flushed", i).c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            DWORD written = 0;
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            const bench::Stopwatch clock;
            FlushFileBuffers(file);
            flushSeconds += clock.Seconds();
            CloseHandle(file);
        }
        for (int i = 0; i < kFiles; ++i) DeleteFileW(NameIn(folder, L"flushed", i).c_str());
        std::printf("flush_16k_ms=%.4f\n", flushSeconds * 1000 / kFiles);
    }

    {
        // Of the files made above, each looked at once: the first thousand by one thread,
        // the next by two.
        constexpr int kLooks = 1000;
        const auto looks = [&folder](int from, int to) {
            for (int i = from; i < to; ++i) LookAt(NameIn(folder, L"f", i));
        };
        const bench::Stopwatch one;
        looks(0, kLooks);
        const double oneMs = one.Seconds() * 1000 / kLooks;
        const bench::Stopwatch two;
        std::thread helper(looks, kLooks + kLooks / 2, 2 * kLooks);
        looks(kLooks, kLooks + kLooks / 2);
        helper.join();
        std::printf("look_one_thread_ms=%.4f look_two_threads_ms=%.4f\n", oneMs, two.Seconds() * 1000 / kLooks);
    }

    for (int i = 0; i < filled; ++i) DeleteFileW(NameIn(folder, L"f", i).c_str());
    RemoveDirectoryW(folder.c_str());

    // A bar of the window's size, stepped through 1,000 positions, each one drawn.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    const HWND window = CreateWindowExW(0, L"STATIC", L"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 200,
                                        nullptr, nullptr, nullptr, nullptr);
    const HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 10, 10, 179, 17, window, nullptr,
                                     nullptr, nullptr);
    SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
    UpdateWindow(window);
    const bench::Stopwatch clock;
    for (int step = 1; step <= 1000; ++step) {
        SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(step), 0);
        UpdateWindow(bar);
    }
    std::printf("bar_step_drawn_ms=%.4f\n", clock.Seconds());
    DestroyWindow(window);
    return 0;
}
