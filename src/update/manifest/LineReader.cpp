/*
 * Cuts a byte stream into lines through one buffer, whose unread bytes lie between pos_ and end_;
 * ReadLine and AtEnd both call Fill before touching them.
 */
#include "LineReader.h"

namespace zendral {

namespace {
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfFile = '\x1A';
}  // namespace

LineReader::LineReader(ByteSource& source, std::size_t bufferSize)
    : source_(source), buffer_(bufferSize == 0 ? 1 : bufferSize) {}

bool LineReader::Fill() {
    if (pos_ < end_) return true;
    if (exhausted_) return false;
    pos_ = 0;
    end_ = source_.Read(buffer_.data(), buffer_.size());
    if (end_ == 0) exhausted_ = true;
    return end_ != 0;
}

std::string LineReader::ReadLine() {
    std::string line;
    while (Fill()) {
        const char* const begin = buffer_.data() + pos_;
        const char* const stop = buffer_.data() + end_;
        const char* p = begin;
        while (p != stop && *p != kLineFeed && *p != kEndOfFile) ++p;
        for (const char* q = begin; q != p; ++q)
            if (*q != kCarriageReturn) line.push_back(*q);
        pos_ += static_cast<std::size_t>(p - begin);
        // Without a terminator the line runs on into the next fill: with a buffer of 4, "abcdef"
        // is gathered as "abcd", then "ef".
        if (p != stop) {
            ++pos_;  // stepping to the next line passes over the terminator
            break;
        }
    }
    return line;
}

bool LineReader::AtEnd() {
    // Fill goes first, so that buffer_[pos_] is an unread byte.
    return !Fill() || buffer_[pos_] == kEndOfFile;
}

}  // namespace zendral
