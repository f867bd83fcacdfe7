/*
 * Reads a manifest into its two leading lines and the pairs that more text follows, and serves
 * bytes held in memory as a source for such a reader.
 */
#include "ManifestEntries.h"

#include <algorithm>

namespace zendral {

ManifestContents ReadManifestContents(ByteSource& manifest) {
    LineReader reader(manifest);
    ManifestContents contents;
    contents.release = reader.ReadLine();
    contents.notes = reader.ReadLine();
    ManifestEntry entry;
    entry.name = reader.ReadLine();
    entry.release = reader.ReadLine();
    // The pair just read is kept only if text remains: of three pairs ending the manifest, two are
    // stored.
    while (!reader.AtEnd()) {
        contents.handled.push_back(std::move(entry));
        entry.name = reader.ReadLine();
        entry.release = reader.ReadLine();
    }
    return contents;
}

std::size_t MemoryByteSource::Read(char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
}

}  // namespace zendral
