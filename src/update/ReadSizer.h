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

    // The size to ask for when `available` bytes are known to be there already.
    std::uint32_t Next(std::uint32_t available) const {
        return std::clamp(std::max(available, size_), std::uint32_t{1}, largest_);
    }

    // A read of `asked` bytes brought `got` in `micros`; a short one was the body's end.
    void Took(std::uint32_t asked, std::uint32_t got, std::uint64_t micros) {
        if (got < asked) return;
        if (micros * 2 < targetMicros_) size_ = std::min(largest_, size_ * 2);
        else if (micros > targetMicros_ * 2) size_ = std::max(smallest_, size_ / 2);
    }

private:
    std::uint32_t smallest_;
    std::uint32_t largest_;
    std::uint64_t targetMicros_;
    std::uint32_t size_;
};

}  // namespace zendral
