#include "ProgressPacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace zendral {
namespace {

struct Report {
    std::uint64_t done, total, nowMs;
    std::optional<int> shown;
};

TEST(ProgressPacer, MovesOnChangeAtMostOncePerIntervalButAlwaysAtStartAndEnd) {
    ProgressPacer pacer(1000, 40);
    const std::vector<Report> reports = {
        {0, 0, 0, std::nullopt},       // no total: nothing to show
        {0, 2000, 0, 0},               // a file starts
        {2, 2000, 1, std::nullopt},    // too soon after the last move
        {4, 2000, 39, std::nullopt},
        {6, 2000, 40, 3},              // the interval has passed
        {6, 2000, 200, std::nullopt},  // no change
        {1000, 2000, 79, std::nullopt},
        {2000, 2000, 231, 1000},       // the end shows at once
        {2000, 2000, 400, std::nullopt},
        {0, 50, 401, 0},               // the next file starts at once
        {60, 50, 402, 1000},           // more than announced is the end
        {UINT64_MAX / 2, UINT64_MAX, 500, 499},  // no overflow on large totals
    };
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const Report& r = reports[i];
        EXPECT_EQ(pacer.Next(r.done, r.total, r.nowMs), r.shown) << "report " << i;
    }
}

TEST(ProgressPacer, AThousandStepsInASecondMoveTheBarAboutTwentyFiveTimes) {
    ProgressPacer pacer(1000, 40);
    int moves = 0;
    for (std::uint64_t ms = 0; ms <= 1000; ++ms)
        if (pacer.Next(ms, 1000, ms)) ++moves;
    EXPECT_GE(moves, 24);
    EXPECT_LE(moves, 27);
}

}  // namespace
}  // namespace zendral
