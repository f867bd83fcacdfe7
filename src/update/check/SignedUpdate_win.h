#pragma once
// The signature check of an update, for a build that carries the publisher's keys:
// the signature file is fetched beside the manifest and verified before the release is
// looked at, and every downloaded file is hashed as its bytes arrive and compared with
// what was signed before anything is moved. Every failure raises ESignatureError.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Cng_win.h"
#include "DownLoadURL.h"
#include "ReleaseVerifier.h"

namespace zendral {

// Hashes the body of every download `download` makes while it lives; the hooks go
// when it does. A download that continues a kept part hashes the kept bytes first.
class DownloadHasher {
public:
    explicit DownloadHasher(TDownLoadURL& download);
    ~DownloadHasher();
    DownloadHasher(const DownloadHasher&) = delete;
    DownloadHasher& operator=(const DownloadHasher&) = delete;

    // The size and SHA-256 of the file the last download left; starts over.
    FileFacts Finish();

private:
    TDownLoadURL& download_;
    Sha256Hasher hasher_;
    std::uint64_t size_ = 0;
};

class SignedUpdate {
public:
    // No keys: nothing is checked.
    explicit SignedUpdate(std::span<const PublicKeyPoint> keys) : keys_(keys) {}
    bool Enabled() const { return !keys_.empty(); }

    // Fetches the signature file from `url` with `download` (through the helper file
    // `helperPath`, removed again) and verifies it against the fetched manifest's
    // `manifest` facts.
    void VerifyRelease(TDownLoadURL& download, const std::wstring& url, const std::wstring& helperPath,
                       const FileFacts& manifest);

    // Raises unless `manifestName` is signed (checked before it is downloaded).
    void CheckSigned(const std::string& manifestName) const;
    // Raises unless the downloaded file of `manifestName` is the one signed.
    void CheckFile(const std::string& manifestName, const FileFacts& facts) const;

private:
    std::span<const PublicKeyPoint> keys_;
    std::optional<SignedRelease> release_;
};

}  // namespace zendral
