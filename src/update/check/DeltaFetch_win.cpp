#include "DeltaFetch_win.h"

#include <windows.h>

#include <algorithm>
#include <exception>

#include "AnsiText.h"
#include "Cng_win.h"
#include "DeltaDecoder.h"
#include "Errors.h"
#include "FileAccess_win.h"
#include "OwnFiles_win.h"
#include "Trace_win.h"

namespace zendral {

namespace {

// Keeps a small body in memory as it arrives, bounded by its download's own bound.
class TextSink : public BodySink {
public:
    void OnBodyStart(std::uint64_t) override { text.clear(); }
    void OnBodyData(const char* data, std::size_t size) override { text.append(data, size); }
    std::string text;
};

Sha256Digest Sha256Of(std::string_view bytes) {
    Sha256Hasher hasher;
    hasher.Update(bytes);
    return hasher.Finish();
}

// A delta's bytes are decoded a piece at a time, and the installed file read so; the
// window answers between pieces and between blocks of the result.
constexpr std::size_t kDecodePiece = 256 * 1024;
constexpr std::size_t kReadPiece = 1024 * 1024;

// Removes a staged result that failed, by its name; a later download writes over it anyway.
void ClearTarget(UniqueFileHandle& file, const std::wstring& target) noexcept {
    file.Reset();
    TryClearOwnFile(target);
}

}  // namespace

DeltaFetch::DeltaFetch(TDownLoadURL& download, std::span<const PublicKeyPoint> keys, std::wstring serverUrl,
                       std::wstring helperPath, DownloadMaker makeDownload, std::function<void()> keepAnswering)
    : download_(download),
      keys_(keys),
      serverUrl_(std::move(serverUrl)),
      helperPath_(std::move(helperPath)),
      makeDownload_(std::move(makeDownload)),
      keepAnswering_(std::move(keepAnswering)) {}

void DeltaFetch::Fail(const std::string& what, const std::string& why) {
    if (!failures_.empty()) failures_ += "; ";
    failures_ += what + ": " + why;
    TraceFailure(L"delta " + WidenAnsi(what) + L": " + WidenAnsi(why));
}

std::string DeltaFetch::FetchText(DownloadOptions options) {
    TextSink sink;
    options.body = &sink;
    options.resume.reset();
    std::exception_ptr failure;
    try {
        download_.ExecuteTarget(options);
    } catch (const EDownloadCancelled&) {
        throw;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    TryClearOwnFile(options.target);  // the text is held in memory
    if (failure) std::rethrow_exception(failure);
    return std::move(sink.text);
}

void DeltaFetch::LoadIndex() {
    loaded_ = true;
    std::string index;
    try {
        DownloadOptions indexDownload = makeDownload_(serverUrl_ + L"files/deltas.txt", helperPath_);
        if (!keys_.empty()) {
            // Nothing of the index is read before its signature holds.
            DownloadOptions signatureDownload = makeDownload_(serverUrl_ + L"files/deltas.sig", helperPath_);
            signatureDownload.maxBytes = signature_limits::MaxText;
            const std::string signature = FetchText(signatureDownload);
            CngSignatureCrypto crypto;
            const SignedRelease signedIndex = VerifySignature(signature, keys_, crypto);
            indexDownload.exactBytes = signedIndex.ManifestSize();
            index = FetchText(indexDownload);
            signedIndex.CheckManifest({index.size(), Sha256Of(index)});
        } else {
            indexDownload.maxBytes = delta_limits::MaxIndexText;
            index = FetchText(indexDownload);
        }
        for (DeltaEntry& entry : ParseDeltaIndex(index)) {
            std::string name = entry.name;
            byName_.emplace(std::move(name), std::move(entry));
        }
    } catch (const EDownloadCancelled&) {
        throw;
    } catch (const EDownloadError& error) {
        // A release without deltas has no index: nothing to tell.
        if (error.Status() != 404) Fail("index", error.what());
    } catch (const std::exception& error) {
        Fail("index", error.what());
    }
}

std::optional<DeltaFetch::Patched> DeltaFetch::TryPatch(const std::string& fileName, const std::wstring& installedPath,
                                                        const std::wstring& target, const std::wstring& targetFinal,
                                                        const std::optional<FileFacts>& signedFacts) {
    if (!loaded_) LoadIndex();
    const auto [first, last] = byName_.equal_range(fileName);
    if (first == last) return std::nullopt;
    UniqueFileHandle result;
    try {
        if (!AttributesOf(installedPath)) return std::nullopt;  // not installed: nothing to patch
        // The installed file is hashed only when its size is one a delta starts from.
        const UniqueFileHandle installed = OpenToRead(installedPath, Links::Follow, Share::Read, ReadPattern::Sequential);
        const std::uint64_t installedSize = InfoOf(installed.Get()).size;
        if (std::none_of(first, last, [&](const auto& named) { return named.second.refSize == installedSize; }))
            return std::nullopt;
        std::string reference(static_cast<std::size_t>(installedSize), '\0');
        // Read once: hashed as it arrives, and kept as the decoder's reference.
        Sha256Hasher installedHasher;
        std::size_t have = 0;
        while (have < reference.size()) {
            const std::size_t got = ReadSome(installed.Get(), reference.data() + have,
                                             std::min<std::size_t>(reference.size() - have, kReadPiece));
            if (got == 0) throw EInOutError(ERROR_HANDLE_EOF);
            installedHasher.Update(reference.data() + have, got);
            have += got;
            keepAnswering_();
        }
        const Sha256Digest installedSha = installedHasher.Finish();
        const auto found = std::find_if(first, last, [&](const auto& named) {
            return named.second.refSize == installedSize && named.second.refSha256 == installedSha;
        });
        // The user's own version of the file: no delta makes the release's from it.
        if (found == last) return std::nullopt;
        const DeltaEntry& entry = found->second;
        if (signedFacts && (signedFacts->size != entry.resultSize || signedFacts->sha256 != entry.resultSha256))
            throw EDeltaError("the index names another result than the one signed");

        // The delta, bounded by the size the index gives and checked against it before
        // it is decoded; never kept for resuming: a delta cut off is fetched again, or whole.
        DownloadOptions deltaDownload =
            makeDownload_(serverUrl_ + L"files/" + WidenAnsi(DeltaPathOf(entry)), target + L".zst");
        deltaDownload.exactBytes = entry.deltaSize;
        const std::string delta = FetchText(deltaDownload);
        if (delta.size() != entry.deltaSize || Sha256Of(delta) != entry.deltaSha256)
            throw EDeltaError("the delta is not the one the index names");

        result = CreateOwnFile(target, Share::ReadDelete, WriteThrough::No, targetFinal);
        DeltaDecoder decoder(reference, entry.resultSize);
        Sha256Hasher hasher;
        for (std::size_t at = 0; at < delta.size(); at += kDecodePiece) {
            decoder.Feed(delta.data() + at, std::min(kDecodePiece, delta.size() - at),
                         [&](const char* data, std::size_t size) {
                             WriteAll(result.Get(), data, size);
                             hasher.Update(data, size);
                             keepAnswering_();  // a few bytes of delta may make megabytes
                         });
        }
        decoder.Finish();
        const FileFacts facts{decoder.Produced(), hasher.Finish()};
        if (facts.size != entry.resultSize || facts.sha256 != entry.resultSha256)
            throw EDeltaError("the delta made other bytes than the index names");
        ++patched_;
        deltaBytes_ += delta.size();
        Trace(L"patched " + target);
        const WrittenFile written{IndexOf(result.Get()), facts.size};
        return Patched{facts, written, std::move(result)};
    } catch (const EDownloadCancelled&) {
        ClearTarget(result, target);
        throw;
    } catch (const std::exception& error) {
        ClearTarget(result, target);
        Fail(fileName, error.what());
        return std::nullopt;
    }
}

}  // namespace zendral
