#pragma once
// The download action: fetches URL into the local file Filename over WinINet. Returns
// only when the whole body is on disk; raises EDownloadError for anything less (no
// connection, an answer other than 200 or the asked range, a body shorter or longer
// than announced, a stall), and then leaves no file behind, unless asked to keep it
// for resuming. A download cancelled from the progress event raises
// EDownloadCancelled.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zendral {

class TDownLoadURL {
public:
    // Progress: bytes received so far, the total (0 when the server did not say),
    // the HTTP status, a status text. Setting `cancel` ends the download.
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
    // Called once the answer is judged: the offset at which the body continues (0 when the file starts afresh).
    std::function<void(std::uint64_t offset)> OnBodyStart;
    // Called with each block of the body as it is written to the file.
    std::function<void(const char* data, std::size_t size)> OnBodyData;
    // How long the server may send nothing before the download fails.
    unsigned long StallTimeoutMs = 30'000;
    // With Resume set, a failed download keeps what it got, and the next download of
    // the same URL to the same Filename with the same ResumeTag continues it with a
    // range request, guarded by the server's validator; a server that ignores ranges,
    // or a file that changed, sends the whole file again.
    bool Resume = false;
    std::string ResumeTag;
    // Cleared by a caller that knows Filename has no part record (its folder was listed):
    // the download then starts afresh without looking for one.
    bool RecordMayExist = true;
    // A file smaller than this (bytes, whole) gets no record: one that fails is fetched
    // again whole, where that costs less than keeping its record.
    std::uint64_t RecordFrom = 0;
    // With Flush set, the file is flushed to disk before it is closed (once: the last
    // update of a part record flushes it already), so that no one need open it again
    // to make it durable.
    bool Flush = false;

    void ExecuteTarget();

    // Deletes a kept or downloaded file and its resume record, so that it is never
    // continued (a file that failed a later check, say). Missing files are no error.
    static void DiscardPart(const std::wstring& path);

private:
    struct Session;
    std::unique_ptr<Session> session_;  // opened on the first download

};

}  // namespace zendral
