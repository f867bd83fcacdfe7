#pragma once
// The manifest entries that an update handles, read by the same rules as the fetch
// pass: the release line, the notes line, then name and release pairs, each handled
// only when more of the manifest follows it (so never the last one).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "LineReader.h"

namespace zendral {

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
