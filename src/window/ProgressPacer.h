#pragma once
// When the progress bar moves. Every move redraws it, and a download reports progress
// far more often than a bar of a few hundred pixels can show: the bar moves only when
// its position changes, and between a file's start and its end at most once per
// interval.
#include <cstdint>
#include <optional>

namespace zendral {

class ProgressPacer {
public:
    ProgressPacer(int steps, std::uint64_t intervalMs) : steps_(steps), intervalMs_(intervalMs) {}

    // The position, out of the steps, to show now; nothing when the bar stays.
    std::optional<int> Next(std::uint64_t done, std::uint64_t total, std::uint64_t nowMs) {
        if (total == 0) return std::nullopt;
        if (done > total) done = total;
        // In floating point: done * steps may not fit in 64 bits.
        const int position =
            static_cast<int>(static_cast<long double>(done) * steps_ / static_cast<long double>(total));
        if (position == shown_) return std::nullopt;
        const bool edge = position == 0 || position == steps_;
        if (!edge && shown_ >= 0 && nowMs - movedAt_ < intervalMs_) return std::nullopt;
        shown_ = position;
        movedAt_ = nowMs;
        return position;
    }

private:
    int steps_;
    std::uint64_t intervalMs_;
    int shown_ = -1;
    std::uint64_t movedAt_ = 0;
};

}  // namespace zendral
