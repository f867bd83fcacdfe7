#include "SignedUpdate_win.h"

#include <windows.h>

#include <exception>

#include "Errors.h"
#include "FileAccess_win.h"

namespace zendral {

void DownloadHasher::OnBodyStart(std::uint64_t offset) {
    hasher_.Finish();  // whatever an earlier, failed answer delivered
    size_ = offset;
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

}  // namespace

void SignedUpdate::VerifyRelease(TDownLoadURL& download, DownloadOptions signatureDownload,
                                 const FileFacts& manifest) {
    release_.reset();
    const std::wstring& helperPath = signatureDownload.target;
    SignatureText signature;
    signatureDownload.resume.reset();
    signatureDownload.body = &signature;
    std::exception_ptr failure;
    try {
        download.ExecuteTarget(signatureDownload);
    } catch (const EDownloadCancelled&) {
        failure = std::current_exception();
    } catch (const ENotEnoughSpace&) {
        failure = std::current_exception();  // no fault of the release's
    } catch (const std::exception& error) {
        // Missing (an error status), cut short or too big: no signature to trust.
        failure = std::make_exception_ptr(ESignatureError(std::string("no signature file: ") + error.what()));
    }
    // The text is held in memory; the file only served the download.
    try {
        DeleteIfPresent(helperPath);
    } catch (const EInOutError&) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);

    CngSignatureCrypto crypto;
    release_.emplace(zendral::VerifyRelease(signature.text, manifest, keys_, crypto));
}

void SignedUpdate::CheckSigned(const std::string& manifestName) const {
    if (!release_) throw ESignatureError("the release was not verified");
    if (release_->Find(manifestName) == nullptr) throw ESignatureError("a file the manifest names is not signed");
}

void SignedUpdate::CheckFile(const std::string& manifestName, const FileFacts& facts) const {
    if (!release_) throw ESignatureError("the release was not verified");
    release_->CheckFile(manifestName, facts);
}

}  // namespace zendral
