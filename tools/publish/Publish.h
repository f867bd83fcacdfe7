#pragma once
// What the tool's commands do: sign a release as it stands on the server, and lay
// out a new release from the product's files and the previous release.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CodePage.h"
#include "OpenSslCrypto.h"
#include "ReleaseSignature.h"
#include "Report.h"

namespace zendral::publish {

// Where a manifest name's file sits under SERVER_ROOT/files/updates/; nothing for a
// name the utility would never fetch (outside the folder, control characters) or one
// the code page cannot spell in UTF-8.
std::optional<std::filesystem::path> ServerPathOf(const std::filesystem::path& serverRoot, const std::string& name,
                                                  const CodePage& codePage);

// What a summary line counts: the release's files and the .gz files beside them.
struct TreeSize {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    std::size_t gzFiles = 0;
    std::uint64_t gzBytes = 0;
};
// "3 files, 1234 bytes, 567 compressed bytes in 2 .gz files"
std::string DescribeSize(const TreeSize& size);

struct SignOutcome {
    std::size_t signedFiles = 0;
    std::vector<std::string> leftOut;  // manifest names, as the manifest's bytes give them
    TreeSize size;                     // of the files signed
};

// Signs SERVER_ROOT/files/version.txt and the files it names (but the last entry)
// into SERVER_ROOT/files/version.sig, with every key given; and the delta index, where
// there is one, into files/deltas.sig. A name whose file is
// missing, or that the utility would never fetch, can't be signed: an update that needs
// it would fail for every user of a signed build, so that raises std::runtime_error,
// naming each, and leaves the signature file as it was; unless `allowLeftOut`, and then
// each is warned of and left out of the signature.
SignOutcome SignServerRoot(const std::vector<EVP_PKEY*>& keys, const std::filesystem::path& serverRoot,
                           const CodePage& codePage, Report& report, bool allowLeftOut = false);

// The whole signature file for `release` (its signature lines left to this), signed with each key.
std::string SignedText(ReleaseSignature release, const std::vector<EVP_PKEY*>& keys, Report& report);

struct ReleaseOptions {
    std::filesystem::path product;                  // the new release's files, as installed
    std::filesystem::path out;                      // the new server root; must not hold anything yet
    std::optional<std::filesystem::path> previous;  // the server root of the release before
    std::string release;                            // the new release number
    std::string notes;                              // the manifest's second line
    bool decimalComma = false;                      // release numbers written as 2,1 rather than 2.1
    bool gzip = false;                              // NAME.gz beside each file that shrinks by a tenth
    std::vector<EVP_PKEY*> keys;                    // signs the new tree with each; none: unsigned
    std::vector<std::filesystem::path> deltasFrom;  // earlier product folders, as installed, to write deltas from
};

struct ReleaseOutcome {
    std::string release;  // the release number as written
    TreeSize size;
    std::size_t deltas = 0;         // deltas written
    std::uint64_t deltaBytes = 0;   // their bytes
};

// Lays out a new release in OUT: copies the product's files to OUT/files/updates/,
// writes OUT/files/version.txt and, with keys, signs it. A file unchanged since the
// previous release keeps the release it last changed in, a changed or new one gets the
// new release. Every release number written is spelled with the decimal symbol chosen,
// whichever the previous release used; a full stop in any of them is warned of. With
// gzip, each file gets a NAME.gz where WriteGzipBeside writes one; a product file named
// like that is refused then, and warned of without. The tree is made beside OUT and
// With earlier product folders in deltasFrom, deltas from each and their index (see
// DeltaFiles.h), signed with the keys in a file of their own. The tree is made beside OUT and
// renamed to OUT only once all of it, the signature included, is written: a release
// that fails raises std::runtime_error and leaves nothing at OUT or beside it.
ReleaseOutcome LayOutRelease(const ReleaseOptions& options, const CodePage& codePage, Report& report);

}  // namespace zendral::publish
