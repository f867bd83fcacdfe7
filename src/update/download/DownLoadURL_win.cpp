#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DownLoadURL.h"
#include "Errors.h"
#include "FileHandle_win.h"
#include "PartRecord.h"
#include "ResumePlan.h"
#include "Trace_win.h"
#include "UniqueHandle.h"
#include "Utf8.h"

namespace zendral {

namespace {

struct InternetHandleTraits {
    using Type = HINTERNET;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type handle) noexcept {
        // A call still pending on the handle (a cancel or a stall left it) ends later on
        // WinINet's thread: it must not signal anything of ours by then.
        InternetSetStatusCallbackW(handle, nullptr);
        InternetCloseHandle(handle);
    }
};
using UniqueInternetHandle = UniqueHandle<InternetHandleTraits>;

// The most one read takes. A read takes only what has arrived, so a slow server still
// gives frequent progress events.
constexpr DWORD kBufferSize = 256 * 1024;
// While the server sends nothing, the progress event (and with it the window) gets a
// turn this often.
constexpr DWORD kWaitTurnMs = 50;
// How much a kept part may lose to a kill: its record is brought up to date, after a
// flush, at each multiple of this many bytes of the file (no read reaches past one), or
// once this long has passed.
constexpr std::uint64_t kCheckpointBytes = 8 << 20;
constexpr auto kCheckpointInterval = std::chrono::seconds(2);
// Each step a test may stop the download at: one per this much received.
constexpr std::uint64_t kTraceBytes = 128 * 1024;
constexpr int kMaxRedirects = 5;

// The end of one of WinINet's asynchronous calls: signalled on WinINet's own thread,
// waited for on the download's.
struct Completion {
    UniqueKernelObject done{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    DWORD_PTR result = 0;
    DWORD error = 0;

    DWORD_PTR Context() { return reinterpret_cast<DWORD_PTR>(this); }
};

void CALLBACK OnInternetStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
    if (status != INTERNET_STATUS_REQUEST_COMPLETE || context == 0 || info == nullptr) return;
    auto& completion = *reinterpret_cast<Completion*>(context);
    const auto& result = *static_cast<const INTERNET_ASYNC_RESULT*>(info);
    completion.result = result.dwResult;
    completion.error = result.dwError;
    SetEvent(completion.done.Get());
}

// Reads the error code first: nothing else may run between the failed call and here.
[[noreturn]] void FailWithLastError(const char* what) {
    const DWORD code = GetLastError();
    throw EDownloadError(std::string(what) + " (error " + std::to_string(code) + ")");
}

[[noreturn]] void FailFileWithLastError() {
    const DWORD code = GetLastError();
    throw EInOutError(code);
}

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

std::optional<std::uint64_t> FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A strong ETag, or else Last-Modified: what If-Range accepts.
std::string Validator(HINTERNET request) {
    std::string value = Narrow(QueryHeader(request, HTTP_QUERY_ETAG));
    if (value.empty() || value.starts_with("W/")) value = Narrow(QueryHeader(request, HTTP_QUERY_LAST_MODIFIED));
    return IsHeaderSafe(value) ? value : std::string();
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

// A GET request, not yet sent; the connection handle must outlive it.
struct OpenRequest {
    UniqueInternetHandle connection;
    UniqueInternetHandle request;
};

OpenRequest OpenGetRequest(HINTERNET internet, Completion& completion, const CrackedUrl& url, DWORD timeoutMs) {
    if (url.scheme != INTERNET_SCHEME_HTTP && url.scheme != INTERNET_SCHEME_HTTPS)
        throw EDownloadError("not an http or https address");
    OpenRequest open;
    open.connection.Reset(InternetConnectW(internet, url.host.c_str(), url.port, nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, 0, completion.Context()));
    if (!open.connection) FailWithLastError("no connection to the server");

    // Always from the server: a cached manifest must never hide an update. Redirects
    // are followed by hand, so that each one is checked.
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                  INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_KEEP_CONNECTION |
                  INTERNET_FLAG_NO_AUTO_REDIRECT;
    if (url.scheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
    static const wchar_t* kAcceptAll[] = {L"*/*", nullptr};
    open.request.Reset(
        HttpOpenRequestW(open.connection.Get(), L"GET", url.object.c_str(), nullptr, nullptr, kAcceptAll, flags,
                         completion.Context()));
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

// Waits for the pending call of `completion` to end, giving `turn` the thread every
// kWaitTurnMs meanwhile; fails with `what` when the call failed or nothing ended it
// within `timeoutMs`.
void Await(Completion& completion, DWORD timeoutMs, const char* what, const std::function<void()>& turn) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const DWORD waited = WaitForSingleObject(completion.done.Get(), kWaitTurnMs);
        if (waited == WAIT_OBJECT_0) break;
        if (waited != WAIT_TIMEOUT) FailWithLastError(what);
        if (std::chrono::steady_clock::now() >= deadline)
            throw EDownloadError(std::string(what) + ": the server sent nothing for " + std::to_string(timeoutMs / 1000) +
                                 " s");
        if (turn) turn();
    }
    if (!completion.result) throw EDownloadError(std::string(what) + " (error " + std::to_string(completion.error) + ")");
}

// The answer to one download's request, after any redirects.
struct Answer {
    OpenRequest open;
    DWORD status = 0;
    std::wstring statusText;
    std::string headers;  // the raw header block, status line first
};

Answer Send(HINTERNET internet, Completion& completion, std::wstring url, const RangeAsk& ask, DWORD timeoutMs) {
    std::wstring headers = L"Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    if (ask.Ranged()) {
        headers += L"Range: bytes=" + std::to_wstring(ask.offset) + L"-\r\n";
        headers += L"If-Range: " + std::wstring(ask.ifRange.begin(), ask.ifRange.end()) + L"\r\n";
    }
    CrackedUrl cracked = CrackUrl(url);
    for (int redirects = 0;; ++redirects) {
        Answer answer;
        answer.open = OpenGetRequest(internet, completion, cracked, timeoutMs);
        const HINTERNET request = answer.open.request.Get();
        ResetEvent(completion.done.Get());
        if (!HttpSendRequestW(request, headers.c_str(), static_cast<DWORD>(headers.size()), nullptr, 0)) {
            if (GetLastError() != ERROR_IO_PENDING) FailWithLastError("no connection to the server");
            Await(completion, timeoutMs, "no connection to the server", nullptr);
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

// What one download reads with: WinINet's completions and the block the body is read
// into. Both outlive every request, so that a call left pending by a cancel or a stall
// never reaches freed memory.
struct Reader {
    Completion completion;
    std::vector<char> buffer = std::vector<char>(kBufferSize);
    INTERNET_BUFFERSA block{};
};

// Reads what has arrived of the body, up to `most` bytes, without waiting for more.
// When nothing has, waits for some, giving `turn` the thread meanwhile. 0 at the end of
// the body.
DWORD ReadArrived(HINTERNET request, Reader& reader, DWORD most, DWORD timeoutMs, const std::function<void()>& turn) {
    for (;;) {
        reader.block = {};
        reader.block.dwStructSize = sizeof reader.block;
        reader.block.lpvBuffer = reader.buffer.data();
        reader.block.dwBufferLength = std::min(most, kBufferSize);
        ResetEvent(reader.completion.done.Get());
        if (InternetReadFileExA(request, &reader.block, IRF_NO_WAIT, reader.completion.Context()))
            return reader.block.dwBufferLength;
        if (GetLastError() != ERROR_IO_PENDING) FailWithLastError("the transfer broke off");
        Await(reader.completion, timeoutMs, "the transfer broke off", turn);
    }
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

void WriteAll(HANDLE file, const char* data, DWORD size) {
    DWORD written = 0;
    if (!WriteFile(file, data, size, &written, nullptr)) FailFileWithLastError();
    // A write that "succeeds" short has no error code of its own: the disk is full.
    if (written != size) throw EInOutError(ERROR_HANDLE_DISK_FULL);
}

// The kept part's record, moved on to what has arrived once that is on disk.
class PartKeeper {
public:
    PartKeeper(const std::wstring& path, std::optional<PartRecord> record) : path_(path), record_(std::move(record)) {}

    void Checkpoint(HANDLE file, std::uint64_t received) {
        if (!record_ || (received / kCheckpointBytes == record_->durable / kCheckpointBytes &&
                         std::chrono::steady_clock::now() - savedAt_ < kCheckpointInterval))
            return;
        Save(file, received);
    }
    // Whether every byte received is counted by a record written after its flush.
    bool Durable(std::uint64_t received) const { return record_ && record_->durable >= received; }
    void Save(HANDLE file, std::uint64_t received) {
        if (!record_ || received <= record_->durable) return;
        if (!FlushFileBuffers(file)) FailFileWithLastError();
        record_->durable = received;
        WritePartRecord(path_, *record_);
        savedAt_ = std::chrono::steady_clock::now();
    }

private:
    const std::wstring& path_;
    std::optional<PartRecord> record_;
    std::chrono::steady_clock::time_point savedAt_ = std::chrono::steady_clock::now();
};

// One download: the kept part's record, what was asked, and the answer.
struct Transfer {
    std::optional<PartRecord> kept;
    RangeAsk ask;
    Answer answer;
    Judgement judgement;
};

// The record the part will have once its bytes are on disk; nothing when the answer
// gives no length or validator to continue it by.
std::optional<PartRecord> RecordFor(const Transfer& transfer, const std::wstring& url, const std::string& tag,
                                    std::uint64_t recordFrom) {
    if (!transfer.judgement.bodyLength || transfer.judgement.offset + *transfer.judgement.bodyLength < recordFrom)
        return std::nullopt;
    const bool continuing = transfer.judgement.verdict == Verdict::Continue;
    const std::string validator = continuing ? transfer.ask.ifRange : Validator(transfer.answer.open.request.Get());
    if (validator.empty()) return std::nullopt;
    const std::uint64_t offset = transfer.judgement.offset;
    return PartRecord{ToUtf8(url), tag, validator, offset + *transfer.judgement.bodyLength, offset};
}

// The file the body goes into: continued at the answer's offset, or made afresh.
UniqueFileHandle OpenTarget(const Transfer& transfer, const std::wstring& path, bool resume) {
    const bool continuing = transfer.judgement.verdict == Verdict::Continue;
    const std::uint64_t offset = transfer.judgement.offset;
    if (resume) {
        // The record must never count bytes about to be written over: the earlier
        // record goes before a fresh body, and is cut back to where a range starts.
        // One that did not read whole is never trusted, and is written over later.
        if (!continuing && transfer.kept) {
            RemovePartRecord(path);
        } else if (transfer.kept && transfer.kept->durable > offset) {
            PartRecord cut = *transfer.kept;
            cut.durable = offset;
            WritePartRecord(path, cut);
        }
    }
    // Readers are let in: the kept start of a resumed file is hashed while it is open.
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      continuing ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) FailFileWithLastError();
    if (continuing) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.Get())) FailFileWithLastError();
    }
    return file;
}

// Reads the body into `file` until its end, counting it in `received` as it is written.
// The progress event comes after each read, and while the server keeps the body waiting.
void CopyBody(const Transfer& transfer, Reader& reader, DWORD timeoutMs, HANDLE file, PartKeeper& keeper,
              std::uint64_t& received, const TDownLoadURL::ProgressEvent& OnDownloadProgress,
              const std::function<void(const char*, std::size_t)>& OnBodyData) {
    const HINTERNET request = transfer.answer.open.request.Get();
    const Judgement& judgement = transfer.judgement;
    const std::uint64_t progressMax = judgement.bodyLength ? judgement.offset + *judgement.bodyLength : 0;
    const DWORD status = transfer.answer.status;
    const std::wstring& statusText = transfer.answer.statusText;
    BodyCount body(transfer.judgement.bodyLength);
    std::uint64_t traced = received;
    const std::function<void()> report = [&] {
        bool cancel = false;
        if (OnDownloadProgress) OnDownloadProgress(received, progressMax, status, statusText, cancel);
        if (cancel) throw EDownloadCancelled();
    };
    report();
    for (;;) {
        // Up to the next checkpoint at most, so that a part whose server stops there is
        // recorded whole.
        const auto toCheckpoint = static_cast<DWORD>(
            std::min<std::uint64_t>(kCheckpointBytes - received % kCheckpointBytes, kBufferSize));
        const DWORD got = ReadArrived(request, reader, toCheckpoint, timeoutMs, report);
        if (got == 0) break;
        if (!body.Add(got)) throw EDownloadError("the body is longer than announced");
        const char* data = reader.buffer.data();
        WriteAll(file, data, got);
        if (OnBodyData) OnBodyData(data, got);
        received += got;
        keeper.Checkpoint(file, received);
        if (received - traced >= kTraceBytes || received == progressMax) {
            traced = received;
            Trace(L"received " + std::to_wstring(received) + L" of " + std::to_wstring(progressMax));
        }
        report();
    }
    if (!body.Complete())
        throw EDownloadError("the body ended after " + std::to_string(received) + " of " + std::to_string(progressMax) +
                             " bytes");
}

// Writes the judged answer's body into the download's file; keeps what arrived of a
// resumable download that fails.
void CopyToFile(const TDownLoadURL& download, Transfer& transfer, Reader& reader) {
    const std::wstring& path = download.Filename;
    // Declared before the file: it must act after the file is closed.
    PartialFileGuard guard(path, download.Resume);
    UniqueFileHandle file = OpenTarget(transfer, path, download.Resume);
    PartKeeper keeper(path, download.Resume ? RecordFor(transfer, download.URL, download.ResumeTag, download.RecordFrom) : std::nullopt);
    if (download.OnBodyStart) download.OnBodyStart(transfer.judgement.offset);
    std::uint64_t received = transfer.judgement.offset;
    try {
        CopyBody(transfer, reader, download.StallTimeoutMs, file.Get(), keeper, received, download.OnDownloadProgress,
                 download.OnBodyData);
        // A whole part is recorded too: a pass that fails later need not fetch it again.
        keeper.Save(file.Get(), received);
        if (download.Flush && !keeper.Durable(received) && !FlushFileBuffers(file.Get())) FailFileWithLastError();
    } catch (...) {
        // What arrived is kept for the next download. Should that fail, the record on
        // disk still counts only bytes flushed before it, which are untouched.
        try {
            keeper.Save(file.Get(), received);
        } catch (const std::exception&) {
        }
        throw;
    }
    if (!CloseHandle(file.Release())) FailFileWithLastError();
    guard.Keep();
    Trace(L"downloaded " + path);
}

}  // namespace

struct TDownLoadURL::Session {
    Reader reader;  // declared first: it goes after the handle
    UniqueInternetHandle internet;
};

TDownLoadURL::TDownLoadURL() = default;
TDownLoadURL::~TDownLoadURL() = default;

void TDownLoadURL::DiscardPart(const std::wstring& path) {
    // The record first: a part left without one is never continued.
    RemovePartRecord(path);
    if (!DeleteFileW(path.c_str())) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) throw EInOutError(error);
    }
}

void TDownLoadURL::ExecuteTarget() {
    if (!session_) {
        // INTERNET_OPEN_TYPE_PRECONFIG follows the user's proxy settings. Asynchronous, so
        // that a wait for the server never holds the caller's thread (and the window) for
        // longer than kWaitTurnMs; the calls are still made, and waited for, one at a time.
        auto session = std::make_unique<Session>();
        if (!session->reader.completion.done) FailWithLastError("no event");
        session->internet.Reset(
            InternetOpenW(L"ZendralUpdate/2.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC));
        if (!session->internet) FailWithLastError("the Internet library could not be opened");
        if (InternetSetStatusCallbackW(session->internet.Get(), OnInternetStatus) == INTERNET_INVALID_STATUS_CALLBACK)
            FailWithLastError("the Internet library could not be opened");
        session_ = std::move(session);
    }
    Transfer transfer;
    if (Resume && RecordMayExist) {
        transfer.kept = ReadPartRecord(Filename);
        // Without a record the part is not continued, and its size is not asked: a
        // look-up of a missing name scans the whole folder under Wine.
        if (transfer.kept)
            transfer.ask = PlanRequest(transfer.kept, FileSize(Filename).value_or(0), ToUtf8(URL), ResumeTag);
    }
    for (;;) {
        Trace(L"download " + URL + L" from " + std::to_wstring(transfer.ask.offset));
        transfer.answer = Send(session_->internet.Get(), session_->reader.completion, URL, transfer.ask, StallTimeoutMs);
        transfer.judgement = JudgeAnswer(transfer.ask, transfer.answer.status, transfer.answer.headers);
        if (transfer.judgement.verdict == Verdict::Fail) throw EDownloadError(transfer.judgement.reason);
        if (transfer.judgement.verdict != Verdict::Refetch) break;
        // The kept part can't be continued: it goes, and the whole file is asked for.
        DiscardPart(Filename);
        transfer = {};
    }
    CopyToFile(*this, transfer, session_->reader);
}

}  // namespace zendral
