/*
 * Checks a server tree step by step, reporting problems and going on wherever the next check still
 * makes sense. VerifyTree drives it: it reads the manifest, checks the signature, then goes
 * through the handled entries and notes what is accepted under each name. CheckDeltas runs after
 * that loop because it looks names up in those notes. The shared Report carries the verdict: its
 * error count is taken at the start and compared at the end, so a helper fails the tree simply by
 * reporting an error.
 */
#include "VerifyTree.h"

#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "DeltaDecoder.h"
#include "DeltaFiles.h"
#include "DeltaIndex.h"
#include "Errors.h"
#include "GzipBeside.h"
#include "GzipBody.h"
#include "Hex.h"
#include "KeyFiles.h"
#include "ManifestEntries.h"
#include "ReleaseNumber.h"
#include "Utf8.h"

namespace zendral::publish {

namespace fs = std::filesystem;

namespace {

// What a build without a key takes as the manifest, at most.
constexpr std::uint64_t kMostUnsignedManifest = 64u << 20;

std::string Sha256Text(const Sha256Digest& digest) { return ToHex(digest.data(), digest.size()); }

// How `found` differs from `accepted`; empty when it does not.
std::string Difference(const FileFacts& found, const FileFacts& accepted) {
    // A differing size settles the matter and makes a shorter message than two digests, so it is
    // tested first.
    if (found.size != accepted.size)
        return std::to_string(found.size) + " bytes where " + std::to_string(accepted.size) + " were signed";
    if (found.sha256 != accepted.sha256)
        return "SHA-256 " + Sha256Text(found.sha256) + " where " + Sha256Text(accepted.sha256) + " was signed";
    return {};
}

// A release number as the utility reads it: the line widened from the code page.
bool Reads(const std::string& line, const CodePage& codePage, wchar_t symbol) {
    // Either conversion can yield nothing, for bytes that don't convert; such a line counts as
    // unreadable, not as a failure of the tool.
    const auto utf8 = codePage.ToUtf8(line);
    const auto wide = utf8 ? FromUtf8(*utf8) : std::nullopt;
    if (!wide) return false;
    try {
        // The number itself is dropped: all that matters is whether reading it throws.
        ReadReleaseNumber(*wide, symbol);
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

// The release numbers the utility reads from a manifest: line 1, and each handled entry's.
class ReleaseNumbers {
public:
    // Keeps a reference, so the code page must outlive this object.
    explicit ReleaseNumbers(const CodePage& codePage) : codePage_(codePage) {}

    // Sorts a number by which symbols can read it. "1.5" reads with a full stop but not with a
    // comma, so it goes to notWithComma_; "15" reads with both and is not kept.
    void Add(const std::string& number, std::size_t line) {
        const bool stop = Reads(number, codePage_, L'.');
        const bool comma = Reads(number, codePage_, L',');
        if (!stop && !comma) unreadable_.push_back(Where(number, line));
        else if (!stop) notWithStop_.push_back(Where(number, line));
        else if (!comma) notWithComma_.push_back(Where(number, line));
    }

    // A number nobody can read is an error and fails the tree. One that only some users can't read
    // is a warning, which leaves the error count, and so the verdict, alone.
    void Tell(Report& report) const {
        for (const std::string& where : unreadable_)
            report.Error(where + " is not a release number under either decimal symbol: every check fails on it");
        Warn(report, notWithStop_, "a full stop");
        Warn(report, notWithComma_, "a comma");
    }

private:
    static std::string Where(const std::string& number, std::size_t line) {
        return "release number \"" + number + "\" (line " + std::to_string(line) + ")";
    }
    static void Warn(Report& report, const std::vector<std::string>& found, const std::string& symbol) {
        if (found.empty()) return;
        std::string text = "users whose decimal symbol is " + symbol + " can't read " + found.front();
        // The first number stands for the rest: three found give the first one "and 2 more", in a
        // single warning.
        if (found.size() > 1) text += " and " + std::to_string(found.size() - 1) + " more";
        report.Warning(text + ": their checks fail");
    }

    const CodePage& codePage_;
    std::vector<std::string> unreadable_, notWithStop_, notWithComma_;
};

// The signature file, checked with the keys; nothing when there are none or it fails.
std::optional<SignedRelease> CheckSignature(const fs::path& files, const std::string& manifest,
                                            const VerifyOptions& options, Report& report) {
    // The one case where nothing is returned without an error being reported; the other empty
    // returns each come after a report.Error.
    if (options.keys.empty()) return std::nullopt;
    const fs::path path = files / "version.sig";
    if (!fs::is_regular_file(path)) {
        report.Error("no signature file " + path.string() + ": a build with a key refuses the release");
        return std::nullopt;
    }
    // The size is asked for before reading, so an oversized file is never loaded into memory.
    if (fs::file_size(path) > signature_limits::MaxText) {
        report.Error(path.string() + " is larger than the utility reads");
        return std::nullopt;
    }
    OpenSslCrypto crypto;
    const std::string text = ReadWholeFile(path);
    try {
        SignedRelease release =
            VerifyRelease(text, {manifest.size(), crypto.Sha256(manifest)}, options.keys, crypto);
        // The signature file is served as the manifest is: its .gz, where there is one.
        TreeSize ignored;
        // Reached only once the signature holds. The size goes to a throwaway total, since the
        // outcome counts product files alone.
        CheckGzipBeside({"version.sig", path, {text.size(), crypto.Sha256(text)}}, report, ignored);
        return release;
    } catch (const ESignatureError& error) {
        report.Error(path.string() + ": " + error.what());
        return std::nullopt;
    }
}

// The delta index and each delta it names: a delta must make exactly the file accepted
// for its name, and, where its reference is at hand, decode to it.
void CheckDeltas(const fs::path& serverRoot, const std::map<std::string, FileFacts>& accepted,
                 const VerifyOptions& options, Report& report, VerifyOutcome& outcome) {
    const fs::path files = serverRoot / "files";
    const fs::path indexPath = files / "deltas.txt";
    // Having no index is no problem: the tree simply offers no deltas.
    if (!fs::exists(indexPath)) return;
    // The kind is tested before the size, because file_size throws for something like a folder.
    if (!fs::is_regular_file(indexPath) || fs::file_size(indexPath) > delta_limits::MaxIndexText) {
        report.Error(indexPath.string() + " is no index the utility reads: every file is fetched whole");
        return;
    }
    const std::string index = ReadWholeFile(indexPath);
    OpenSslCrypto crypto;
    // The signature is checked before the index is parsed, so with keys no entry of an unsigned
    // index is used.
    if (!options.keys.empty()) {
        const fs::path sigPath = files / "deltas.sig";
        try {
            // A missing or oversized file is thrown as a signature error so that it shares the
            // handler below.
            if (!fs::is_regular_file(sigPath) || fs::file_size(sigPath) > signature_limits::MaxText)
                throw ESignatureError("no signature file " + sigPath.string());
            VerifyRelease(ReadWholeFile(sigPath), {index.size(), crypto.Sha256(index)}, options.keys, crypto);
        } catch (const ESignatureError& error) {
            report.Error(std::string("the delta index is not signed: ") + error.what() +
                         "; a build with a key fetches every file whole");
            return;
        }
    }
    std::vector<DeltaEntry> entries;
    try {
        entries = ParseDeltaIndex(index);
    } catch (const EDeltaIndexError& error) {
        report.Error(indexPath.string() + ": " + error.what() + "; every file is fetched whole");
        return;
    }
    const CodePage codePage(options.codePage);
    std::size_t withoutReference = 0;
    for (const DeltaEntry& entry : entries) {
        // Counted before the checks, so an entry that fails one still counts as named by the
        // index.
        ++outcome.deltas;
        const fs::path path = files / DeltaPathOf(entry);
        const std::string where = "the delta " + path.string() + " for " + EscapeSignedName(entry.name);
        // Only names whose file was found on the server are in this map, so a delta for a missing
        // file is reported here as well.
        const auto file = accepted.find(entry.name);
        if (file == accepted.end()) {
            report.Error(where + ": the manifest has the utility fetch no such file");
            continue;
        }
        // Compares with the facts accepted for the file, which are the signed ones where there are
        // any, not with a fresh reading of it.
        if (file->second.size != entry.resultSize || file->second.sha256 != entry.resultSha256) {
            report.Error(where + ": it makes another file than the one served");
            continue;
        }
        if (!fs::is_regular_file(path)) {
            report.Error(where + ": no such file");
            continue;
        }
        const std::string delta = ReadWholeFile(path);
        if (delta.size() != entry.deltaSize || crypto.Sha256(delta) != entry.deltaSha256) {
            report.Error(where + ": not the size and SHA-256 the index gives");
            continue;
        }
        // Turns the manifest name into a path inside a product folder: files/updates/bin/a.dll on
        // the server becomes bin/a.dll, to be looked for under each --deltas-from folder.
        const auto served = ServerPathOf(serverRoot, entry.name, codePage);
        const fs::path relative = served ? fs::relative(*served, files / "updates") : fs::path();
        bool applied = false;
        for (const fs::path& folder : options.deltasFrom) {
            const fs::path reference = folder / relative;
            if (relative.empty() || !fs::is_regular_file(reference)) continue;
            const std::string bytes = ReadWholeFile(reference);
            // A file of that name with other bytes belongs to another release, so the next folder
            // is tried and no error is reported.
            if (bytes.size() != entry.refSize || crypto.Sha256(bytes) != entry.refSha256) continue;
            try {
                // The decoded bytes are hashed and compared with the digest that was matched above
                // to the accepted file.
                if (crypto.Sha256(ApplyDelta(bytes, delta, entry)) != entry.resultSha256)
                    report.Error(where + ": decodes to other bytes");
                else
                    ++outcome.deltasApplied;
            } catch (const EDeltaError& error) {
                report.Error(where + ": " + error.what());
            }
            // Set even when decoding failed: the reference was found and the problem reported, so
            // the entry must not count as lacking one.
            applied = true;
            break;
        }
        // A missing reference is no error, as the vendor may not have that folder at hand; it
        // shows only in the progress line.
        if (!applied) ++withoutReference;
    }
    report.Progress("deltas: " + std::to_string(outcome.deltasApplied) + " of " + std::to_string(entries.size()) +
                    " applied to their reference; " + std::to_string(withoutReference) +
                    " whose reference no --deltas-from folder holds");
}

}  // namespace

void CheckGzipBeside(const ServedFile& file, Report& report, TreeSize& size) {
    const fs::path gz = GzipPathOf(file.path);
    if (!fs::exists(gz)) return;
    const std::string problem = gz.string() + " is sent in place of " + file.path.filename().string() + ", but ";
    if (!fs::is_regular_file(gz)) {
        report.Error(problem + "is no file");
        return;
    }
    // Counted before it is opened, so the totals include a .gz that then fails a check.
    ++size.gzFiles;
    size.gzBytes += fs::file_size(gz);
    std::ifstream in(gz, std::ios::binary);
    if (!in) {
        report.Error(problem + "can't be read");
        return;
    }
    // Bounded by the size accepted, as the utility's download is.
    GzipBody body(file.accepted.size);
    FactsHasher hasher;
    std::vector<char> buffer(256 * 1024);
    try {
        // The last read usually comes up short and ends the loop, but its bytes still count, so
        // gcount() and not the buffer's size is passed on. The inflated bytes go straight to the
        // hasher, so the whole file is never held in memory.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            body.Add(buffer.data(), static_cast<std::size_t>(in.gcount()),
                     [&](const char* data, std::size_t made) { hasher.Add(data, made); });
        }
        // Inside the try, so a refusal at the end of the data is reported like one in the middle.
        body.Finish(file.accepted.size);
    } catch (const EDownloadError& error) {
        report.Error(problem + "the utility refuses it: " + error.what());
        return;
    }
    if (hasher.Finish().sha256 != file.accepted.sha256) report.Error(problem + "it inflates to other bytes");
}

std::vector<ServedFileCheck> ServedFileChecks() { return {CheckGzipBeside}; }

VerifyOutcome VerifyTree(const fs::path& serverRoot, const VerifyOptions& options, Report& report) {
    // The report may already hold errors from earlier work, so only those added from here on
    // decide the verdict.
    const std::size_t errorsBefore = report.Errors();
    const CodePage codePage(options.codePage);
    VerifyOutcome outcome;
    const fs::path files = serverRoot / "files";
    const fs::path manifestPath = files / "version.txt";
    // Without a manifest there is nothing to go through; outcome.good is still false, its default.
    if (!fs::is_regular_file(manifestPath)) {
        report.Error("no manifest " + manifestPath.string());
        return outcome;
    }
    const std::string manifest = ReadWholeFile(manifestPath);
    // The limit of 64 MiB (67,108,864 bytes) applies only without keys. The problem is reported
    // and the checks go on, to find the others too.
    if (options.keys.empty() && manifest.size() > kMostUnsignedManifest)
        report.Error(manifestPath.string() + " is larger than a build without a key reads");
    // Empty without keys and also when the signature failed; in both cases the loop below still
    // checks the files, against their own facts.
    const std::optional<SignedRelease> release = CheckSignature(files, manifest, options, report);
    OpenSslCrypto crypto;
    TreeSize ignored;
    CheckGzipBeside({"version.txt", manifestPath, {manifest.size(), crypto.Sha256(manifest)}}, report, ignored);

    MemoryByteSource source(manifest);
    const ManifestContents contents = ReadManifestContents(source);
    outcome.release = contents.release;
    ReleaseNumbers numbers(codePage);
    numbers.Add(contents.release, 1);
    const std::vector<ServedFileCheck> checks = ServedFileChecks();
    std::set<std::string> seen;
    std::map<std::string, FileFacts> accepted;  // by manifest name, for the deltas
    std::size_t line = 3;
    for (const ManifestEntry& entry : contents.handled) {
        // Done before the test for repeated names, so the number of a repeated entry is checked as
        // well.
        numbers.Add(entry.release, line + 1);
        const std::string where = EscapeSignedName(entry.name) + " (line " + std::to_string(line) + ")";
        // Must come before every continue below, or the line numbers of later entries would be
        // wrong.
        line += 2;
        // A repeated name is checked and counted once, at its first entry.
        if (!seen.insert(entry.name).second) continue;
        const auto path = ServerPathOf(serverRoot, entry.name, codePage);
        if (!path) {
            report.Error(where + ": the utility never fetches that name");
            continue;
        }
        // Points into release, which therefore has to live as long as the loop. Null means either
        // no usable signature or a name it doesn't cover; the next line tells the two apart.
        const SignedFile* signedFile = release ? release->Find(entry.name) : nullptr;
        if (release && !signedFile) report.Error(where + ": not signed; a build with a key refuses the release");
        if (!fs::is_regular_file(*path)) {
            report.Error(where + ": no file " + path->string());
            continue;
        }
        const FileFacts found = FactsOfFile(*path);
        ++outcome.size.files;
        outcome.size.bytes += found.size;
        report.Progress("checked " + path->string() + ": " + std::to_string(found.size) + " bytes");
        if (signedFile) {
            const std::string difference = Difference(found, {signedFile->size, signedFile->sha256});
            if (!difference.empty()) report.Error(path->string() + ": " + difference);
        }
        // Unsigned (or when the signature failed), what is served in its place must at least be the file.
        const ServedFile served{entry.name, *path,
                                signedFile ? FileFacts{signedFile->size, signedFile->sha256} : found};
        // Runs even if the file's own bytes differed from the signed ones, so one run shows the
        // problems of both.
        for (const ServedFileCheck& check : checks) check(served, report, outcome.size);
        // Stores the signed facts where there are any, so a delta is held to the signed file even
        // when the served one is damaged.
        accepted.emplace(entry.name, served.accepted);
    }
    CheckDeltas(serverRoot, accepted, options, report, outcome);
    numbers.Tell(report);
    // Errors from the helpers count here too; warnings don't.
    outcome.good = report.Errors() == errorsBefore;
    return outcome;
}

}  // namespace zendral::publish
