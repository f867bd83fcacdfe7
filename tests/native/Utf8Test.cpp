/*
 * Checks the conversion between wide text and UTF-8, including lone surrogates, which survive the
 * trip, and malformed bytes, for which FromUtf8 gives no value.
 */
#include "Utf8.h"

#include <gtest/gtest.h>

namespace zendral {
namespace {

TEST(Utf8, RoundTripsEveryPlane) {
    const std::wstring text = L"a\u00E9\u0416\u8868\U0001F600z";
    EXPECT_EQ(ToUtf8(text), "a\xC3\xA9\xD0\x96\xE8\xA1\xA8\xF0\x9F\x98\x80z");
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
}

TEST(Utf8, LoneSurrogatesComeBackAsTheyWere) {
    // Windows accepts such names, so a name taken from the file system may hold one.
    for (const std::wstring& name : {std::wstring(L"a\xD800"), std::wstring(L"\xDC00z"), std::wstring(L"\xDFFF\xD800")}) {
        EXPECT_EQ(FromUtf8(ToUtf8(name)), name);
    }
    EXPECT_EQ(ToUtf8(L"\xD800"), "\xED\xA0\x80");
    EXPECT_EQ(FromUtf8("\xED\xA0\x80"), std::wstring(1, L'\xD800'));
}

// Overlong forms are refused along with truncated ones: C0 AE would decode to a dot and E0 80 AF
// to a slash, giving these characters a second spelling.
TEST(Utf8, MalformedInputIsRefused) {
    for (const char* bad : {"\x80", "\xC3", "\xE8\xA1", "\xF0\x9F\x98", "\xC3\x41", "\xFF", "\xF7\xBF\xBF\xBF", "\xC0\xAE",
                            "\xE0\x80\xAF", "\xF0\x80\x80\xAF"})
        EXPECT_FALSE(FromUtf8(bad)) << static_cast<int>(static_cast<unsigned char>(bad[0]));
}

}  // namespace
}  // namespace zendral
