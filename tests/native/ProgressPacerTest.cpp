#include "ProgressPacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace zendral {
namespace {

// A report of progress (Next), or the window catching up (Settle).
enum class Call { Next, Settle };
struct Report {
    Call call;
    std::uint64_t done, total, nowMs;
    std::optional<int> shown;
};

void Expect(ProgressPacer& pacer, const std::vector<Report>& reports) {
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const Report& r = reports[i];
        const std::optional<int> shown = r.call == Call::Settle ? pacer.Settle(r.nowMs) : pacer.Next(r.done, r.total, r.nowMs);
        EXPECT_EQ(shown, r.shown) << "report " << i;
    }
}

TEST(ProgressPacer, MovesOnChangeAtMostOncePerIntervalAndSettlesWhatWasHeldBack) {
    ProgressPacer pacer(1000, 40);
    Expect(pacer, {
        {Call::Next, 0, 0, 0, std::nullopt},                        // no total: nothing to show
        {Call::Settle, 0, 0, 0, std::nullopt},                      // nothing asked for yet
        {Call::Next, 0, 2000, 0, 0},                                // the first file starts at once
        {Call::Next, 2, 2000, 1, std::nullopt},                     // too soon after the last move
        {Call::Next, 4, 2000, 39, std::nullopt},
        {Call::Next, 6, 2000, 40, 3},                               // the interval has passed
        {Call::Next, 6, 2000, 200, std::nullopt},                   // no change
        {Call::Next, 2000, 2000, 220, 1000},                        // the end, once the interval passed
        {Call::Next, 0, 50, 230, std::nullopt},                     // the next file starts too soon
        {Call::Next, 60, 50, 240, std::nullopt},                    // and ends too soon: more than announced is the end
        {Call::Settle, 0, 0, 241, std::nullopt},                    // the bar already shows the end
        {Call::Next, 0, 50, 242, std::nullopt},                     // a third file starts too soon
        {Call::Settle, 0, 0, 243, 0},                               // the window catches up with it
        {Call::Settle, 0, 0, 244, std::nullopt},                    // once
        {Call::Next, 25, 50, 250, std::nullopt},                    // held back: the settle counts as a move
        {Call::Next, 25, 50, 283, 500},
        {Call::Next, UINT64_MAX / 2, UINT64_MAX, 400, 499},         // no overflow on large totals
    });
}

TEST(ProgressPacer, AThousandStepsInASecondMoveTheBarAboutTwentyFiveTimes) {
    ProgressPacer pacer(1000, 40);
    int moves = 0;
    for (std::uint64_t ms = 0; ms <= 1000; ++ms)
        if (pacer.Next(ms, 1000, ms)) ++moves;
    EXPECT_GE(moves, 24);
    EXPECT_LE(moves, 27);
}

// A thousand small files in half a second: the bar is drawn by time, not twice a file,
// and what it shows in the end is the last file's end.
TEST(ProgressPacer, SmallFilesMoveTheBarByTimeAndEndFull) {
    ProgressPacer pacer(1000, 40);
    int moves = 0;
    int bar = -1;
    const auto move = [&](std::optional<int> position) {
        if (!position) return;
        ++moves;
        bar = *position;
    };
    for (std::uint64_t file = 0; file < 1000; ++file) {
        const std::uint64_t now = file / 2;
        move(pacer.Next(0, 16384, now));
        move(pacer.Next(16384, 16384, now));
    }
    EXPECT_LE(moves, 14);
    EXPECT_GE(moves, 12);
    move(pacer.Settle(500));
    EXPECT_EQ(bar, 1000);
    EXPECT_EQ(pacer.Settle(501), std::nullopt);
}

}  // namespace
}  // namespace zendral
