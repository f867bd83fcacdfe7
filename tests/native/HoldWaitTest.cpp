#include "HoldWait.h"

#include <gtest/gtest.h>

namespace zendral {
namespace {

// Simulates one operation held for `holdMs`: the pauses it takes until the hold ends or
// a limit is reached. Returns whether it got through, and how long it waited.
struct Outcome {
    bool through;
    std::uint64_t waitedMs;
};
Outcome Hold(HoldWait& wait, std::uint64_t holdMs) {
    std::uint64_t waited = 0;
    while (waited < holdMs) {
        const auto pause = wait.NextPause(waited);
        if (!pause) return {false, waited};
        EXPECT_GT(*pause, 0u);
        waited += *pause;
        wait.Spent(*pause);
    }
    return {true, waited};
}

TEST(HoldWait, WaitsOutAHoldOfThreeSecondsButNotOneOfFive) {
    const struct {
        std::uint64_t holdMs;
        bool through;
    } cases[] = {{1, true}, {150, true}, {2000, true}, {3000, true}, {3990, true}, {4001, false}, {5000, false}};
    for (const auto& c : cases) {
        HoldWait wait({});
        const Outcome outcome = Hold(wait, c.holdMs);
        EXPECT_EQ(outcome.through, c.through) << c.holdMs << " ms";
        EXPECT_LE(outcome.waitedMs, 4000u) << c.holdMs << " ms";
        // Soon after the hold ends: at most one longest pause late.
        if (c.through) {
            EXPECT_LT(outcome.waitedMs, c.holdMs + 100) << c.holdMs << " ms";
        }
    }
}

TEST(HoldWait, ShortHoldsAreTriedAgainSoonAndLongOnesNoMoreThanTenTimesASecond) {
    HoldWait wait({});
    EXPECT_EQ(wait.NextPause(0), 10u);
    EXPECT_EQ(wait.NextPause(10), 20u);
    EXPECT_EQ(wait.NextPause(30), 40u);
    EXPECT_EQ(wait.NextPause(1000), 100u);
    EXPECT_EQ(wait.NextPause(3950), 50u);  // never past the limit
    EXPECT_EQ(wait.NextPause(4000), std::nullopt);
}

// A commit meeting one held file after another stops waiting once all its waits
// together reach the limit, so that it ends, undone, within seconds.
TEST(HoldWait, AllOperationsTogetherWaitNoLongerThanTheLimitInAll) {
    HoldWait wait({});
    EXPECT_FALSE(Hold(wait, 60'000).through);
    EXPECT_EQ(wait.SpentMs(), 4000u);
    EXPECT_TRUE(Hold(wait, 2000).through);
    const Outcome third = Hold(wait, 60'000);
    EXPECT_FALSE(third.through);
    EXPECT_EQ(wait.SpentMs(), 8000u);
    EXPECT_EQ(wait.NextPause(0), std::nullopt) << "the limit in all is spent";
}

}  // namespace
}  // namespace zendral
