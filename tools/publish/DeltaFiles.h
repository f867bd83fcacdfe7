#pragma once
// A release's deltas on the server: files/deltas/<ref>-<result>.zst, each the new file
// compressed by zstd (level 19, long mode) with an earlier version as its prefix, and
// their index files/deltas.txt, signed in files/deltas.sig when the release is.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "DeltaIndex.h"
#include "OpenSslCrypto.h"
#include "Report.h"

namespace zendral::publish {

// A file of the new release, as it lies in the tree being laid out.
struct DeltaTarget {
    std::string name;                  // the manifest's bytes
    std::filesystem::path relative;    // below the product folder
    std::filesystem::path file;        // the copy on the server
};

struct DeltaOutcome {
    std::size_t deltas = 0;
    std::uint64_t bytes = 0;
};

// For each target that an earlier product folder in `from` holds in another version,
// writes a delta when it is at least a tenth smaller than what is served for the file
// today (its .gz, or the file itself), and checks it decodes to the file. Writes the
// index whenever `from` names a folder (an empty index: no deltas), and its signature
// with `keys`.
DeltaOutcome WriteDeltas(const std::filesystem::path& serverRoot, const std::vector<DeltaTarget>& targets,
                         const std::vector<std::filesystem::path>& from, const std::vector<EVP_PKEY*>& keys,
                         Report& report);

// Signs the index at SERVER_ROOT/files/deltas.txt into files/deltas.sig with `keys`.
void SignDeltaIndex(const std::filesystem::path& serverRoot, const std::vector<EVP_PKEY*>& keys, Report& report);

// The bytes `delta` decodes to with `reference` as its prefix, bounded by `entry`'s
// result size; raises EDeltaError when it does not decode to exactly that size.
std::string ApplyDelta(const std::string& reference, const std::string& delta, const DeltaEntry& entry);

}  // namespace zendral::publish
