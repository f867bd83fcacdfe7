#include "Errors.h"

#include <gtest/gtest.h>

namespace zendral {
namespace {

TEST(InOutErrorMessage, FollowsTheCode) {
    const struct {
        unsigned long code;
        const char* text;
    } cases[] = {{2, "File not found"},   {3, "Invalid filename"},    {4, "Too many open files"},
                 {5, "File access denied"}, {100, "Read beyond end of file"}, {101, "Disk full"},
                 {106, "Invalid numeric input"}, {32, "I/O error 32"}, {183, "I/O error 183"}};
    for (const auto& c : cases) EXPECT_STREQ(EInOutError(c.code).what(), c.text);
}

}  // namespace
}  // namespace zendral
