/*
 * Lets a manifest be opened, read by line, rewound and closed. Open builds a Source over the raw
 * handle and a LineReader over that Source; handle_ owns the handle and decides whether the file
 * counts as open. Reading and rewinding go through Reader(), which refuses a file that isn't open.
 */
#include "ManifestFile_win.h"

#include "Errors.h"
#include "FileAccess_win.h"

namespace zendral {

namespace {
constexpr std::size_t kMaxPathLength = 259;
}

void CheckPathLength(const std::wstring& path) {
    if (path.size() > kMaxPathLength) throw EInOutError(io_code::InvalidFilename);
}

class ManifestFile::Source : public ByteSource {
public:
    explicit Source(HANDLE file) : file_(file) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        return ReadSome(file_, buffer, size > 0x10000000 ? 0x10000000 : size);
    }

private:
    HANDLE file_;
};

ManifestFile::ManifestFile(std::wstring path) : path_(std::move(path)) { CheckPathLength(path_); }

ManifestFile::~ManifestFile() = default;

void ManifestFile::Open() {
    if (IsOpen()) Close();
    UniqueFileHandle file = OpenToRead(path_, Links::Follow, Share::Read, ReadPattern::Sequential);
    source_ = std::make_unique<Source>(file.Get());
    reader_ = std::make_unique<LineReader>(*source_);
    // Set last, so IsOpen() turns true only once source and reader exist.
    handle_ = std::move(file);
}

LineReader& ManifestFile::Reader() {
    if (!IsOpen()) throw EInOutError(io_code::FileNotOpenForInput);
    return *reader_;
}

std::string ManifestFile::ReadLine() { return Reader().ReadLine(); }

bool ManifestFile::AtEnd() { return Reader().AtEnd(); }

void ManifestFile::Rewind() {
    Reader();  // raises unless open
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle_.Get(), start, nullptr, FILE_BEGIN)) throw EInOutError(GetLastError());
    // A new reader, so nothing the old one held from before the move is carried over.
    reader_ = std::make_unique<LineReader>(*source_);
}

void ManifestFile::Close() {
    if (!IsOpen()) throw EInOutError(io_code::FileNotOpen);
    // The reader refers to the source and the source uses the handle, so they go in that order.
    reader_.reset();
    source_.reset();
    if (!CloseHandle(handle_.Release())) throw EInOutError(GetLastError());
}

}  // namespace zendral
