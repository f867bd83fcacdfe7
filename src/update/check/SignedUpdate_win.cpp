#include "SignedUpdate_win.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "Errors.h"
#include "FileAccess_win.h"
#include "FreeSpace_win.h"
#include "ManifestEntries.h"
#include "OwnFiles_win.h"

namespace zendral {

void DownloadHasher::OnBodyStart(std::uint64_t offset) {
    hasher_.Finish();  // whatever an earlier, failed answer delivered
    size_ = offset;
    resumed_ = offset > 0;
    // The kept start of a resumed download counts as much as the bytes that follow.
    if (offset > 0) HashFileStart(hasher_, target_, offset);
}

void DownloadHasher::OnBodyData(const char* data, std::size_t size) {
    hasher_.Update(data, size);
    size_ += size;
}

FileFacts DownloadHasher::Finish() {
    FileFacts facts{size_, hasher_.Finish()};
    size_ = 0;
    return facts;
}

namespace {

// Keeps the signature file's text as it arrives.
class SignatureText : public BodySink {
public:
    void OnBodyStart(std::uint64_t) override { text.clear(); }
    void OnBodyData(const char* data, std::size_t size) override {
        // Nothing bigger is ever read: no need to hold more of a hostile answer.
        if (size > signature_limits::MaxText - text.size()) throw ESignatureError("the signature file is too big");
        text.append(data, size);
    }

    std::string text;
};

FileFacts FactsOf(const StagedRead& read) {
    Sha256Hasher hasher;
    std::uint64_t size = 0;
    std::vector<char> buffer(256 * 1024);
    while (const std::size_t got = read(buffer.data(), buffer.size())) {
        hasher.Update(buffer.data(), got);
        size += got;
    }
    return {size, hasher.Finish()};
}

// A signature file the server answered it does not have (404, 410) or will not give:
// the release can't be verified. A 5xx is the server failing, as a lost line is.
bool AnsweredWithoutSignature(unsigned status) { return status != 0 && status < 500; }

}  // namespace

void SignedUpdate::FetchRelease(TDownLoadURL& download, DownloadOptions signatureDownload) {
    release_.reset();
    const std::wstring& helperPath = signatureDownload.target;
    SignatureText signature;
    signatureDownload.resume.reset();
    signatureDownload.body = &signature;
    signatureDownload.maxBytes = signature_limits::MaxText;
    std::exception_ptr failure;
    try {
        download.ExecuteTarget(signatureDownload);
    } catch (const EDownloadRefused&) {
        failure = std::make_exception_ptr(ESignatureError("the signature file is too big"));
    } catch (const EDownloadError& error) {
        // Otherwise cancelled, or no answer to judge the release by.
        failure = AnsweredWithoutSignature(error.Status())
                      ? std::make_exception_ptr(ESignatureError(std::string("no signature file: ") + error.what()))
                      : std::current_exception();
    } catch (const std::exception&) {
        failure = std::current_exception();  // too big for its text, no room, or a local error
    }
    // The text is held in memory; the file only served the download.
    try {
        ClearOwnFile(helperPath);
    } catch (const EInOutError&) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);

    CngSignatureCrypto crypto;
    release_.emplace(VerifySignature(signature.text, keys_, crypto));
}

void SignedUpdate::FetchManifest(TDownLoadURL& download, DownloadOptions manifestDownload) const {
    if (!release_) throw ESignatureError("the release was not verified");
    DownloadHasher hasher(manifestDownload.target);
    manifestDownload.body = &hasher;
    manifestDownload.exactBytes = release_->ManifestSize();
    FetchSigned(download, manifestDownload);
    release_->CheckManifest(hasher.Finish());
}

void SignedUpdate::FetchSigned(TDownLoadURL& download, const DownloadOptions& options) {
    try {
        download.ExecuteTarget(options);
    } catch (const EDownloadRefused& error) {
        try {
            TDownLoadURL::DiscardPart(options.target);  // never continued
        } catch (const std::exception&) {
            // The record went first: what stays is never continued.
        }
        throw ESignatureError(std::string("the server sent what was not signed: ") + error.what());
    }
}

std::uint64_t SignedUpdate::SignedSize(const std::string& manifestName) const {
    if (!release_) throw ESignatureError("the release was not verified");
    const SignedFile* file = release_->Find(manifestName);
    if (file == nullptr) throw ESignatureError("a file the manifest names is not signed");
    return file->size;
}

FileFacts SignedUpdate::SignedFacts(const std::string& manifestName) const {
    if (!release_) throw ESignatureError("the release was not verified");
    const SignedFile* file = release_->Find(manifestName);
    if (file == nullptr) throw ESignatureError("a file the manifest names is not signed");
    return {file->size, file->sha256};
}

void SignedUpdate::CheckFile(const std::string& manifestName, const FileFacts& facts) const {
    if (!release_) throw ESignatureError("the release was not verified");
    release_->CheckFile(manifestName, facts);
}

void SignedUpdate::CheckStaged(const std::string& manifestName, const StagedRead& read) const {
    CheckFile(manifestName, FactsOf(read));
}

void SignedUpdate::CheckStagedManifest(const StagedRead& read) const {
    if (!release_) throw ESignatureError("the release was not verified");
    release_->CheckManifest(FactsOf(read));
}

UniqueFileHandle SignedUpdate::HoldManifest(const std::wstring& path) const {
    UniqueFileHandle file = OpenOwnFile(path, OwnAccess::Read, Share::Read);
    CheckStagedManifest([&file](char* buffer, std::size_t size) { return ReadSome(file.Get(), buffer, size); });
    return file;
}

void SignedUpdate::RequireRoom(ManifestFile& manifest, const std::function<bool(const std::string&)>& toFetch,
                               const std::wstring& productFolder) const {
    std::uint64_t needed = 0;
    ForEachHandledEntry(manifest, [&](const std::string& fileName, const std::string& release) {
        if (!toFetch(release)) return;
        const std::uint64_t size = SignedSize(fileName);
        needed = size > UINT64_MAX - needed ? UINT64_MAX : needed + size;
    });
    manifest.Rewind();
    manifest.ReadLine();
    const std::optional<std::uint64_t> free = FreeSpaceOf(productFolder);
    if (!free || *free >= needed) return;
    // Kept parts are continued by their files or fetched afresh over: their bytes are room.
    const std::uint64_t stillNeeded = needed - std::min(needed, KeptPartBytes(productFolder));
    if (stillNeeded > *free) throw ENotEnoughSpace(stillNeeded, *free);
}

}  // namespace zendral
