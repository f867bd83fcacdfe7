#pragma once
// What the tool's commands do: sign a release as it stands on the server, and lay
// out a new release from the product's files and the previous release.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CodePage.h"
#include "OpenSslCrypto.h"

namespace zendral::publish {

// Where a manifest name's file sits under SERVER_ROOT/files/updates/; nothing for a
// name the utility would never fetch (outside the folder, control characters) or one
// the code page cannot spell in UTF-8.
std::optional<std::filesystem::path> ServerPathOf(const std::filesystem::path& serverRoot, const std::string& name,
                                                  const CodePage& codePage);

struct SignOutcome {
    std::size_t signedFiles = 0;
    std::vector<std::string> leftOut;  // manifest names, as the manifest's bytes give them
};

// Signs SERVER_ROOT/files/version.txt and the files it names (but the last entry)
// into SERVER_ROOT/files/version.sig, with every key given. A name whose file is
// missing is reported on `report` and left out of the signature.
SignOutcome SignServerRoot(const std::vector<EVP_PKEY*>& keys, const std::filesystem::path& serverRoot,
                           const CodePage& codePage, std::ostream& report);

struct ReleaseOptions {
    std::filesystem::path product;                  // the new release's files, as installed
    std::filesystem::path out;                      // the new server root; must not hold anything yet
    std::optional<std::filesystem::path> previous;  // the server root of the release before
    std::string release;                            // the new release number
    std::string notes;                              // the manifest's second line
    bool decimalComma = false;                      // release numbers written as 2,1 rather than 2.1
    bool gzip = false;                              // NAME.gz beside each file that shrinks by a tenth
};

// Copies the product's files to OUT/files/updates/ and writes OUT/files/version.txt:
// a file unchanged since the previous release keeps the release it last changed in,
// a changed or new one gets the new release. Every release number written is spelled
// with the decimal symbol chosen, whichever the previous release used; a full stop in
// any of them is warned of on `report`. With gzip, each file gets a NAME.gz where
// WriteGzipBeside writes one; a product file named like that is refused then, and
// warned of without. Returns the release number as written. Raises
// std::runtime_error, before writing anything, when the release cannot be laid out.
std::string LayOutRelease(const ReleaseOptions& options, const CodePage& codePage, std::ostream& report);

}  // namespace zendral::publish
