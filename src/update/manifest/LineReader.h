#pragma once
// Splits a manifest's bytes into lines: LF, CR LF or Ctrl-Z (0x1A) end a line, every
// other CR is dropped, zero bytes stay. Ctrl-Z is no end of the file: the end test
// reports the end while it is the next byte, and reading goes on past it.
// Memory grows with the longest line, never with the file.
#include <cstddef>
#include <string>
#include <vector>

namespace zendral {

// Where the bytes come from: a file on disk, or memory in tests.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills up to `size` bytes and returns how many; 0 only at the end.
    virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

class LineReader {
public:
    explicit LineReader(ByteSource& source, std::size_t bufferSize = 64 * 1024);

    // The next line without its terminator; the empty string once the bytes are spent.
    std::string ReadLine();

    // True when no byte is left or the next one is Ctrl-Z. Skips nothing.
    bool AtEnd();

private:
    bool Fill();  // false when the source is exhausted

    ByteSource& source_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool exhausted_ = false;
};

}  // namespace zendral
