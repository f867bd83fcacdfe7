/*
 * Checks how the size of the next read follows the reads before it: it doubles after one that
 * ended at once and halves after a long wait, within fixed bounds.
 */
#include "ReadSize.h"

#include <gtest/gtest.h>

#include <vector>

namespace zendral {
namespace {

using std::chrono::milliseconds;

struct Read {
    bool atOnce;
    milliseconds waited;
};

struct ReadSizeRow {
    const char* name;
    std::vector<Read> reads;
    std::uint32_t expected;
};

// A wait of 200 ms keeps the size and 201 ms halves it. In the last row two long waits take 64 KB
// to 16 KB, and one read that ends at once brings it to 32 KB.
const ReadSizeRow kRows[] = {
    {"StartsAt64KB", {}, 64 * 1024},
    {"DoublesWhileReadsEndAtOnce", {{true, {}}, {true, {}}}, 256 * 1024},
    {"StopsGrowingAt1MB", std::vector<Read>(10, Read{true, {}}), 1024 * 1024},
    {"KeptAfterAShortWait", {{true, {}}, {false, milliseconds(200)}}, 128 * 1024},
    {"HalvedAfterALongWait", {{true, {}}, {false, milliseconds(201)}}, 64 * 1024},
    {"NeverBelow16KB", std::vector<Read>(10, Read{false, milliseconds(5000)}), 16 * 1024},
    {"GrowsAgainOnceDataIsThere", {{false, milliseconds(900)}, {false, milliseconds(900)}, {true, {}}}, 32 * 1024},
};

class ReadSizeTable : public ::testing::TestWithParam<ReadSizeRow> {};

TEST_P(ReadSizeTable, FollowsTheReads) {
    ReadSize size;
    for (const Read& read : GetParam().reads) size.After(read.atOnce, read.waited);
    EXPECT_EQ(size.Current(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadSizeTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zendral
