#pragma once
// A manifest on disk, read line by line with the rules of LineReader. Opened for
// reading only, sharing read access alone, so nobody can change, delete or rename it
// while it is read. Every failure raises EInOutError with the system's code, or the
// file layer's own (103, 104) for misuse; the destructor closes an open file.
#include <memory>
#include <string>

#include "FileHandle_win.h"
#include "LineReader.h"

namespace zendral {

class ManifestFile {
public:
    // Names the file; a path longer than 259 UTF-16 characters is refused at once.
    explicit ManifestFile(std::wstring path);
    ~ManifestFile();
    ManifestFile(const ManifestFile&) = delete;
    ManifestFile& operator=(const ManifestFile&) = delete;

    void Open();
    std::string ReadLine();
    bool AtEnd();
    void Close();
    // Reads the open file again from its first line.
    void Rewind();

    bool IsOpen() const noexcept { return handle_.Valid(); }

private:
    class Source;
    LineReader& Reader();

    std::wstring path_;
    UniqueFileHandle handle_;
    std::unique_ptr<Source> source_;
    std::unique_ptr<LineReader> reader_;
};

// Refuses a path the file layer cannot name (longer than 259 UTF-16 characters).
void CheckPathLength(const std::wstring& path);

}  // namespace zendral
