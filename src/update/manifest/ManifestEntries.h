#pragma once
// The walk over a manifest's entries as the fetch pass makes it: line 1 is the release,
// line 2 free text, then pairs of a file name line and a release line. An entry is
// handled only when more follows it, so the last entry never is; the end is tested
// after an entry has been read, and lines missing at the end read as empty.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "LineReader.h"

namespace zendral {

// `lines` gives ReadLine() and AtEnd() (a ManifestFile, or a LineReader), with line 1
// read already. Calls `handle(name, release)` for each entry to handle, in order.
template <typename Lines, typename Handle>
void ForEachHandledEntry(Lines& lines, Handle&& handle) {
    lines.ReadLine();
    std::string name = lines.ReadLine();
    std::string entryRelease = lines.ReadLine();
    while (!lines.AtEnd()) {
        handle(name, entryRelease);
        name = lines.ReadLine();
        entryRelease = lines.ReadLine();
    }
}

struct ManifestEntry {
    std::string name;     // the manifest's bytes
    std::string release;  // the release line as it stands, not yet read as a number
    bool operator==(const ManifestEntry&) const = default;
};

struct ManifestContents {
    std::string release;
    std::string notes;
    std::vector<ManifestEntry> handled;  // in manifest order; a name listed twice comes twice
};

ManifestContents ReadManifestContents(ByteSource& manifest);

// A copy of some bytes, as a source.
class MemoryByteSource : public ByteSource {
public:
    explicit MemoryByteSource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t Read(char* buffer, std::size_t size) override;

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

}  // namespace zendral
