/*
 * Answers from a remembered amount of free space, which Answered sets and each successful Fits
 * lowers, so files let through in a row can't all count on the same bytes.
 */
#include "FreeSpaceGauge.h"

namespace zendral {

namespace {

std::uint64_t Taken(std::uint64_t needed) {
    const std::uint64_t unit = FreeSpaceGauge::kAllocationUnit;
    // Always adds room beyond the bytes: 0 takes 65536, and 65536 takes 131072. Near the top it
    // stays at UINT64_MAX instead of wrapping.
    return needed > UINT64_MAX - unit ? UINT64_MAX : (needed / unit + 1) * unit;
}

}  // namespace

bool FreeSpaceGauge::Fits(const std::wstring& folder, std::uint64_t needed, std::uint64_t nowMs) {
    // A clock reading before the answer is refused first, as the unsigned subtraction would wrap.
    if (!left_ || folder != folder_ || nowMs < answeredAtMs_ || nowMs - answeredAtMs_ >= kAnswerLifeMs) return false;
    const std::uint64_t taken = Taken(needed);
    if (*left_ < taken) return false;
    *left_ -= taken;
    return true;
}

void FreeSpaceGauge::Answered(const std::wstring& folder, std::optional<std::uint64_t> available,
                              std::uint64_t needed, std::uint64_t nowMs) {
    left_.reset();
    folder_ = folder;
    if (!available) return;  // a volume that can't say is asked again next time
    const std::uint64_t taken = Taken(needed);
    left_ = *available > taken ? *available - taken : 0;
    answeredAtMs_ = nowMs;
}

}  // namespace zendral
