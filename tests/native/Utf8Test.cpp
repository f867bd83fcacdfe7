#include "Utf8.h"

#include <gtest/gtest.h>

namespace zendral {
namespace {

TEST(Utf8, RoundTripsEveryPlane) {
    const std::wstring text = L"a\u00E9\u0416\u8868\U0001F600z";
    EXPECT_EQ(ToUtf8(text), "a\xC3\xA9\xD0\x96\xE8\xA1\xA8\xF0\x9F\x98\x80z");
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
}

TEST(Utf8, MalformedInputIsRefused) {
    for (const char* bad : {"\x80", "\xC3", "\xE8\xA1", "\xF0\x9F\x98", "\xC3\x41", "\xFF", "\xF7\xBF\xBF\xBF", "\xC0\xAE",
                            "\xE0\x80\xAF", "\xF0\x80\x80\xAF"})
        EXPECT_FALSE(FromUtf8(bad)) << static_cast<int>(static_cast<unsigned char>(bad[0]));
}

}  // namespace
}  // namespace zendral
