// bench_pipeline URL FILE BUFFER_KB: a candidate download loop, for comparison with
// TDownLoadURL only. Same WinINet session, request flags and headers as the real
// download, but the disk writes run on a second thread, so that receiving the next
// buffer overlaps writing the previous one instead of waiting for it. Two buffers
// swap between the threads.
#include <windows.h>
#include <wininet.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchCommon.h"

namespace {

// The main thread receives into one of two buffers and passes it through this struct to a writer
// thread, which puts it on disk. A non-null full means the writer still needs that buffer; null
// gives it back. The lock guards the fields, not the buffer contents. At the end the main thread
// waits for the slot to empty, sets done and joins the writer before closing the file.
struct Handoff {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<char>* full = nullptr;  // waiting to be written
    DWORD size = 0;
    bool done = false;
    bool failed = false;
};

int Fail(const char* what) {
    std::fprintf(stderr, "%s (error %lu)\n", what, GetLastError());
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_pipeline URL FILE BUFFER_KB\n");
        return 2;
    }
    const DWORD bufferSize = static_cast<DWORD>(_wtoi(argv[3])) * 1024;
    // Started before the session is opened, so the figure includes connecting and sending the
    // request, not just the transfer.
    const bench::Stopwatch clock;

    HINTERNET internet = InternetOpenW(L"ZendralUpdate/2.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!internet) return Fail("InternetOpen");
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    // A non-zero length with a null pointer makes InternetCrackUrlW return pointers into the URL
    // itself. Those pieces are not zero-terminated, so the strings below are built from pointer
    // and length.
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (!InternetCrackUrlW(argv[1], 0, 0, &parts)) return Fail("InternetCrackUrl");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    HINTERNET connection = InternetConnectW(internet, host.c_str(), parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (!connection) return Fail("InternetConnect");
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                        INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_KEEP_CONNECTION;
    static const wchar_t* kAcceptAll[] = {L"*/*", nullptr};
    HINTERNET request = HttpOpenRequestW(connection, L"GET", object.c_str(), nullptr, nullptr, kAcceptAll, flags, 0);
    if (!request) return Fail("HttpOpenRequest");
    static const wchar_t kHeaders[] = L"Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    if (!HttpSendRequestW(request, kHeaders, static_cast<DWORD>(-1), nullptr, 0)) return Fail("HttpSendRequest");

    const HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail("CreateFile");

    Handoff handoff;
    std::thread writer([&] {
        for (;;) {
            std::unique_lock<std::mutex> held(handoff.lock);
            handoff.changed.wait(held, [&] { return handoff.full || handoff.done; });
            // The wait ends with no buffer only when done is set.
            if (!handoff.full) return;
            std::vector<char>* buffer = handoff.full;
            const DWORD size = handoff.size;
            // The write runs unlocked, but full stays set until it ends, so the main thread cannot
            // take the buffer back early.
            held.unlock();
            DWORD written = 0;
            const bool ok = WriteFile(file, buffer->data(), size, &written, nullptr) && written == size;
            held.lock();
            // A failure is remembered and the thread keeps emptying the slot; if it returned here,
            // the main thread would wait forever.
            handoff.failed |= !ok;
            handoff.full = nullptr;
            handoff.changed.notify_all();
        }
    });

    std::vector<char> buffers[2] = {std::vector<char>(bufferSize), std::vector<char>(bufferSize)};
    unsigned long long received = 0;
    bool readFailed = false;
    for (int next = 0;; next ^= 1) {
        DWORD got = 0;
        if (!InternetReadFile(request, buffers[next].data(), bufferSize, &got)) {
            readFailed = true;
            break;
        }
        // A successful read of zero bytes marks the end of the response.
        if (got == 0) break;
        received += got;
        std::unique_lock<std::mutex> held(handoff.lock);
        // This wait is what makes two buffers enough: buffer 1 is handed over only once buffer 0
        // is written, so the next pass can read into buffer 0.
        handoff.changed.wait(held, [&] { return !handoff.full; });
        handoff.full = &buffers[next];
        handoff.size = got;
        handoff.changed.notify_all();
    }
    {
        std::unique_lock<std::mutex> held(handoff.lock);
        handoff.changed.wait(held, [&] { return !handoff.full; });
        handoff.done = true;
        handoff.changed.notify_all();
    }
    // After the join, failed can be read without the lock and no write can still be using the file
    // handle.
    writer.join();
    const bool closed = CloseHandle(file);
    InternetCloseHandle(request);
    InternetCloseHandle(connection);
    InternetCloseHandle(internet);
    const double seconds = clock.Seconds();
    if (readFailed || handoff.failed || !closed) return Fail("transfer");
    std::printf("seconds=%.6f bytes=%llu peak_working_set=%llu\n", seconds, received, bench::PeakWorkingSet());
    return 0;
}
