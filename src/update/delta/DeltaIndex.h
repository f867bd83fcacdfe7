#pragma once
// The deltas of a release (files/deltas.txt on the server): which earlier versions of a
// file the release can be patched from, and the delta that does it. Text with LF line
// ends, one spelling only:
//
//   zendral-deltas 1
//   delta <name> <ref size> <ref sha256> <result size> <result sha256> <delta size> <delta sha256>
//   ...
//
// The name is the manifest's bytes, escaped as the release signature escapes names.
// Numbers are decimal without leading zeros, hex is lower case. A delta lies at
// files/deltas/<ref sha256>-<result sha256>.zst. A publisher signs the index with the
// release's keys in files/deltas.sig, a release signature whose "manifest" is the index
// and which names no file: the release's own signature and manifest are unchanged, and
// builds that know nothing of deltas never ask for either file.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ReleaseSignature.h"

namespace zendral {

// An index that is not one this build reads: the release is fetched whole.
class EDeltaIndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace delta_limits {
// The most text an index may take: some 40,000 deltas.
inline constexpr std::size_t MaxIndexText = 8u * 1024 * 1024;
// The largest reference, and the largest result, a delta is made for or decoded to: the
// decoder holds the reference whole and a window of the result, some 2 x this at most.
inline constexpr std::uint64_t MaxFileBytes = 128u * 1024 * 1024;
}  // namespace delta_limits

struct DeltaEntry {
    std::string name;  // the manifest's bytes
    std::uint64_t refSize = 0;
    Sha256Digest refSha256{};
    std::uint64_t resultSize = 0;
    Sha256Digest resultSha256{};
    std::uint64_t deltaSize = 0;
    Sha256Digest deltaSha256{};
    bool operator==(const DeltaEntry&) const = default;
};

// The whole index for `entries`.
std::string FormatDeltaIndex(const std::vector<DeltaEntry>& entries);

// Accepts only text FormatDeltaIndex would write for entries within the limits: every
// size within MaxFileBytes and more than 0, a delta no larger than its result, no
// (name, reference) twice. Raises EDeltaIndexError for anything else.
std::vector<DeltaEntry> ParseDeltaIndex(std::string_view text);

// Where a delta lies below the server's files/ folder: "deltas/<ref>-<result>.zst".
std::string DeltaPathOf(const DeltaEntry& entry);

}  // namespace zendral
