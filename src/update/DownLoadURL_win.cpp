#include <windows.h>
#include <wininet.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "DownLoadURL.h"
#include "Errors.h"
#include "FileHandle_win.h"
#include "PartRecord_win.h"
#include "Trace_win.h"
#include "UniqueHandle.h"

namespace zendral {

namespace {

struct InternetHandleTraits {
    using Type = HINTERNET;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type handle) noexcept { InternetCloseHandle(handle); }
};
using UniqueInternetHandle = UniqueHandle<InternetHandleTraits>;

constexpr DWORD kBufferSize = 256 * 1024;

[[noreturn]] void Fail(const std::string& what, DWORD code = GetLastError()) {
    throw EDownloadError(what + " (error " + std::to_string(code) + ")");
}

std::wstring QueryHeader(HINTERNET request, DWORD query) {
    wchar_t text[256] = {};
    DWORD size = sizeof text;
    if (!HttpQueryInfoW(request, query, text, &size, nullptr)) return {};
    return text;
}

// Removes the target file unless the download completed or is to be resumed, so that
// a failed download never leaves an error page or a torn body behind.
class PartialFileGuard {
public:
    PartialFileGuard(const std::wstring& path, bool resumable) : path_(path), kept_(resumable) {}
    ~PartialFileGuard() {
        if (!kept_) DeleteFileW(path_.c_str());
    }
    PartialFileGuard(const PartialFileGuard&) = delete;
    PartialFileGuard& operator=(const PartialFileGuard&) = delete;
    void Keep() { kept_ = true; }

private:
    const std::wstring& path_;
    bool kept_;
};

std::uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// "bytes START-END/TOTAL": the start, or -1 when the header is missing or malformed.
long long ContentRangeStart(HINTERNET request) {
    const std::wstring range = QueryHeader(request, HTTP_QUERY_CONTENT_RANGE);
    if (range.rfind(L"bytes ", 0) != 0) return -1;
    wchar_t* end = nullptr;
    const unsigned long long start = std::wcstoull(range.c_str() + 6, &end, 10);
    return end && *end == L'-' ? static_cast<long long>(start) : -1;
}

// A strong ETag, or else Last-Modified: what If-Range accepts.
std::string Validator(HINTERNET request) {
    std::wstring value = QueryHeader(request, HTTP_QUERY_ETAG);
    if (value.empty() || value.rfind(L"W/", 0) == 0) value = QueryHeader(request, HTTP_QUERY_LAST_MODIFIED);
    std::string ascii;
    for (wchar_t c : value) {
        if (c < 0x20 || c > 0x7E) return {};
        ascii.push_back(static_cast<char>(c));
    }
    return ascii;
}

// A GET request for `url`, not yet sent; the connection handle must outlive it.
struct OpenRequest {
    UniqueInternetHandle connection;
    UniqueInternetHandle request;
};

OpenRequest OpenGetRequest(HINTERNET internet, const std::wstring& url, DWORD timeoutMs) {
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = 1;  // non-zero lengths with null pointers: point into the URL
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (!InternetCrackUrlW(url.c_str(), 0, 0, &parts)) Fail("not a URL");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty()) object = L"/";

    OpenRequest open;
    open.connection.Reset(InternetConnectW(internet, host.c_str(), parts.nPort, nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, 0, 0));
    if (!open.connection) Fail("no connection to the server");

    // Always from the server: a cached manifest must never hide an update.
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                  INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_KEEP_CONNECTION;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
    static const wchar_t* kAcceptAll[] = {L"*/*", nullptr};
    open.request.Reset(
        HttpOpenRequestW(open.connection.Get(), L"GET", object.c_str(), nullptr, nullptr, kAcceptAll, flags, 0));
    if (!open.request) Fail("no request");
    // Set on the request itself: set on the session they don't reach an open request.
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
        InternetSetOptionW(open.request.Get(), option, &timeoutMs, sizeof timeoutMs);
    return open;
}

}  // namespace

struct TDownLoadURL::Session {
    UniqueInternetHandle internet;
};

TDownLoadURL::TDownLoadURL() = default;
TDownLoadURL::~TDownLoadURL() = default;

void TDownLoadURL::ExecuteTarget() {
    if (!session_) {
        // INTERNET_OPEN_TYPE_PRECONFIG follows the user's proxy settings.
        UniqueInternetHandle internet(InternetOpenW(L"ZendralUpdate/2.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        if (!internet) Fail("the Internet library could not be opened");
        session_ = std::make_unique<Session>();
        session_->internet = std::move(internet);
    }
    const OpenRequest open = OpenGetRequest(session_->internet.Get(), URL, StallTimeoutMs);
    HINTERNET request = open.request.Get();

    // Continue a kept part of the same release, unless it is complete: then ask for
    // its last byte only, which tells whether the server still has that version.
    std::uint64_t offset = 0;
    std::optional<PartRecord> kept;
    if (Resume) {
        kept = ReadPartRecord(Filename);
        const std::uint64_t size = FileSize(Filename);
        if (kept && kept->tag == ResumeTag && !kept->validator.empty() && size > 0 && size <= kept->total)
            offset = size == kept->total ? size - 1 : size;
    }
    std::wstring headers = L"Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    if (offset > 0) {
        headers += L"Range: bytes=" + std::to_wstring(offset) + L"-\r\n";
        headers += L"If-Range: " + std::wstring(kept->validator.begin(), kept->validator.end()) + L"\r\n";
    }
    Trace(L"download " + URL + L" from " + std::to_wstring(offset));
    if (!HttpSendRequestW(request, headers.c_str(), static_cast<DWORD>(headers.size()), nullptr, 0))
        Fail("no connection to the server");

    DWORD status = 0;
    DWORD statusSize = sizeof status;
    if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize, nullptr))
        Fail("no HTTP status");
    const std::wstring statusText = QueryHeader(request, HTTP_QUERY_STATUS_TEXT);
    if (status < 200 || status > 299) Fail("the server answered " + std::to_string(status), status);

    // The length is read as text: the numeric query is only 32 bits wide.
    const std::wstring lengthText = QueryHeader(request, HTTP_QUERY_CONTENT_LENGTH);
    const bool lengthKnown = !lengthText.empty();
    const std::uint64_t length = lengthKnown ? std::wcstoull(lengthText.c_str(), nullptr, 10) : 0;
    const bool continuing =
        offset > 0 && status == 206 && ContentRangeStart(request) == static_cast<long long>(offset);
    if (status == 206 && !continuing) Fail("the server sent a part that was not asked for", status);
    if (!continuing) offset = 0;
    const std::uint64_t total = offset + length;

    // Declared before the file: it must act after the file is closed.
    PartialFileGuard guard(Filename, Resume);
    UniqueFileHandle file(CreateFileW(Filename.c_str(), GENERIC_WRITE, 0, nullptr,
                                      continuing ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw EInOutError(GetLastError());
    if (continuing) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.Get()))
            throw EInOutError(GetLastError());
    } else if (Resume) {
        const std::string validator = Validator(request);
        if (lengthKnown && !validator.empty()) {
            WritePartRecord(Filename, {ResumeTag, validator, total});
        } else {
            DeleteFileW(PartRecordPathOf(Filename).c_str());
        }
    }

    bool cancel = false;
    std::uint64_t received = offset;
    if (OnDownloadProgress) OnDownloadProgress(received, total, status, statusText, cancel);
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        if (cancel) throw EDownloadError("the download was cancelled");
        DWORD got = 0;
        if (!InternetReadFile(request, buffer.data(), kBufferSize, &got)) Fail("the transfer broke off");
        if (got == 0) break;
        DWORD written = 0;
        if (!WriteFile(file.Get(), buffer.data(), got, &written, nullptr) || written != got)
            throw EInOutError(GetLastError());
        received += got;
        Trace(L"received " + std::to_wstring(received) + L" of " + std::to_wstring(total));
        if (OnDownloadProgress) OnDownloadProgress(received, total, status, statusText, cancel);
    }
    if (lengthKnown && received != total)
        throw EDownloadError("the body ended after " + std::to_string(received) + " of " + std::to_string(total) + " bytes");
    // Not flushed here: the commit flushes every file it moves, once, before its journal.
    if (!CloseHandle(file.Release())) throw EInOutError(GetLastError());
    guard.Keep();
    Trace(L"downloaded " + Filename);
}

}  // namespace zendral
