#pragma once
// Patch releases: a changed file whose installed version the release's delta index
// names is made from the installed bytes and a small delta, in place of its whole
// download. The index is fetched once per update (none on the server: no deltas); in a
// build with keys, only an index signed by one of them is read, and each delta is
// checked against it before a byte of it is decoded. The result is checked against the
// signed facts (or, unsigned, the index) before it is staged as the download would have
// been. Every failure of a delta leaves the file to its whole download, quietly: the
// reasons are kept for the update's log line.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "DeltaIndex.h"
#include "DownLoadURL.h"
#include "FileHandle_win.h"
#include "ReleaseVerifier.h"

namespace zendral {

class DeltaFetch {
public:
    // A download of `url` into `target` as the update makes its others (progress, stall).
    using DownloadMaker = std::function<DownloadOptions(std::wstring url, std::wstring target)>;

    // `serverUrl` ends in a slash; `helperPath` is the update's own helper file for small
    // downloads held in memory; `keys` none: an unsigned build.
    DeltaFetch(TDownLoadURL& download, std::span<const PublicKeyPoint> keys, std::wstring serverUrl,
               std::wstring helperPath, DownloadMaker makeDownload, std::function<void()> keepAnswering);

    // What a patched file is, as its download would have told.
    struct Patched {
        FileFacts facts;
        WrittenFile written;
        UniqueFileHandle opened;  // read and write, shared for reading and deleting; not flushed
    };

    // Makes `fileName` (the manifest's bytes) at `target` (its staging path, checked to
    // lie at `targetFinal`) from a delta against the file at `installedPath`, when the
    // index has one for it; `signedFacts`, in a signed build, are what the result must be.
    // Nothing when there is no delta for it or the delta failed: the file is then to be
    // downloaded whole, and `target` holds nothing of the delta. Raises only a
    // cancelled download.
    std::optional<Patched> TryPatch(const std::string& fileName, const std::wstring& installedPath,
                                    const std::wstring& target, const std::wstring& targetFinal,
                                    const std::optional<FileFacts>& signedFacts);

    std::size_t PatchedFiles() const { return patched_; }
    std::uint64_t DeltaBytes() const { return deltaBytes_; }
    // Why deltas failed, for the log: "index: ...; a.dll: ..." (empty when none did).
    const std::string& Failures() const { return failures_; }

private:
    void LoadIndex();
    // The body of a small download, bounded by `options`; raises as the download does.
    std::string FetchText(DownloadOptions options);
    void Fail(const std::string& what, const std::string& why);

    TDownLoadURL& download_;
    std::span<const PublicKeyPoint> keys_;
    std::wstring serverUrl_;
    std::wstring helperPath_;
    DownloadMaker makeDownload_;
    std::function<void()> keepAnswering_;
    bool loaded_ = false;
    std::unordered_multimap<std::string, DeltaEntry> byName_;
    std::size_t patched_ = 0;
    std::uint64_t deltaBytes_ = 0;
    std::string failures_;
};

}  // namespace zendral
