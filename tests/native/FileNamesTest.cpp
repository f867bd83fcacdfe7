#include "FileNames.h"

#include <gtest/gtest.h>

namespace zendral {
namespace {

TEST(ProductFolderOf, TakesEverythingUpToTheLastBackslashOrColon) {
    const struct {
        const wchar_t* chosen;
        const wchar_t* folder;
    } cases[] = {
        {L"C:\\Zendral\\version.txt", L"C:\\Zendral\\"},
        {L"C:\\Zendral\\other.txt", L"C:\\Zendral\\"},
        {L"C:version.txt", L"C:\\"},
        {L"C:/Zendral/version.txt", L"C:\\"},  // a slash does not count
        {L"\\\\server\\share\\version.txt", L"\\\\server\\share\\"},
        {L"version.txt", L""},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(ProductFolderOf(c.chosen), c.folder) << c.chosen;
}

TEST(IsSafeProductFileName, AcceptsNamesInsideTheFolderOnly) {
    const struct {
        const wchar_t* name;
        bool safe;
    } cases[] = {
        {L"zendral.exe", true},
        {L"sub\\data.bin", true},
        {L"sub/data.bin", true},
        {L"..data", true},
        {L"a..b\\c", true},
        {L"", false},
        {L"\\windows\\evil.dll", false},
        {L"/etc/evil", false},
        {L"C:evil.dll", false},
        {L"c:\\evil.dll", false},
        {L"..\\evil.dll", false},
        {L"sub/../../evil.dll", false},
        {L"sub\\..", false},
        {L"...\\evil.dll", false},  // Windows trims the trailing dots: same as ".."
        {L".. \\evil.dll", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeProductFileName(c.name), c.safe) << c.name;
}

TEST(UrlPathOf, EscapesWhatCannotStandInAUrlPath) {
    const struct {
        const wchar_t* name;
        const char* url;
    } cases[] = {
        {L"zendral.exe", "zendral.exe"},
        {L"my file#1%?.txt", "my%20file%231%25%3F.txt"},
        {L"sub\\data.bin", "sub/data.bin"},
        {L"sub/data.bin", "sub/data.bin"},
        {L"caf\u00E9.txt", "caf%C3%A9.txt"},
        {L"\u0444.txt", "%D1%84.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlPathOf(c.name), c.url) << c.url;
}

}  // namespace
}  // namespace zendral
