// bench_wininet: what WinINet itself costs a many-file update on this Wine, for
// comparison only: the same calls the utility's download makes, in the same mode, with
// nothing of the utility's own around them.
//   bench_wininet --files BASE_URL OUT_FOLDER LIST [--flush]
//       every name of LIST (one a line, folders with \) from BASE_URL into OUT_FOLDER,
//       one request after another in one session; with --flush each file is flushed
//       (FlushFileBuffers) before it is closed, as an update must before its journal.
// As the utility: one session opened with INTERNET_FLAG_ASYNC and a status callback
// that wakes a condition variable; per file InternetCrackUrlW, InternetConnectW,
// HttpOpenRequestW with the utility's request flags (RELOAD, NO_CACHE_WRITE,
// PRAGMA_NOCACHE, NO_UI, NO_COOKIES, KEEP_CONNECTION, NO_AUTO_REDIRECT) and accept types,
// its three timeouts set on the request, HttpSendRequestW with its Pragma and
// Cache-Control headers, the status and the raw headers queried, then
// InternetQueryDataAvailable and InternetReadFile into a 256 KB buffer until the end,
// each piece written with WriteFile. Pending calls are waited for on the condition
// variable alone (as the utility, without a kernel event, which under Wine costs a
// request to its server for each reset, signal and wait): no window, no progress, no
// checks.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BenchCommon.h"

namespace {

constexpr DWORD kBufferSize = 256 * 1024;
constexpr DWORD kTimeoutMs = 30'000;

struct Failed {
    std::string what;
    unsigned long code;
};

[[noreturn]] void Fail(const char* what) { throw Failed{what, GetLastError()}; }

struct Completion {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE ended = CONDITION_VARIABLE_INIT;
    bool hasEnded = false;
    DWORD_PTR result = 0;
    DWORD error = 0;

    void Arm() {
        AcquireSRWLockExclusive(&lock);
        hasEnded = false;
        ReleaseSRWLockExclusive(&lock);
    }
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
    if (context == 0 || status != INTERNET_STATUS_REQUEST_COMPLETE || info == nullptr) return;
    auto& completion = *reinterpret_cast<Completion*>(context);
    const auto& result = *static_cast<const INTERNET_ASYNC_RESULT*>(info);
    AcquireSRWLockExclusive(&completion.lock);
    completion.result = result.dwResult;
    completion.error = result.dwError;
    completion.hasEnded = true;
    WakeAllConditionVariable(&completion.ended);
    ReleaseSRWLockExclusive(&completion.lock);
}

// Ends a call that may pend: true when it succeeded, at once or later.
void Finish(BOOL ok, Completion& completion, const char* what) {
    if (ok) return;
    if (GetLastError() != ERROR_IO_PENDING) Fail(what);
    AcquireSRWLockExclusive(&completion.lock);
    const DWORD started = GetTickCount();
    while (!completion.hasEnded && GetTickCount() - started < kTimeoutMs)
        SleepConditionVariableSRW(&completion.ended, &completion.lock, kTimeoutMs, 0);
    const bool ended = completion.hasEnded;
    completion.hasEnded = false;
    ReleaseSRWLockExclusive(&completion.lock);
    if (!ended) throw Failed{what, WAIT_TIMEOUT};
    if (!completion.result) throw Failed{what, completion.error};
}

class Internet {
public:
    explicit Internet(HINTERNET handle) : handle_(handle) {}
    ~Internet() {
        if (handle_) InternetCloseHandle(handle_);
    }
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    HINTERNET Get() const { return handle_; }

private:
    HINTERNET handle_;
};

std::wstring Query(HINTERNET request, DWORD query) {
    DWORD size = 0;
    if (HttpQueryInfoW(request, query, nullptr, &size, nullptr) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(request, query, text.data(), &size, nullptr)) return {};
    text.resize(size / sizeof(wchar_t));
    return text;
}

unsigned long long Get(HINTERNET internet, const std::wstring& url, const std::wstring& target, bool flush,
                       Completion& completion, std::vector<char>& buffer) {
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (!InternetCrackUrlW(url.c_str(), 0, 0, &parts)) Fail("InternetCrackUrl");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    const Internet connection(
        InternetConnectW(internet, host.c_str(), parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection.Get()) Fail("InternetConnect");
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                        INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_KEEP_CONNECTION |
                        INTERNET_FLAG_NO_AUTO_REDIRECT;
    static const wchar_t* kAcceptAll[] = {L"*/*", nullptr};
    const Internet request(HttpOpenRequestW(connection.Get(), L"GET", object.c_str(), nullptr, nullptr, kAcceptAll,
                                            flags, reinterpret_cast<DWORD_PTR>(&completion)));
    if (!request.Get()) Fail("HttpOpenRequest");
    DWORD timeout = kTimeoutMs;
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
        InternetSetOptionW(request.Get(), option, &timeout, sizeof timeout);
    static const std::wstring kHeaders = L"Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    completion.Arm();
    Finish(HttpSendRequestW(request.Get(), kHeaders.c_str(), static_cast<DWORD>(kHeaders.size()), nullptr, 0),
           completion, "HttpSendRequest");
    DWORD status = 0, statusSize = sizeof status;
    if (!HttpQueryInfoW(request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize, nullptr))
        Fail("HttpQueryInfo");
    if (status != 200) throw Failed{"status not 200", status};
    if (Query(request.Get(), HTTP_QUERY_RAW_HEADERS_CRLF).empty()) Fail("no headers");

    const HANDLE file =
        CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail("CreateFile");
    unsigned long long received = 0;
    try {
        for (;;) {
            // As the utility: a query that pends is asked again once it ended, since what
            // it writes then is not documented; a read asks only for what was reported.
            DWORD available = 0;
            completion.Arm();
            if (!InternetQueryDataAvailable(request.Get(), &available, 0, 0)) {
                Finish(FALSE, completion, "InternetQueryDataAvailable");
                continue;
            }
            DWORD got = 0;
            const DWORD wanted = available == 0 ? kBufferSize : std::min(available, kBufferSize);
            completion.Arm();
            Finish(InternetReadFile(request.Get(), buffer.data(), wanted, &got), completion, "InternetReadFile");
            if (got == 0) break;
            DWORD wrote = 0;
            if (!WriteFile(file, buffer.data(), got, &wrote, nullptr) || wrote != got) Fail("WriteFile");
            received += got;
        }
        if (flush && !FlushFileBuffers(file)) Fail("FlushFileBuffers");
    } catch (...) {
        CloseHandle(file);
        throw;
    }
    if (!CloseHandle(file)) Fail("CloseHandle");
    return received;
}

int Run(int argc, wchar_t** argv) {
    if (!(argc == 5 || (argc == 6 && std::wstring(argv[5]) == L"--flush")) || std::wstring(argv[1]) != L"--files") {
        std::fprintf(stderr, "usage: bench_wininet --files BASE_URL OUT_FOLDER LIST [--flush]\n");
        return 2;
    }
    std::vector<std::string> names;
    std::ifstream list(bench::Narrow(argv[4]));
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) names.push_back(line);
    if (names.empty()) throw Failed{"no names in the list", 0};
    const std::wstring base = argv[2];
    const std::wstring folder = std::wstring(argv[3]) + L"\\";
    const bool flush = argc == 6;

    const bench::Stopwatch clock;
    unsigned long long bytes = 0;
    {
        const Internet internet(
            InternetOpenW(L"ZendralUpdate/2.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC));
        if (!internet.Get()) Fail("InternetOpen");
        if (InternetSetStatusCallbackW(internet.Get(), OnStatus) == INTERNET_INVALID_STATUS_CALLBACK)
            Fail("InternetSetStatusCallback");
        // One completion for all: each request is closed before the next one opens.
        Completion completion;
        std::vector<char> buffer(kBufferSize);
        for (const std::string& name : names) {
            std::wstring path(name.begin(), name.end());
            std::wstring url = base;
            for (wchar_t c : path) url.push_back(c == L'\\' ? L'/' : c);
            bytes += Get(internet.Get(), url, folder + path, flush, completion, buffer);
        }
    }
    const double seconds = clock.Seconds();
    std::printf("seconds=%.6f bytes=%llu files=%zu peak_working_set=%llu\n", seconds, bytes, names.size(),
                bench::PeakWorkingSet());
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        return Run(argc, argv);
    } catch (const Failed& failure) {
        std::fprintf(stderr, "%s (error %lu)\n", failure.what.c_str(), failure.code);
        return 1;
    }
}
