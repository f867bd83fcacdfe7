#pragma once
// The download action: fetches an address into a local file over WinINet. Returns
// only when the whole body is on disk; raises EDownloadError for anything less (no
// connection, an answer other than 200 or the asked range, a body shorter or longer
// than announced, a stall), and then leaves no file behind, unless asked to keep it for
// resuming. An answer beyond the size the options allow raises EDownloadRefused. A
// download cancelled from the progress event raises EDownloadCancelled.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "FileHandle_win.h"
#include "FreeSpaceGauge.h"

namespace zendral {

// Progress: bytes received so far, the total (0 when the server did not say), the HTTP
// status, a status text. Setting `cancel` ends the download. It also comes while the
// request waits for the answer, with 0 for all three numbers.
using DownloadProgress = std::function<void(std::uint64_t progress, std::uint64_t progressMax,
                                            unsigned long statusCode, const std::wstring& statusText, bool& cancel)>;

// Sees the body of a download as it is written: a hasher, or a reader that keeps it.
class BodySink {
public:
    // Once the answer is judged, before any data: the offset at which the body continues
    // (0 when the file starts afresh).
    virtual void OnBodyStart(std::uint64_t offset) = 0;
    // Each block of the body as it is written to the file.
    virtual void OnBodyData(const char* data, std::size_t size) = 0;

protected:
    ~BodySink() = default;
};

// A failed download keeps what it got, and the next download of the same address to
// the same target with the same tag continues it with a range request, guarded by the
// server's validator; a server that ignores ranges, or a file that changed, sends the
// whole file again.
struct ResumeOptions {
    std::string tag;
    // Cleared by a caller that knows the target has no part record (its folder was
    // listed): the download then starts afresh without looking for one.
    bool recordMayExist = true;
    // A file smaller than this (bytes, whole) gets no record: one that fails is fetched
    // again whole, where that costs less than keeping its record.
    std::uint64_t recordFrom = 0;
};

// Which file a download wrote, as its own handle told before it closed: its index among
// the files of its volume, and its size.
struct WrittenFile {
    std::uint64_t index = 0;
    std::uint64_t size = 0;
};

// Everything one download goes by: nothing carries over to the next.
struct DownloadOptions {
    std::wstring url;
    std::wstring target;
    // None: a failed download leaves nothing behind.
    std::optional<ResumeOptions> resume;
    // The most bytes the whole file may take: an answer that announces more is refused
    // before the target is touched, a body that runs past it is cut off at once.
    std::optional<std::uint64_t> maxBytes;
    // The exact length the whole file must have (one whose size was signed): an answer
    // that announces another is refused before the target is touched, a body that runs
    // past it is cut off at once.
    std::optional<std::uint64_t> exactBytes;
    // How long the server may send nothing before the download fails.
    unsigned long stallTimeoutMs = 30'000;
    BodySink* body = nullptr;
    DownloadProgress progress;
    // When set, a download that completes leaves its file open here instead of closing
    // it (read and write access, shared for reading and deleting alone), so that nobody
    // else can write to the file for as long as the caller holds it. A download does not
    // flush its file (beyond what a part record needs): a caller that needs it on disk
    // flushes it through this handle, where that costs it no wait.
    UniqueFileHandle* keepOpen = nullptr;
    // Where the target lies once every link is followed, when the caller knows it (a
    // folder of its own that it checked): the file made is checked against it, and its
    // folder need not be looked up again.
    std::wstring targetFinal;
    // When set, a download that completes tells here which file it wrote, from its own
    // handle, so that nobody need open the file again to know it.
    WrittenFile* written = nullptr;
    // A folder on the target's volume (the target's own folder when empty). Downloads
    // that name the same one share the volume's answer about its free space for a
    // moment, instead of each asking it again.
    std::wstring volumeFolder;
};

class TDownLoadURL {
public:
    TDownLoadURL();
    ~TDownLoadURL();
    TDownLoadURL(const TDownLoadURL&) = delete;
    TDownLoadURL& operator=(const TDownLoadURL&) = delete;

    void ExecuteTarget(const DownloadOptions& options);

    // Deletes a kept or downloaded file and its resume record, so that it is never
    // continued (a file that failed a later check, say). Missing files are no error.
    static void DiscardPart(const std::wstring& path);

private:
    struct Session;
    std::unique_ptr<Session> session_;  // opened on the first download, kept for the next
    FreeSpaceGauge freeSpace_;           // of the volume the downloads name
};

}  // namespace zendral
