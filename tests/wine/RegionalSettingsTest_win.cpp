// Runs under the locale the test command sets (LC_ALL), so the real regional settings
// and ANSI code page decide.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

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

std::string CommaRelease(const std::wstring& relative) {
    const std::string root = ZU_COMMA_RELEASE;
    std::wstring path = WinePathOf(std::wstring(root.begin(), root.end())) + L"\\" + relative;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return ReadBytes(path);
}

// Release 2,1 as zendral-publish --decimal-comma laid it out over its release 2,0
// (comma-release/, remade by its make.sh): an update of the changed file where the
// decimal symbol is a comma; elsewhere not a release, and nothing moves.
TEST(RegionalSettings, AReleasePublishedWithADecimalCommaIsReadWithACommaOnly) {
    Site site;
    ProductFolder product;
    const std::string installed = CommaRelease(L"installed/version.txt");
    const std::string manifest = CommaRelease(L"www/files/version.txt");
    const std::string newProgram = CommaRelease(L"www/files/updates/zendral.exe");
    product.Write(L"version.txt", installed);
    product.Write(L"zendral.exe", "MZ release 2,0\r\n");
    product.Write(L"readme.txt", "unchanged since 2,0\r\n");
    site.PutManifest(manifest);
    site.PutUpdate(L"zendral.exe", newProgram);
    site.PutUpdate(L"readme.txt", "fetched although unchanged since the installed release");

    CheckRun run;
    run.Run(site.Url(), product / L"version.txt");

    if (DecimalSymbol() == L',') {
        EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{messages::LocateVersionFile, messages::UpdatesLoaded}));
        EXPECT_EQ(product.Read(L"zendral.exe"), newProgram);
        EXPECT_EQ(product.Read(L"version.txt"), manifest);
    } else {
        EXPECT_EQ(run.ui.messages,
                  (std::vector<std::wstring>{messages::LocateVersionFile, messages::CheckCouldNotConnect}));
        EXPECT_EQ(product.Read(L"zendral.exe"), "MZ release 2,0\r\n");
        EXPECT_EQ(product.Read(L"version.txt"), installed);
    }
    EXPECT_EQ(product.Read(L"readme.txt"), "unchanged since 2,0\r\n");
}

}  // namespace
}  // namespace zendral::test
