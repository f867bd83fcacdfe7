/*
 * Collects a manifest's release, notes and handled entries by running ForEachHandledEntry over a
 * reader that keeps the first line the walk discards.
 */
#include "ManifestEntries.h"

#include <algorithm>

namespace zendral {

ManifestContents ReadManifestContents(ByteSource& manifest) {
    // The walk passes over the notes line; this reader keeps it.
    class NotesKeeper {
    public:
        NotesKeeper(LineReader& reader, std::string& notes) : reader_(reader), notes_(notes) {}
        std::string ReadLine() {
            std::string line = reader_.ReadLine();
            if (lines_++ == 0) notes_ = line;
            return line;
        }
        bool AtEnd() { return reader_.AtEnd(); }

    private:
        LineReader& reader_;
        std::string& notes_;
        int lines_ = 0;
    };

    LineReader reader(manifest);
    ManifestContents contents;
    // Read before the walk starts: otherwise the release would be kept as the notes and the entry
    // pairs would shift by one line.
    contents.release = reader.ReadLine();
    NotesKeeper lines(reader, contents.notes);
    ForEachHandledEntry(lines, [&](const std::string& name, const std::string& release) {
        contents.handled.push_back({name, release});
    });
    return contents;
}

std::size_t MemoryByteSource::Read(char* buffer, std::size_t size) {
    // Never more than what is left, so pos_ can't pass the end; once all is read this gives 0.
    const std::size_t n = std::min(size, bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
}

}  // namespace zendral
