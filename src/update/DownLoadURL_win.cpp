#include <windows.h>
#include <wininet.h>

#include <cwchar>
#include <string>
#include <vector>

#include "DownLoadURL.h"
#include "Errors.h"
#include "FileHandle_win.h"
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
    wchar_t text[64] = {};
    DWORD size = sizeof text;
    if (!HttpQueryInfoW(request, query, text, &size, nullptr)) return {};
    return text;
}

// Removes the target file unless the download completed, so that a failed download
// never leaves an error page or a torn body behind.
class PartialFileGuard {
public:
    explicit PartialFileGuard(const std::wstring& path) : path_(path) {}
    ~PartialFileGuard() {
        if (!kept_) DeleteFileW(path_.c_str());
    }
    PartialFileGuard(const PartialFileGuard&) = delete;
    PartialFileGuard& operator=(const PartialFileGuard&) = delete;
    void Keep() { kept_ = true; }

private:
    const std::wstring& path_;
    bool kept_ = false;
};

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
    HINTERNET internet = session_->internet.Get();

    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = 1;  // non-zero lengths with null pointers: point into URL
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (!InternetCrackUrlW(URL.c_str(), 0, 0, &parts)) Fail("not a URL");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty()) object = L"/";

    UniqueInternetHandle connection(
        InternetConnectW(internet, host.c_str(), parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) Fail("no connection to the server");

    // Always from the server: a cached manifest must never hide an update.
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                  INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_KEEP_CONNECTION;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
    static const wchar_t* kAcceptAll[] = {L"*/*", nullptr};
    UniqueInternetHandle request(
        HttpOpenRequestW(connection.Get(), L"GET", object.c_str(), nullptr, nullptr, kAcceptAll, flags, 0));
    if (!request) Fail("no request");
    DWORD timeout = StallTimeoutMs;
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
        InternetSetOptionW(request.Get(), option, &timeout, sizeof timeout);

    static const wchar_t kHeaders[] = L"Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    if (!HttpSendRequestW(request.Get(), kHeaders, static_cast<DWORD>(-1), nullptr, 0))
        Fail("no connection to the server");

    DWORD status = 0;
    DWORD statusSize = sizeof status;
    if (!HttpQueryInfoW(request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize, nullptr))
        Fail("no HTTP status");
    const std::wstring statusText = QueryHeader(request.Get(), HTTP_QUERY_STATUS_TEXT);
    if (status < 200 || status > 299) Fail("the server answered " + std::to_string(status), status);

    // The length is read as text: the numeric query is only 32 bits wide.
    const std::wstring lengthText = QueryHeader(request.Get(), HTTP_QUERY_CONTENT_LENGTH);
    const bool lengthKnown = !lengthText.empty();
    const std::uint64_t total = lengthKnown ? std::wcstoull(lengthText.c_str(), nullptr, 10) : 0;

    PartialFileGuard guard(Filename);  // declared first: it must run after the file is closed
    UniqueFileHandle file(
        CreateFileW(Filename.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw EInOutError(GetLastError());

    bool cancel = false;
    std::uint64_t received = 0;
    if (OnDownloadProgress) OnDownloadProgress(0, total, status, statusText, cancel);
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        if (cancel) throw EDownloadError("the download was cancelled");
        DWORD got = 0;
        if (!InternetReadFile(request.Get(), buffer.data(), kBufferSize, &got)) Fail("the transfer broke off");
        if (got == 0) break;
        DWORD written = 0;
        if (!WriteFile(file.Get(), buffer.data(), got, &written, nullptr) || written != got)
            throw EInOutError(GetLastError());
        received += got;
        if (OnDownloadProgress) OnDownloadProgress(received, total, status, statusText, cancel);
    }
    if (lengthKnown && received != total)
        throw EDownloadError("the body ended after " + std::to_string(received) + " of " + std::to_string(total) + " bytes");
    if (!CloseHandle(file.Release())) throw EInOutError(GetLastError());
    guard.Keep();
}

}  // namespace zendral
