#pragma once
// The signature check of an update, for a build that carries the publisher's keys:
// the signature file is fetched and verified first, and bounds every download after
// it: the manifest and each file may be no longer than signed, an answer announcing
// another length is refused at once, and each is hashed as its bytes arrive and
// compared with what was signed before anything is moved. A release that fails raises
// ESignatureError; a signature file that can't be fetched for the line's or the
// server's sake (no connection, a stall, a 5xx) raises the download's own error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "Cng_win.h"
#include "DownLoadURL.h"
#include "FileHandle_win.h"
#include "FileTransaction.h"
#include "ManifestFile_win.h"
#include "ReleaseVerifier.h"

namespace zendral {

// Hashes the body of the download it is passed to. A download that continues a kept
// part hashes the kept bytes first, read back from `target`.
class DownloadHasher : public BodySink {
public:
    explicit DownloadHasher(std::wstring target) : target_(std::move(target)) {}
    DownloadHasher(const DownloadHasher&) = delete;
    DownloadHasher& operator=(const DownloadHasher&) = delete;

    void OnBodyStart(std::uint64_t offset) override;
    void OnBodyData(const char* data, std::size_t size) override;

    // The size and SHA-256 of the file the download left; starts over.
    FileFacts Finish();
    // Whether the last download continued a kept part, whose start was read by its name.
    bool Resumed() const { return resumed_; }

private:
    std::wstring target_;
    Sha256Hasher hasher_;
    std::uint64_t size_ = 0;
    bool resumed_ = false;
};

class SignedUpdate {
public:
    // No keys: nothing is checked.
    explicit SignedUpdate(std::span<const PublicKeyPoint> keys) : keys_(keys) {}
    bool Enabled() const { return !keys_.empty(); }
    std::span<const PublicKeyPoint> Keys() const { return keys_; }
    // The signed size and SHA-256 of `manifestName`; raises unless it is signed.
    FileFacts SignedFacts(const std::string& manifestName) const;

    // Fetches the signature file with `download` as `signatureDownload` says (its
    // target a helper file, removed again; never resumed, its body read here) and
    // verifies it.
    void FetchRelease(TDownLoadURL& download, DownloadOptions signatureDownload);
    // Fetches the manifest as `manifestDownload` says, bounded by its signed size, and
    // raises unless it is the one signed.
    void FetchManifest(TDownLoadURL& download, DownloadOptions manifestDownload) const;

    // The signed size of `manifestName`; raises unless it is signed (checked before it
    // is downloaded).
    std::uint64_t SignedSize(const std::string& manifestName) const;
    // Raises unless the downloaded file of `manifestName` is the one signed.
    void CheckFile(const std::string& manifestName, const FileFacts& facts) const;

    // The same, for a file read again at the commit, and for the manifest.
    void CheckStaged(const std::string& manifestName, const StagedRead& read) const;
    void CheckStagedManifest(const StagedRead& read) const;
    // The fetched manifest at `path`, opened so that nobody can change, move or remove it,
    // and checked through that handle: a reader that opens it while it is held reads the
    // bytes that were verified, whatever happened to the file since its download.
    UniqueFileHandle HoldManifest(const std::wstring& path) const;

    // Before the first file is fetched: the signed sizes of the entries of `manifest` (read
    // past its first line) whose release `toFetch` takes, against the free space of
    // `productFolder`, what kept parts hold counted as room. Raises ENotEnoughSpace when
    // they can't fit together. Leaves `manifest` where it was.
    void RequireRoom(ManifestFile& manifest, const std::function<bool(const std::string&)>& toFetch,
                     const std::wstring& productFolder) const;

    // Runs a download bounded by a signed size: an answer beyond it is the release's
    // fault, and raises ESignatureError.
    static void FetchSigned(TDownLoadURL& download, const DownloadOptions& options);

private:
    std::span<const PublicKeyPoint> keys_;
    std::optional<SignedRelease> release_;
};

}  // namespace zendral
