#pragma once
// The download action: fetches URL into the local file Filename over WinINet, streaming
// in fixed-size buffers. Returns only when the whole body is on disk; raises
// EDownloadError for anything less (no connection, a status other than 2xx, a body
// shorter than announced, a stall), and then leaves no file behind, unless asked to
// keep it for resuming.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zendral {

class TDownLoadURL {
public:
    // Progress: bytes received so far, the total (0 when the server did not say),
    // the HTTP status, a status text. Setting `cancel` ends the download as failed.
    using ProgressEvent = std::function<void(std::uint64_t progress, std::uint64_t progressMax,
                                             unsigned long statusCode, const std::wstring& statusText,
                                             bool& cancel)>;

    TDownLoadURL();
    ~TDownLoadURL();
    TDownLoadURL(const TDownLoadURL&) = delete;
    TDownLoadURL& operator=(const TDownLoadURL&) = delete;

    std::wstring URL;
    std::wstring Filename;
    ProgressEvent OnDownloadProgress;
    // How long the server may send nothing before the download fails.
    unsigned long StallTimeoutMs = 30'000;
    // With Resume set, a failed download keeps what it got, and the next download to
    // the same Filename with the same ResumeTag continues it with a range request,
    // guarded by the server's validator; a server that ignores ranges, or a file that
    // changed, sends the whole file again.
    bool Resume = false;
    std::string ResumeTag;

    void ExecuteTarget();

private:
    struct Session;
    std::unique_ptr<Session> session_;  // opened on the first download
};

}  // namespace zendral
