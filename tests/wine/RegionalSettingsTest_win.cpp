// Runs under the locale the test command sets (LC_ALL), so the real regional settings
// and ANSI code page decide.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "DecimalSymbol.h"
#include "Messages.h"
#include "ReleaseNumber.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

TEST(RegionalSettings, DecimalSymbolDecidesWhatIsARelease) {
    const char* expected = std::getenv("ZU_EXPECT_DECIMAL");
    if (!expected) GTEST_SKIP() << "run by the locale-specific test entries";
    ASSERT_EQ(DecimalSymbol(), static_cast<wchar_t>(expected[0]));
    RefreshDecimalSymbol();
    EXPECT_EQ(DecimalSymbol(), static_cast<wchar_t>(expected[0]));
    if (expected[0] == ',') {
        EXPECT_TRUE(IsNewer(L"2,5", L"2,10", DecimalSymbol()));
        EXPECT_THROW(ReadReleaseNumber(L"2.5", DecimalSymbol()), std::exception);
    } else {
        EXPECT_TRUE(IsNewer(L"2.5", L"2.10", DecimalSymbol()));
        EXPECT_THROW(ReadReleaseNumber(L"2,5", DecimalSymbol()), std::exception);
    }
    EXPECT_TRUE(IsNewer(L"3", L"2", DecimalSymbol()));  // whole numbers read the same everywhere
}

// A folder named in characters that no ANSI code page of these locales holds.
TEST(RegionalSettings, ProductFolderOutsideTheAnsiCodePageIsUpdated) {
    Site site;
    ProductFolder product(L"-\u0E44\u0E17\u0E22-\u4E2D");
    product.Write(L"version.txt", "1\r\nx\r\n");
    product.Write(L"zendral.exe", "old");
    site.PutManifest("2\r\nx\r\nzendral.exe\r\n2\r\nend\r\n0\r\n");
    site.PutUpdate(L"zendral.exe", "new");

    CheckRun run;
    run.Run(site.Url(), product / L"version.txt");

    EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{messages::LocateVersionFile, messages::UpdatesLoaded}));
    EXPECT_EQ(product.Read(L"zendral.exe"), "new");
    EXPECT_EQ(product.Read(L"version.txt"), "2\r\nx\r\nzendral.exe\r\n2\r\nend\r\n0\r\n");
}

}  // namespace
}  // namespace zendral::test
