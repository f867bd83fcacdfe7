/*
 * Works out the next pause from the time this call has waited and the time already spent by all
 * calls, and gives nothing once either limit is used up.
 */
#include "HoldWait.h"

#include <algorithm>

namespace zendral {

namespace {

constexpr std::uint64_t kFirstPauseMs = 10;
constexpr std::uint64_t kLongestPauseMs = 100;

}  // namespace

std::optional<std::uint64_t> HoldWait::NextPause(std::uint64_t waitedMs) const {
    // Compared before subtracting, as an unsigned difference below zero would wrap to a huge
    // allowance.
    const std::uint64_t leftThisCall = limits_.perCallMs > waitedMs ? limits_.perCallMs - waitedMs : 0;
    const std::uint64_t leftInAll = limits_.inAllMs > spentMs_ ? limits_.inAllMs - spentMs_ : 0;
    const std::uint64_t left = std::min(leftThisCall, leftInAll);
    if (left == 0) return std::nullopt;
    // Doubling from the first pause: 10, 20, 40, 80, then every 100 ms.
    const std::uint64_t pause = std::clamp(waitedMs + kFirstPauseMs, kFirstPauseMs, kLongestPauseMs);
    return std::min(pause, left);
}

}  // namespace zendral
