#include "ReadSizer.h"

#include <gtest/gtest.h>

namespace zendral {
namespace {

constexpr std::uint32_t kSmall = 8 * 1024, kLarge = 256 * 1024;
constexpr std::uint64_t kTarget = 50'000;

// A server sending `bytesPerSecond`: each read of n bytes takes n / rate.
std::uint32_t SettledSize(std::uint64_t bytesPerSecond, int reads = 50) {
    ReadSizer sizer(kSmall, kLarge, kTarget);
    std::uint64_t position = 0;
    for (int i = 0; i < reads; ++i) {
        const std::uint32_t asked = sizer.Next(0, position);
        sizer.Took(asked, asked, asked * 1'000'000ull / bytesPerSecond);
        position += asked;
    }
    return sizer.Next(0, position);
}

TEST(ReadSizer, FollowsThePaceOfTheServer) {
    EXPECT_EQ(SettledSize(400'000'000), kLarge);  // a fast server: large reads
    EXPECT_EQ(SettledSize(160'000), kSmall);      // a trickle: each read a twentieth of a second
    EXPECT_EQ(SettledSize(1'000'000), 32u * 1024);  // 33 ms a read
    // Whatever the pace, no read waits much longer than the target once settled.
    for (std::uint64_t rate : {20'000ull, 160'000ull, 700'000ull, 5'000'000ull, 90'000'000ull}) {
        const std::uint32_t size = SettledSize(rate);
        EXPECT_TRUE(size == kSmall || size * 1'000'000ull / rate <= 2 * kTarget) << rate;
    }
}

TEST(ReadSizer, SlowsDownAtOnceWhenTheServerDoes) {
    ReadSizer sizer(kSmall, kLarge, kTarget);
    for (int i = 0; i < 10; ++i) sizer.Took(sizer.Next(0, 0), sizer.Next(0, 0), 100);
    ASSERT_EQ(sizer.Next(0, 0), kLarge);
    int reads = 0;
    while (sizer.Next(0, 0) > kSmall && reads < 20) {
        const std::uint32_t asked = sizer.Next(0, 0);
        sizer.Took(asked, asked, asked * 1'000'000ull / 160'000);
        ++reads;
    }
    EXPECT_LE(reads, 5);
}

TEST(ReadSizer, TakesWhatIsKnownToBeThereAndIgnoresTheShortLastRead) {
    ReadSizer sizer(kSmall, kLarge, kTarget);
    EXPECT_EQ(sizer.Next(20'000, 0), 20'000u);
    EXPECT_EQ(sizer.Next(1'000'000, 0), kLarge);
    sizer.Took(kSmall, 10, 10'000'000);  // the end came early: says nothing of the pace
    EXPECT_EQ(sizer.Next(0, 0), kSmall);
    sizer.Took(kSmall, kSmall, 1);
    EXPECT_EQ(sizer.Next(0, 0), 2 * kSmall);
}

// A server that pauses at a whole MiB: every byte before the pause is delivered, since
// no read that has to wait reaches past a multiple of its size.
TEST(ReadSizer, ReadsThatWaitNeverCrossABoundaryOfTheirSize) {
    ReadSizer sizer(kSmall, kLarge, kTarget);
    std::uint64_t position = 0;
    for (int i = 0; i < 200; ++i) {
        const std::uint32_t available = i % 3 == 0 ? 5000 : 0;  // some bytes already there, unaligned
        const std::uint32_t asked = sizer.Next(available, position);
        if (asked > available) {
            const std::uint64_t end = position + asked;
            EXPECT_EQ(end % kSmall, 0u) << "read " << i;
            EXPECT_EQ(position >> 20, (end - 1) >> 20) << "read " << i;
        }
        sizer.Took(asked, asked, i < 100 ? 10 : asked * 1'000'000ull / 300'000);
        position += asked;
    }
}

}  // namespace
}  // namespace zendral
