/*
 * Lays out a release as a server tree and signs such trees. LayOutRelease checks its options,
 * lists the product's files, gives each a release number by comparing it with the previous tree,
 * then copies files, writes the manifest and deltas, and signs, all in a staged folder that is
 * committed last. SignServerRoot works from a manifest on disk, so it serves a finished tree as
 * well as the staged one. Names are kept as the manifest's code page bytes and become paths
 * through ServerPathOf. Refusals are thrown as std::runtime_error, while lesser matters go to the
 * Report.
 */
#include "Publish.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "DeltaFiles.h"
#include "Errors.h"
#include "FileNames.h"
#include "GzipBeside.h"
#include "Hex.h"
#include "KeyFiles.h"
#include "ManifestEntries.h"
#include "ReleaseNumber.h"
#include "ReleaseSignature.h"
#include "StagedFolder.h"
#include "Utf8.h"

namespace zendral::publish {

namespace fs = std::filesystem;

namespace {

// The trailing entry names no file, and its whole number reads the same everywhere.
constexpr char kTrailingName[] = "end";
constexpr char kTrailingRelease[] = "0";

bool HasControlCharacter(std::string_view text) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter such as 0xC3 would be
    // negative there and count as control characters.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::wstring Widen(std::string_view utf8) {
    const auto wide = zendral::FromUtf8(utf8);
    if (!wide) throw std::runtime_error("not UTF-8: " + std::string(utf8));
    return *wide;
}

// Folds only A to Z, whatever the locale, and leaves other bytes as they are. The result is for
// comparing names, not for writing them.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A name Windows can hold as one path segment, will not respell by trimming, and
// does not take for a device.
bool IsWindowsSegment(const std::string& segment) {
    if (segment.empty() || segment.find_first_of("\\/:*?\"<>|") != std::string::npos || segment.back() == '.' ||
        segment.back() == ' ')
        return false;
    // A name that is not UTF-8 is refused later, for its code page.
    const auto wide = zendral::FromUtf8(segment);
    return !wide || !IsDeviceName(*wide);
}

// The manifest's bytes for a product file's relative path.
std::string ManifestNameOf(const fs::path& relative, const CodePage& codePage) {
    std::string utf8;
    for (const fs::path& part : relative) {
        // Each segment is tested before joining, so a backslash inside a file name, legal on other
        // systems, can't be mistaken for the separator added here.
        if (!IsWindowsSegment(part.string()))
            throw std::runtime_error("Windows cannot hold the name " + relative.string());
        // The manifest uses backslashes whatever system this runs on: lang/de.txt becomes
        // lang\de.txt.
        if (!utf8.empty()) utf8 += '\\';
        utf8 += part.string();
    }
    // The manifest holds one item per line, so a line break in a name would shift every entry
    // after it. DEL is tested apart because HasControlCharacter stops below 0x20.
    if (HasControlCharacter(utf8) || utf8.find('\x7f') != std::string::npos)
        throw std::runtime_error("a control character in the file name " + relative.string());
    const auto ansi = codePage.FromUtf8(utf8);
    if (!ansi) {
        throw std::runtime_error("the name " + relative.string() + " cannot be written in code page " +
                                 std::to_string(codePage.Number()));
    }
    return *ansi;
}

std::string ParentFolderOf(const std::string& manifestName) {
    // Either separator counts, and the result is folded: "Lang\De\a.txt" gives "lang\de". A file
    // at the top gives an empty string, which LayOutRelease takes to mean no folder.
    const std::size_t cut = manifestName.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : Lower(manifestName.substr(0, cut));
}

struct ProductFile {
    fs::path source;
    std::string name;  // in the manifest
};

std::vector<ProductFile> ListProduct(const fs::path& product, const CodePage& codePage, Report& report) {
    if (!fs::is_directory(product)) throw std::runtime_error("no product folder " + product.string());
    std::vector<ProductFile> files;
    std::map<std::string, std::string> byFoldedName;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(product)) {
        // is_directory follows links, so a link to a folder has to be kept out of this branch; it
        // then fails the plain file test below. Real folders are skipped because their files come
        // up by themselves, which also means an empty folder leaves no trace in the release.
        if (entry.is_directory() && !entry.is_symlink()) continue;
        const fs::path relative = fs::relative(entry.path(), product);
        if (entry.is_symlink() || !entry.is_regular_file())
            throw std::runtime_error(entry.path().string() + " is not a plain file");
        ProductFile file{entry.path(), ManifestNameOf(relative, codePage)};
        const std::string folded = Lower(file.name);
        // The utility's own files in the product folder are never product files.
        if (folded == ToUtf8(own_files::kInstalledManifest) || folded == ToUtf8(own_files::kFetchedManifest)) {
            report.Warning("left out " + entry.path().string() + ": the utility keeps its manifest under that name");
            continue;
        }
        // Windows names ignore case: two such files would land on one.
        const auto [clash, added] = byFoldedName.emplace(folded, relative.string());
        if (!added)
            throw std::runtime_error((product / clash->second).string() + " and " + entry.path().string() +
                                     " are one name on Windows");
        // The name is tested after a trip through the code page and back, since the manifest
        // carries the code page's bytes and not the original spelling.
        if (!IsSafeProductFileName(Widen(codePage.ToUtf8(file.name).value_or(""))))
            throw std::runtime_error("the utility would refuse the name of " + entry.path().string());
        files.push_back(std::move(file));
    }
    // Directory order differs between systems; sorting by name bytes makes the manifest
    // repeatable. LayOutRelease's gzip step also depends on this order.
    std::sort(files.begin(), files.end(), [](const ProductFile& a, const ProductFile& b) { return a.name < b.name; });
    return files;
}

// A server that negotiates compression sends NAME.gz to whoever asks for NAME with gzip,
// so a product file by that name stands in NAME's way. Windows or the server may
// ignore case, so names are compared without it.
void CheckGzipNames(const std::vector<ProductFile>& product, bool gzip, Report& report) {
    // All names are collected before the first test, since a file and its .gz namesake can come in
    // either order. With A.txt and a.TXT.gz in the product, A.txt folds to a.txt, and a.txt.gz is
    // found in the set.
    std::set<std::string> folded;
    for (const ProductFile& file : product) folded.insert(Lower(file.name));
    for (const ProductFile& file : product) {
        if (folded.count(Lower(file.name) + ".gz") == 0) continue;
        const std::string name = EscapeSignedName(file.name);
        if (gzip)
            throw std::runtime_error("the product file " + name + ".gz has the name --gzip gives " + name + "'s .gz");
        report.Warning("a server that sends .gz files compressed (nginx gzip_static) would send the product file " +
                       name + ".gz to a client asking for " + name);
    }
}

struct Previous {
    std::string release;
    std::map<std::string, std::string> releaseOf;  // manifest name to the release it last changed in
    std::set<std::string> folders;
};

// Reads what LayOutRelease needs from the previous manifest. It does not touch the files
// themselves; they are compared later, one by one.
Previous ReadPrevious(const fs::path& root) {
    const std::string bytes = ReadWholeFile(root / "files" / "version.txt");
    MemoryByteSource source(bytes);
    ManifestContents contents = ReadManifestContents(source);
    Previous previous;
    previous.release = contents.release;
    for (ManifestEntry& entry : contents.handled) {
        // The folder has to be taken first, because the next statement moves the name away.
        // emplace keeps the first entry where a name is listed twice, as SignServerRoot does.
        previous.folders.insert(ParentFolderOf(entry.name));
        previous.releaseOf.emplace(std::move(entry.name), std::move(entry.release));
    }
    return previous;
}

bool IsReleaseNumber(const std::string& text, char symbol) {
    // Only EConvertError means "not a number". Text that is not UTF-8 makes Widen throw
    // std::runtime_error, which passes through to the caller.
    try {
        ReadReleaseNumber(Widen(text), static_cast<wchar_t>(symbol));
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

// `text` spelled with `symbol`, read with either decimal symbol: a number holds at most
// one, so where the two reads differ only one succeeds. Nothing for no release number.
std::optional<std::string> Respelled(std::string text, char symbol) {
    if (HasControlCharacter(text)) return std::nullopt;
    for (const char from : {'.', ','}) {
        if (!IsReleaseNumber(text, from)) continue;
        std::replace(text.begin(), text.end(), from, symbol);
        return text;
    }
    return std::nullopt;
}

}  // namespace

// Every lookup of a manifest name on disk goes through here, for the previous tree, the staged one
// and the one being signed, so they agree on where a file sits.
std::optional<fs::path> ServerPathOf(const fs::path& serverRoot, const std::string& name, const CodePage& codePage) {
    if (HasControlCharacter(name)) return std::nullopt;
    const auto utf8 = codePage.ToUtf8(name);
    if (!utf8) return std::nullopt;
    const auto wide = zendral::FromUtf8(*utf8);
    if (!wide || !IsSafeProductFileName(*wide)) return std::nullopt;
    fs::path path = serverRoot / "files" / "updates";
    std::size_t start = 0;
    while (start <= utf8->size()) {
        // find_first_of gives npos for the last segment, and min turns that into the end of the
        // text. For lang\de.txt, 11 characters, the stops are 4 and 11; start then becomes 12 and
        // the loop ends. Empty segments, as from a doubled separator, are skipped.
        const std::size_t stop = std::min(utf8->find_first_of("\\/", start), utf8->size());
        if (stop > start) path /= utf8->substr(start, stop - start);
        start = stop + 1;
    }
    return path;
}

std::string DescribeSize(const TreeSize& size) {
    const auto count = [](std::uint64_t n, const std::string& what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    return count(size.files, "file") + ", " + count(size.bytes, "byte") + ", " +
           count(size.gzBytes, "compressed byte") + " in " + count(size.gzFiles, ".gz file");
}

// Takes its own copy of the release and adds a line per key. The order of the keys is the order of
// the lines.
std::string SignedText(ReleaseSignature release, const std::vector<EVP_PKEY*>& keys, Report& report) {
    OpenSslCrypto crypto;
    // The digest is taken once, before any signature line is added, so each key signs the same
    // bytes and no signature depends on another.
    const Sha256Digest digest = crypto.Sha256(FormatSignedPart(release));
    for (EVP_PKEY* key : keys) {
        SignatureLine line;
        line.keyId = KeyIdOf(PublicPointOf(key), crypto);
        line.signature = SignDigest(key, digest);
        // Keys are compared by id, so one key read from two files is still found to be a repeat.
        if (std::any_of(release.signatures.begin(), release.signatures.end(),
                        [&](const SignatureLine& other) { return other.keyId == line.keyId; }))
            throw std::runtime_error("the same key was given twice");
        release.signatures.push_back(line);
        report.Progress("signed with key " + ToHex(line.keyId.data(), line.keyId.size()));
    }
    std::string text = FormatReleaseSignature(release);
    // The limit is tested on the finished text, and nothing is on disk yet when it fails.
    if (text.size() > signature_limits::MaxText) throw std::runtime_error("the signature file would be too long");
    return text;
}

// Hashes the manifest and each file it names, then writes the signature. The keys are tested first
// because SignedText would accept an empty list and give a text without signatures.
SignOutcome SignServerRoot(const std::vector<EVP_PKEY*>& keys, const fs::path& serverRoot, const CodePage& codePage,
                           Report& report, bool allowLeftOut) {
    if (keys.empty()) throw std::runtime_error("no key to sign with");
    if (keys.size() > signature_limits::MaxSignatures) throw std::runtime_error("too many keys");
    const fs::path manifestPath = serverRoot / "files" / "version.txt";
    // The manifest is read once, and both its hash and the list of names come from these bytes, so
    // the signature can't describe two different states of it.
    const std::string manifest = ReadWholeFile(manifestPath);
    OpenSslCrypto crypto;
    ReleaseSignature release;
    release.manifestSize = manifest.size();
    release.manifestSha256 = crypto.Sha256(manifest);

    SignOutcome outcome;
    std::vector<std::string> problems;  // each name left out, and why
    std::set<std::string> seen;
    MemoryByteSource source(manifest);
    // The loop runs over a member of the returned temporary, which the range keeps alive until the
    // loop ends.
    for (const ManifestEntry& entry : ReadManifestContents(source).handled) {
        // A name listed twice is signed and counted once.
        if (!seen.insert(entry.name).second) continue;
        const auto path = ServerPathOf(serverRoot, entry.name, codePage);
        std::string problem;
        // Both tests concern the name alone: no path can be made from it, or it is longer than a
        // signature may carry. Only then is the disk consulted. A problem is noted rather than
        // thrown, so that one error can list them all.
        if (!path || entry.name.size() > signature_limits::MaxNameBytes)
            problem = EscapeSignedName(entry.name) + ": the utility would never fetch that name";
        else if (!fs::is_regular_file(*path))
            problem = EscapeSignedName(entry.name) + ": no file " + path->string();
        if (!problem.empty()) {
            problems.push_back(problem);
            outcome.leftOut.push_back(entry.name);
            continue;
        }
        const FileFacts facts = FactsOfFile(*path);
        release.files.push_back({entry.name, facts.size, facts.sha256});
        ++outcome.size.files;
        outcome.size.bytes += facts.size;
        // The .gz is counted for the summary but gets no entry of its own; the signature holds the
        // size and hash of the uncompressed file.
        const fs::path gz = GzipPathOf(*path);
        if (fs::is_regular_file(gz)) {
            ++outcome.size.gzFiles;
            outcome.size.gzBytes += fs::file_size(gz);
        }
        report.Progress("signing " + EscapeSignedName(entry.name) + ": " + std::to_string(facts.size) + " bytes");
    }
    // Has to come before release is moved into SignedText, which leaves its file list unspecified.
    outcome.signedFiles = release.files.size();
    if (!problems.empty() && !allowLeftOut) {
        std::string text = manifestPath.string() + " names " + std::to_string(problems.size()) +
                           " files the signature would leave out, and a signed build would refuse every update"
                           " that needs one (--allow-unsigned-files signs without them):";
        for (const std::string& problem : problems) text += "\n  " + problem;
        throw std::runtime_error(text);
    }
    for (const std::string& problem : problems) report.Warning("left out " + problem);

    // The whole text is made before version.sig is touched, so a failing key, a repeated one or a
    // text that is too long leaves the old signature in place.
    const std::string text = SignedText(std::move(release), keys, report);
    ReplaceFile(serverRoot / "files" / "version.sig", text);
    // The delta index has its own signature file, and a tree without deltas.txt is simply done
    // here.
    if (fs::is_regular_file(serverRoot / "files" / "deltas.txt")) SignDeltaIndex(serverRoot, keys, report);
    return outcome;
}

// The checks down to the manifest text write nothing; only then is the staged folder made, so
// wrong options cost no copying.
ReleaseOutcome LayOutRelease(const ReleaseOptions& options, const CodePage& codePage, Report& report) {
    const char symbol = options.decimalComma ? ',' : '.';
    const wchar_t wideSymbol = static_cast<wchar_t>(symbol);
    // With a comma chosen, 2.1 can only mean 2,1; without, 2,1 may be a comma the
    // vendor meant to publish, and writing 2.1 would not be what was asked.
    const std::optional<std::string> release = Respelled(options.release, symbol);
    if (!release || (!options.decimalComma && options.release.find(',') != std::string::npos))
        throw std::runtime_error("not a release number: " + options.release +
                                 (options.decimalComma ? "" : " (a decimal comma needs --decimal-comma)"));
    if (HasControlCharacter(options.notes)) throw std::runtime_error("the notes must be one line");
    const auto notes = codePage.FromUtf8(options.notes);
    if (!notes) throw std::runtime_error("the notes cannot be written in code page " + std::to_string(codePage.Number()));
    // An empty folder at OUT is accepted; a file there, or a folder with anything in it, is
    // refused.
    if (fs::exists(options.out) && !(fs::is_directory(options.out) && fs::is_empty(options.out)))
        throw std::runtime_error(options.out.string() + " is not empty");
    // SignServerRoot makes the same test, but only after all files are copied.
    if (options.keys.size() > signature_limits::MaxSignatures) throw std::runtime_error("too many keys");

    const std::vector<ProductFile> product = ListProduct(options.product, codePage, report);
    CheckGzipNames(product, options.gzip, report);
    Previous previous;
    if (options.previous) {
        previous = ReadPrevious(*options.previous);
        // The previous release may have been written with the other symbol.
        const std::optional<std::string> previousRelease = Respelled(previous.release, symbol);
        // Both numbers are spelled with the chosen symbol by now, so one comparison serves even
        // when the previous manifest used the other. The same release number again is refused as
        // not newer.
        if (!previousRelease || !IsNewer(Widen(*release), Widen(*previousRelease), wideSymbol))
            throw std::runtime_error("release " + options.release + " is not newer than the previous release " +
                                     previous.release + " (" +
                                     (*options.previous / "files" / "version.txt").string() + ")");
    }

    // Every line ends in CR LF: the release, the notes, then two lines per file, its name and its
    // release, and last the trailing pair. Release 6 with only app.exe in it reads 6, the notes,
    // app.exe, 6, end, 0.
    std::string manifest = *release + "\r\n" + *notes + "\r\n";
    // Collects each number that goes into the manifest, for the decimal symbol warning near the
    // end; a number kept from an older release can be the one that holds a separator.
    std::vector<std::string> written = {*release};
    std::set<std::string> listed;
    for (const ProductFile& file : product) {
        std::string fileRelease = *release;
        // The lookup is by exact bytes, so a file whose name changed only in case counts as new.
        const auto old = previous.releaseOf.find(file.name);
        const std::optional<std::string> oldRelease =
            old == previous.releaseOf.end() ? std::nullopt : Respelled(old->second, symbol);
        // The older number stays only if it is not above the new release and the bytes are the
        // same. Say helper.dll last changed in 3 and the new release is 6: with equal size and
        // hash it is listed with 3, otherwise with 6. If the old file is missing there is nothing
        // to compare, and it gets 6.
        if (oldRelease && !IsNewer(Widen(*oldRelease), Widen(*release), wideSymbol)) {
            // oldRelease can only be set when releaseOf was filled, which needs options.previous,
            // so the dereference holds.
            const auto oldPath = ServerPathOf(*options.previous, file.name, codePage);
            if (oldPath && fs::is_regular_file(*oldPath)) {
                const FileFacts oldFacts = FactsOfFile(*oldPath);
                const FileFacts newFacts = FactsOfFile(file.source);
                if (oldFacts.size == newFacts.size && oldFacts.sha256 == newFacts.sha256) fileRelease = *oldRelease;
            }
        }
        if (options.previous && old == previous.releaseOf.end()) {
            const std::string folder = ParentFolderOf(file.name);
            // Both sides are folded by ParentFolderOf, so Lang and lang are the same folder. Files
            // at the top need no folder and are passed over.
            if (!folder.empty() && previous.folders.count(folder) == 0) {
                report.Warning(EscapeSignedName(file.name) +
                               " is in a folder the previous release did not use; the utility does not create folders");
            }
        }
        manifest += file.name + "\r\n" + fileRelease + "\r\n";
        written.push_back(fileRelease);
        listed.insert(file.name);
    }
    manifest += std::string(kTrailingName) + "\r\n" + kTrailingRelease + "\r\n";
    // A file that is gone from the product just has no entry in the new manifest; the report is
    // the only trace of it.
    for (const auto& [name, release] : previous.releaseOf)
        if (listed.count(name) == 0) report.Progress("dropped " + EscapeSignedName(name) + ": not in the product folder");

    // From here on everything is written under staged.Path(), and OUT gets its content only
    // through Commit at the end. Paths built from options.out before that would miss the staged
    // files.
    StagedFolder staged(options.out);
    const fs::path updates = staged.Path() / "files" / "updates";
    fs::create_directories(updates);
    ReleaseOutcome outcome{*release, {}};
    for (const ProductFile& file : product) {
        // The dereference relies on ListProduct, which put each name through the control character
        // and IsSafeProductFileName tests that ServerPathOf makes.
        const fs::path target = *ServerPathOf(staged.Path(), file.name, codePage);
        fs::create_directories(target.parent_path());
        // copy_file without options throws if the target exists, so two names that lead to one
        // path can't overwrite each other unnoticed.
        fs::copy_file(file.source, target);
        ++outcome.size.files;
        outcome.size.bytes += fs::file_size(target);
        std::string done = "copied " + EscapeSignedName(file.name);
        // Right after its file: NAME sorts before any product file named NAME.gz.new,
        // the temporary name, so that one is copied only after the rename.
        if (options.gzip && WriteGzipBeside(target)) {
            ++outcome.size.gzFiles;
            const std::uintmax_t gzBytes = fs::file_size(GzipPathOf(target));
            outcome.size.gzBytes += gzBytes;
            done += ", and its .gz of " + std::to_string(gzBytes) + " bytes";
        }
        report.Progress(done);
    }
    // SignServerRoot reads this file back from the staged folder, so it must be written before
    // signing.
    ReplaceFile(staged.Path() / "files" / "version.txt", manifest);
    std::vector<DeltaTarget> deltaTargets;
    // Each target pairs the manifest name with the path inside the product folder, as an earlier
    // product folder would have it, and the copy in the staged tree.
    for (const ProductFile& file : product)
        deltaTargets.push_back({file.name, fs::relative(file.source, options.product),
                                *ServerPathOf(staged.Path(), file.name, codePage)});
    const DeltaOutcome deltas = WriteDeltas(staged.Path(), deltaTargets, options.deltasFrom, options.keys, report);
    outcome.deltas = deltas.deltas;
    outcome.deltaBytes = deltas.bytes;

    // The utility reads release numbers with the user's decimal symbol. A comma the
    // vendor chose is meant for its users; a full stop is the tool's default.
    if (!options.decimalComma) {
        // One warning is enough, so the search stops at the first number with a full stop: for 3,
        // 2.1 and 1.5 it names 2.1. Respelled has already turned any comma into a full stop in
        // this mode.
        const auto stopped = std::find_if(written.begin(), written.end(),
                                          [](const std::string& number) { return number.find('.') != std::string::npos; });
        if (stopped != written.end()) {
            report.Warning("release number " + *stopped + " holds a decimal separator: users whose decimal symbol" +
                           " is a comma can't read " + *stopped + "; whole numbers read the same everywhere" +
                           " (--decimal-comma writes it with a comma, for users who all use one)");
        }
    }
    // allowLeftOut stays false, so a listed file that can't be signed throws here, before the
    // commit, and no partly signed release appears at OUT.
    if (!options.keys.empty()) SignServerRoot(options.keys, staged.Path(), codePage, report);
    // Must stay the last step that can fail, since the release becomes visible at OUT with it.
    staged.Commit();
    return outcome;
}

}  // namespace zendral::publish
