#pragma once
// How much each read of a body asks for. A read ends once it has what it asked for or
// the body ends, so the size is what sets how often progress is shown and how long a
// read may wait on a slow line: it grows while reads end at once (the data is there
// already, and fewer, larger reads cost less), and shrinks after a long wait.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace zendral {

class ReadSize {
public:
    static constexpr std::uint32_t kFirst = 64 * 1024;
    static constexpr std::uint32_t kMost = 1024 * 1024;
    static constexpr std::uint32_t kLeast = 16 * 1024;
    // A read that waited longer than this came over a slow line.
    static constexpr std::chrono::milliseconds kLongWait{200};

    std::uint32_t Current() const { return size_; }

    // After each read: whether it ended at once, and how long it was waited for if not.
    void After(bool endedAtOnce, std::chrono::steady_clock::duration waited) {
        if (endedAtOnce) size_ = std::min(size_ * 2, kMost);
        else if (waited > kLongWait) size_ = std::max(size_ / 2, kLeast);
    }

private:
    std::uint32_t size_ = kFirst;
};

}  // namespace zendral
