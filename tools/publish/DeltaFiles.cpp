/*
 * Compresses new release files against their earlier versions, keeps the results that save enough,
 * and proves each by decoding it before it is written. The index is written after all the deltas,
 * so it does not list one that is still to come. Signing reads that index back from disk and so
 * has to follow it.
 */
#include "DeltaFiles.h"

#include <zstd.h>

#include <map>
#include <stdexcept>

#include "DeltaDecoder.h"
#include "GzipBeside.h"
#include "KeyFiles.h"
#include "Publish.h"

namespace zendral::publish {

namespace fs = std::filesystem;

namespace {

struct CctxFree {
    void operator()(ZSTD_CCtx* cctx) const noexcept { ZSTD_freeCCtx(cctx); }
};

// zstd returns sizes and error codes in the same type, so a result must pass through here before
// it is used as a length.
void CheckZstd(std::size_t result) {
    if (ZSTD_isError(result)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(result));
}

// The new file compressed with the old one as its prefix: long mode finds what moved,
// and the window reaches from the end of the new file back to the start of the old.
std::string MakeDelta(const std::string& reference, const std::string& result) {
    const std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
    if (!cctx) throw std::bad_alloc();
    CheckZstd(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 19));
    CheckZstd(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1));
    CheckZstd(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog,
                                     static_cast<int>(DeltaWindowLog(reference.size(), result.size()))));
    CheckZstd(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1));
    // zstd keeps a pointer to the prefix and does not copy it, so `reference` must stay alive and
    // unchanged until ZSTD_compress2 returns. The prefix serves that one frame only.
    CheckZstd(ZSTD_CCtx_refPrefix(cctx.get(), reference.data(), reference.size()));
    // Sized for the worst case, so the single compression call cannot run out of room; the string
    // is cut to the real size afterwards.
    std::string delta(ZSTD_compressBound(result.size()), '\0');
    const std::size_t size = ZSTD_compress2(cctx.get(), delta.data(), delta.size(), result.data(), result.size());
    CheckZstd(size);
    delta.resize(size);
    return delta;
}

}  // namespace

std::string ApplyDelta(const std::string& reference, const std::string& delta, const DeltaEntry& entry) {
    // Only the result size of `entry` is used. Its digests are not compared here, so WriteDeltas
    // compares the decoded bytes itself.
    DeltaDecoder decoder(reference, entry.resultSize);
    std::string result;
    decoder.Feed(delta.data(), delta.size(), [&](const char* data, std::size_t size) { result.append(data, size); });
    decoder.Finish();
    return result;
}

DeltaOutcome WriteDeltas(const fs::path& serverRoot, const std::vector<DeltaTarget>& targets,
                         const std::vector<fs::path>& from, const std::vector<EVP_PKEY*>& keys, Report& report) {
    DeltaOutcome outcome;
    // With no earlier folders nothing on the server is touched, not even an index that is already
    // there.
    if (from.empty()) return outcome;
    // All folders are checked before the first delta is made, so a mistyped one fails before the
    // slow work starts.
    for (const fs::path& folder : from)
        if (!fs::is_directory(folder)) throw std::runtime_error("no earlier product folder " + folder.string());
    OpenSslCrypto crypto;
    std::vector<DeltaEntry> entries;
    for (const DeltaTarget& target : targets) {
        const FileFacts resultFacts = FactsOfFile(target.file);
        // Skipping empty files also lets an empty `result` below mean "not read yet".
        if (resultFacts.size == 0 || resultFacts.size > delta_limits::MaxFileBytes) continue;
        const fs::path gz = GzipPathOf(target.file);
        // The .gz counts only if it already exists, so it has to be in place before this runs.
        const std::uint64_t served = fs::is_regular_file(gz) ? fs::file_size(gz) : resultFacts.size;
        std::string result;
        std::map<Sha256Digest, bool> tried;  // one delta per earlier version, however many folders hold it
        for (const fs::path& folder : from) {
            const fs::path old = folder / target.relative;
            if (!fs::is_regular_file(old)) continue;
            const FileFacts refFacts = FactsOfFile(old);
            // The emplace comes last, so only versions that pass the other tests are recorded. It
            // happens before compression, so a version whose delta is rejected is not tried again
            // from another folder.
            if (refFacts.size == 0 || refFacts.size > delta_limits::MaxFileBytes || refFacts.sha256 == resultFacts.sha256 ||
                !tried.emplace(refFacts.sha256, true).second)
                continue;
            // Read at the first usable earlier version, so a file that has none is never loaded
            // for compression.
            if (result.empty()) result = ReadWholeFile(target.file);
            const std::string reference = ReadWholeFile(old);
            const std::string delta = MakeDelta(reference, result);
            const std::string name = EscapeSignedName(target.name);
            // Worth a request only when it saves a tenth of what is sent today.
            if (delta.size() * 10 > served * 9 || delta.size() > resultFacts.size) {
                // With 1000 bytes served, a delta of 901 ends here (9010 > 9000) and one of 900 is
                // kept. The second test matters when the .gz is larger than the file: with 1200
                // served for a file of 1000, a delta of 1050 passes the first test but not this
                // one.
                report.Progress("no delta for " + name + " from " + folder.string() + ": " +
                                std::to_string(delta.size()) + " bytes against " + std::to_string(served));
                continue;
            }
            const DeltaEntry entry{target.name,  refFacts.size, refFacts.sha256,      resultFacts.size,
                                   resultFacts.sha256, delta.size(),  crypto.Sha256(delta)};
            // Runs before the delta is written, so one that fails does not reach the server, and
            // the exception also leaves the index unwritten.
            if (ApplyDelta(reference, delta, entry) != result)
                throw std::runtime_error("the delta for " + name + " does not decode to the file");
            const fs::path path = serverRoot / "files" / DeltaPathOf(entry);
            fs::create_directories(path.parent_path());
            if (!fs::exists(path)) ReplaceFile(path, delta);  // two names of the same bytes share one
            // Names that share a delta file still get an entry each, and the totals count its
            // bytes once per entry.
            entries.push_back(entry);
            ++outcome.deltas;
            outcome.bytes += delta.size();
            report.Progress("delta for " + name + " from " + folder.string() + ": " + std::to_string(delta.size()) +
                            " bytes in place of " + std::to_string(served));
        }
    }
    ReplaceFile(serverRoot / "files" / "deltas.txt", FormatDeltaIndex(entries));
    if (!keys.empty()) SignDeltaIndex(serverRoot, keys, report);
    return outcome;
}

void SignDeltaIndex(const fs::path& serverRoot, const std::vector<EVP_PKEY*>& keys, Report& report) {
    // Hashes the bytes as they lie on disk, which are the ones served. The signature's manifest
    // fields carry the index's size and digest here.
    const std::string index = ReadWholeFile(serverRoot / "files" / "deltas.txt");
    OpenSslCrypto crypto;
    ReleaseSignature signature;
    signature.manifestSize = index.size();
    signature.manifestSha256 = crypto.Sha256(index);
    ReplaceFile(serverRoot / "files" / "deltas.sig", SignedText(signature, keys, report));
}

}  // namespace zendral::publish
