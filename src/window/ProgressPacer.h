#pragma once
// When the progress bar moves. Every move redraws it, and a download reports progress
// far more often than a bar of a few hundred pixels can show: the bar moves only when
// its position changes, and at most once per interval, a file's start and end
// included (a release of thousands of small files would otherwise redraw it twice a
// file). A position held back meanwhile is shown by Settle.
#include <cstdint>
#include <optional>

namespace zendral {

class ProgressPacer {
public:
    ProgressPacer(int steps, std::uint64_t intervalMs) : steps_(steps), intervalMs_(intervalMs) {}

    // The position, out of the steps, to show now; nothing when the bar stays for now.
    std::optional<int> Next(std::uint64_t done, std::uint64_t total, std::uint64_t nowMs) {
        if (total == 0) return std::nullopt;
        if (done > total) done = total;
        // In floating point: done * steps may not fit in 64 bits.
        wanted_ = static_cast<int>(static_cast<long double>(done) * steps_ / static_cast<long double>(total));
        if (wanted_ == shown_) return std::nullopt;
        if (shown_ >= 0 && nowMs - movedAt_ < intervalMs_) return std::nullopt;
        return Show(nowMs);
    }

    // The position last asked for when it was held back: to show now, when the window
    // catches up or before it stops (a message, the end of a check).
    std::optional<int> Settle(std::uint64_t nowMs) {
        if (wanted_ < 0 || wanted_ == shown_) return std::nullopt;
        return Show(nowMs);
    }

private:
    int Show(std::uint64_t nowMs) {
        shown_ = wanted_;
        movedAt_ = nowMs;
        return shown_;
    }

    int steps_;
    std::uint64_t intervalMs_;
    int shown_ = -1;
    int wanted_ = -1;
    std::uint64_t movedAt_ = 0;
};

}  // namespace zendral
