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

}  // namespace
}  // namespace zendral
