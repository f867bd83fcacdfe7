#include "FreeSpaceGauge.h"

#include <gtest/gtest.h>

#include <vector>

namespace zendral {
namespace {

constexpr std::uint64_t KB = 1024, MB = 1024 * KB;
constexpr const wchar_t* P = L"C:\\Zendral\\";
constexpr const wchar_t* Q = L"D:\\Other\\";

// One download's turn: at `atMs` it needs `needed` bytes on the volume of `folder`;
// `fresh` is what the volume would answer were it asked (nothing: it can't say).
struct Turn {
    const wchar_t* folder;
    std::uint64_t atMs;
    std::uint64_t needed;
    std::optional<std::uint64_t> fresh;
    bool asks;     // the volume must be asked afresh
    bool refused;  // by that fresh answer
};

// Runs the turns as the download does: a turn that doesn't plainly fit asks the volume,
// and a fresh answer short of what is needed refuses the file.
void Play(const std::vector<Turn>& turns, const char* label) {
    FreeSpaceGauge gauge;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const Turn& turn = turns[i];
        const bool fits = gauge.Fits(turn.folder, turn.needed, turn.atMs);
        EXPECT_EQ(!fits, turn.asks) << label << ", turn " << i;
        if (fits) continue;
        gauge.Answered(turn.folder, turn.fresh, turn.needed, turn.atMs);
        const bool refused = turn.fresh && *turn.fresh < turn.needed;
        EXPECT_EQ(refused, turn.refused) << label << ", turn " << i;
    }
}

TEST(FreeSpaceGauge, AsksOnlyWhenAFileDoesNotPlainlyFitByAFreshEnoughAnswer) {
    const struct {
        const char* label;
        std::vector<Turn> turns;
    } cases[] = {
        {"many small files on a roomy volume: one question",
         {{P, 0, 16 * KB, 10 * MB, true, false}, {P, 5, 16 * KB, {}, false, false}, {P, 10, 16 * KB, {}, false, false},
          {P, 1999, 16 * KB, {}, false, false}}},
        {"an answer grows stale and is asked again",
         {{P, 0, 16 * KB, 10 * MB, true, false}, {P, 2000, 16 * KB, 10 * MB, true, false}, {P, 2001, 16 * KB, {}, false, false}}},
        {"a clock that went back does not lengthen an answer's life",
         {{P, 5000, 16 * KB, 10 * MB, true, false}, {P, 100, 16 * KB, 10 * MB, true, false}}},
        // Each file counts as taking a 64 KB unit more than its bytes fill: 256 KB free
        // hold four 16 KB files, the fifth asks again.
        {"what was let through is taken off, rounded up to whole units",
         {{P, 0, 16 * KB, 256 * KB, true, false}, {P, 1, 16 * KB, {}, false, false}, {P, 2, 16 * KB, {}, false, false},
          {P, 3, 16 * KB, {}, false, false}, {P, 4, 16 * KB, 256 * KB, true, false}}},
        {"a file larger than what is left asks, and a fresh answer short of it refuses",
         {{P, 0, 1 * MB, 2 * MB, true, false}, {P, 1, 3 * MB, 2 * MB, true, true}, {P, 2, 16 * KB, 2 * MB, true, false}}},
        {"a refusal is never from the kept answer: a volume freed meanwhile lets the file through",
         {{P, 0, 1 * MB, 1 * MB + 100 * KB, true, false}, {P, 1, 1 * MB, 8 * MB, true, false}}},
        {"another folder's volume is asked for itself",
         {{P, 0, 16 * KB, 10 * MB, true, false}, {Q, 1, 16 * KB, 10 * KB, true, true}, {P, 2, 16 * KB, 10 * MB, true, false}}},
        {"a volume that can't say is asked each time",
         {{P, 0, 16 * KB, {}, true, false}, {P, 1, 16 * KB, {}, true, false}}},
        {"nothing is ever plainly fitting at the very top of the range",
         {{P, 0, UINT64_MAX, UINT64_MAX, true, false}, {P, 1, 1, UINT64_MAX, true, false}}},
    };
    for (const auto& c : cases) Play(c.turns, c.label);
}

}  // namespace
}  // namespace zendral
