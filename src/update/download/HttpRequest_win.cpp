#include "HttpRequest_win.h"

#include <utility>

#include "Errors.h"
#include "Trace_win.h"

namespace zendral {

namespace {

constexpr int kMaxRedirects = 5;

std::wstring QueryHeader(HINTERNET request, DWORD query) {
    DWORD size = 0;
    if (HttpQueryInfoW(request, query, nullptr, &size, nullptr) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(request, query, text.data(), &size, nullptr)) return {};
    text.resize(size / sizeof(wchar_t));
    return text;
}

// Header text is ASCII; anything else is kept as a byte that no rule accepts.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '\x7F');
    return narrow;
}

struct CrackedUrl {
    INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;
};

CrackedUrl CrackUrl(const std::wstring& url) {
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = 1;  // non-zero lengths with null pointers: point into the URL
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (!InternetCrackUrlW(url.c_str(), 0, 0, &parts)) FailWithLastError("not a URL");
    CrackedUrl cracked{parts.nScheme, std::wstring(parts.lpszHostName, parts.dwHostNameLength), parts.nPort,
                       std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength)};
    cracked.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (cracked.object.empty()) cracked.object = L"/";
    return cracked;
}

// A GET request, not yet sent.
OpenRequest OpenGetRequest(HINTERNET internet, const CrackedUrl& url, DWORD timeoutMs) {
    if (url.scheme != INTERNET_SCHEME_HTTP && url.scheme != INTERNET_SCHEME_HTTPS)
        throw EDownloadError("not an http or https address");
    OpenRequest open;
    // No context: nothing of the connection's is waited for, so it makes no callbacks.
    open.connection.Reset(InternetConnectW(internet, url.host.c_str(), url.port, nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, 0, 0));
    if (!open.connection) FailWithLastError("no connection to the server");

    // Always from the server: a cached manifest must never hide an update. Redirects
    // are followed by hand, so that each one is checked.
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                  INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_KEEP_CONNECTION |
                  INTERNET_FLAG_NO_AUTO_REDIRECT;
    if (url.scheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
    static const wchar_t* kAcceptAll[] = {L"*/*", nullptr};
    open.completion = Completion::ForNewRequest();
    open.request.Reset(HttpOpenRequestW(open.connection.Get(), L"GET", url.object.c_str(), nullptr, nullptr,
                                        kAcceptAll, flags, open.completion->Context()));
    if (!open.request) FailWithLastError("no request");
    // Set on the request itself: set on the session they don't reach an open request.
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
        InternetSetOptionW(open.request.Get(), option, &timeoutMs, sizeof timeoutMs);
    return open;
}

bool IsRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a redirect leads: only to http or https, and never from https down to http.
CrackedUrl RedirectTarget(HINTERNET request, const std::wstring& from, const CrackedUrl& fromCracked,
                          std::wstring& to) {
    const std::wstring location = QueryHeader(request, HTTP_QUERY_LOCATION);
    if (location.empty()) throw EDownloadError("a redirect without a location");
    DWORD size = 0;
    InternetCombineUrlW(from.c_str(), location.c_str(), nullptr, &size, ICU_NO_ENCODE);
    to.assign(size + 1, L'\0');
    size = static_cast<DWORD>(to.size());
    if (!InternetCombineUrlW(from.c_str(), location.c_str(), to.data(), &size, ICU_NO_ENCODE))
        FailWithLastError("a redirect to no address");
    to.resize(size);
    CrackedUrl target = CrackUrl(to);
    if (target.scheme != INTERNET_SCHEME_HTTP && target.scheme != INTERNET_SCHEME_HTTPS)
        throw EDownloadError("a redirect to neither http nor https");
    if (fromCracked.scheme == INTERNET_SCHEME_HTTPS && target.scheme != INTERNET_SCHEME_HTTPS)
        throw EDownloadError("a redirect from https to http");
    return target;
}

}  // namespace

Answer Send(HINTERNET internet, std::wstring url, const RangeAsk& ask, DWORD timeoutMs,
            const std::function<void()>& turn) {
    std::wstring headers = L"Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    // A whole file may come compressed (a .gz beside it on the server); a range never
    // does, since its offset counts the file's own bytes.
    if (!ask.Ranged()) headers += L"Accept-Encoding: gzip\r\n";
    if (ask.Ranged()) {
        headers += L"Range: bytes=" + std::to_wstring(ask.offset) + L"-\r\n";
        headers += L"If-Range: " + std::wstring(ask.ifRange.begin(), ask.ifRange.end()) + L"\r\n";
    }
    CrackedUrl cracked = CrackUrl(url);
    for (int redirects = 0;; ++redirects) {
        Answer answer;
        answer.open = OpenGetRequest(internet, cracked, timeoutMs);
        const HINTERNET request = answer.open.request.Get();
        Completion& completion = *answer.open.completion;
        // Kept with the request: the sending may still read them once it was given up.
        completion.headers = headers;
        completion.Arm();
        if (!HttpSendRequestW(request, completion.headers.c_str(), static_cast<DWORD>(completion.headers.size()),
                              nullptr, 0)) {
            if (GetLastError() != ERROR_IO_PENDING) FailWithLastError("no connection to the server");
            // Connecting, sending and waiting for the head all happen here: the window
            // keeps its turns, and a cancel from one ends the request at once.
            Await(completion, timeoutMs, "no connection to the server", turn);
        }
        DWORD statusSize = sizeof answer.status;
        if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &answer.status, &statusSize,
                            nullptr))
            FailWithLastError("no HTTP status");
        if (!IsRedirect(answer.status)) {
            answer.statusText = QueryHeader(request, HTTP_QUERY_STATUS_TEXT);
            answer.headers = Narrow(QueryHeader(request, HTTP_QUERY_RAW_HEADERS_CRLF));
            return answer;
        }
        if (redirects == kMaxRedirects) throw EDownloadError("too many redirects");
        std::wstring next;
        cracked = RedirectTarget(request, url, cracked, next);
        url = std::move(next);
        Trace(L"redirected to " + url);
    }
}

std::string Validator(HINTERNET request, bool compressed) {
    // A compressed answer's ETag is the .gz file's, which no range of the file matches.
    std::string value = compressed ? std::string() : Narrow(QueryHeader(request, HTTP_QUERY_ETAG));
    if (value.empty() || value.starts_with("W/")) value = Narrow(QueryHeader(request, HTTP_QUERY_LAST_MODIFIED));
    return IsHeaderSafe(value) ? value : std::string();
}

}  // namespace zendral
