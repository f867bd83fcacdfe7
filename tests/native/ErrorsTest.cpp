#include "Errors.h"

#include <gtest/gtest.h>

namespace zendral {
namespace {

// What the user reads after "hmm, I had a problem getting the updates contact
// Zendral " for the codes that can't be made to happen through a check in a test
// (those that can are in tests/wine/ErrorMessageTest_win.cpp): the disk-full codes
// Windows really returns, and codes the table does not name.
TEST(InOutErrorMessage, NamesWhatWindowsReports) {
    const struct {
        unsigned long code;
        const char* text;
    } cases[] = {
        {4, "Too many open files"},  // ERROR_TOO_MANY_OPEN_FILES
        {39, "Disk full"},           // ERROR_HANDLE_DISK_FULL
        {112, "Disk full"},          // ERROR_DISK_FULL
        {183, "I/O error 183"},      // ERROR_ALREADY_EXISTS
        {0, "I/O error 0"},
        {4294967295ul, "I/O error 4294967295"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(EInOutError(c.code).what(), c.text) << c.code;
        EXPECT_EQ(EInOutError(c.code).Code(), c.code);
    }
}

TEST(ENotEnoughSpace, RoundsSoThatTheShortfallShows) {
    constexpr std::uint64_t MB = 1024 * 1024;
    const struct {
        std::uint64_t needed, available;
        const char* text;
    } cases[] = {
        {8 * MB, 5 * MB, "not enough free space: 8 MB needed, 5 MB free"},
        {5 * MB + 1, 5 * MB, "not enough free space: 6 MB needed, 5 MB free"},  // a byte short
        {MB / 2, 1000, "not enough free space: 1 MB needed, 0 MB free"},
        {6 * MB - 1, 6 * MB - 2, "not enough free space: 6 MB needed, 5 MB free"},
        {(std::uint64_t{1} << 40) + 1, std::uint64_t{3} << 30, "not enough free space: 1048577 MB needed, 3072 MB free"},
    };
    for (const auto& c : cases) EXPECT_STREQ(ENotEnoughSpace(c.needed, c.available).what(), c.text) << c.needed;
}

TEST(IsDiskFull, TakesBothCodesWindowsReports) {
    EXPECT_TRUE(IsDiskFull(39));    // ERROR_HANDLE_DISK_FULL
    EXPECT_TRUE(IsDiskFull(112));   // ERROR_DISK_FULL
    EXPECT_FALSE(IsDiskFull(101));  // the file layer's own "Disk full": not a system code
    EXPECT_FALSE(IsDiskFull(5));
}

}  // namespace
}  // namespace zendral
