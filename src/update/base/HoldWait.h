#pragma once
// How long a file operation that another program's open stands in the way of is tried
// again. Virus scanners open each new file as it is closed, indexers and backup tools
// open installed ones: such a hold lasts a moment, and waiting it out is better than
// undoing a whole update. A hold that outlasts the wait is a real obstacle.
#include <cstdint>
#include <optional>

namespace zendral {

struct HoldLimits {
    std::uint64_t perCallMs = 4000;  // one operation: a hold of 3 s is waited out
    std::uint64_t inAllMs = 8000;    // every operation of one commit and its undo together
};

class HoldWait {
public:
    explicit HoldWait(HoldLimits limits) : limits_(limits) {}

    // The pause before trying an operation again that has waited `waitedMs` so far;
    // nothing when it is to fail now. Short at first (most holds end within
    // milliseconds), longer later, never past either limit.
    std::optional<std::uint64_t> NextPause(std::uint64_t waitedMs) const;
    // Counts a pause against the limit of all operations.
    void Spent(std::uint64_t ms) { spentMs_ += ms; }
    std::uint64_t SpentMs() const { return spentMs_; }

private:
    HoldLimits limits_;
    std::uint64_t spentMs_ = 0;
};

}  // namespace zendral
