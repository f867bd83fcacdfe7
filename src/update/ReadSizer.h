#pragma once
// How much one blocking read of a download asks for. WinINet's blocking read returns
// only once the whole size asked for has come, and it tells of no more than its own
// small buffer as available; so the size follows the server's pace: doubled while a
// read comes back quickly, halved when one keeps the caller waiting, so that a fast
// server is read in large blocks and a slow one still lets progress (and the window)
// through many times a second.
#include <algorithm>
#include <cstdint>

namespace zendral {

class ReadSizer {
public:
    ReadSizer(std::uint32_t smallest, std::uint32_t largest, std::uint64_t targetMicros)
        : smallest_(smallest), largest_(largest), targetMicros_(targetMicros), size_(smallest) {}

    // The size to ask for at `position` in the body, when `available` bytes are known
    // to be there already. A read that would wait ends at a multiple of the size, so
    // that bytes sent before the server pauses at such a boundary are all delivered
    // rather than held by a read waiting for more.
    std::uint32_t Next(std::uint32_t available, std::uint64_t position) const {
        const auto toBoundary = static_cast<std::uint32_t>(size_ - position % size_);
        return std::clamp(std::max(available, toBoundary), std::uint32_t{1}, largest_);
    }

    // A read of `asked` bytes brought `got` in `micros`; a short one was the body's end.
    void Took(std::uint32_t asked, std::uint32_t got, std::uint64_t micros) {
        if (got < asked || asked == 0) return;
        // What a read of the whole size would have taken at this pace.
        const std::uint64_t whole = micros * size_ / asked;
        if (whole * 2 < targetMicros_) size_ = std::min(largest_, size_ * 2);
        else if (whole > targetMicros_ * 2) size_ = std::max(smallest_, size_ / 2);
    }

private:
    std::uint32_t smallest_;
    std::uint32_t largest_;
    std::uint64_t targetMicros_;
    std::uint32_t size_;
};

}  // namespace zendral
