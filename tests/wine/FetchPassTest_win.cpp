// The pass that fetches the changed files: all of them into place with the manifest,
// or none, whatever fails on the way. The faults of the table (FaultTableTest) are not
// repeated here.
#include <windows.h>

#include <gtest/gtest.h>

#include "Messages.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

using namespace messages;
using Messages = std::vector<std::wstring>;
using Files = std::vector<std::wstring>;

// No files are listed here, so an entry in the server's manifest has no installed version to
// match.
const std::string kInstalled = "1.0\r\nZendral 1.0\r\n";
const std::string kThreeNewer =
    "2.0\r\nZendral 2.0\r\n"
    "a.dll\r\n2.0\r\n"
    "b.dll\r\n2.0\r\n"
    "c.dll\r\n2.0\r\n"
    "end\r\n0\r\n";

// Each test starts with release 1.0 on disk and 2.0 on the server. File contents carry the file's
// own name, so a mixed-up file shows as clearly as a stale one.
class FetchPassTest : public ::testing::Test {
protected:
    Site site;
    ProductFolder product;

    void SetUp() override {
        product.Write(L"version.txt", kInstalled);
        for (const wchar_t* name : {L"a.dll", L"b.dll", L"c.dll"}) {
            product.Write(name, "old " + Narrow(name));
            site.PutUpdate(name, "new " + Narrow(name));
        }
        site.PutManifest(kThreeNewer);
    }


    Messages RunCheck() {
        CheckRun run;
        run.Run(site.Url(), product / L"version.txt");
        return run.ui.messages;
    }

    // Compares the whole listing as well as the bytes, so a stray file such as a half-installed
    // new one fails here too.
    void ExpectUntouched(bool withFetchedManifest) {
        EXPECT_EQ(product.Read(L"version.txt"), kInstalled);
        for (const wchar_t* name : {L"a.dll", L"b.dll", L"c.dll"}) EXPECT_EQ(product.Read(name), "old " + Narrow(name));
        Files expected{L"a.dll", L"b.dll", L"c.dll", L"version.txt"};
        // The comparison is order-sensitive: index 3 puts newversion.txt between c.dll and
        // version.txt.
        if (withFetchedManifest) expected.insert(expected.begin() + 3, L"newversion.txt");
        EXPECT_EQ(product.FilesButKeptParts(), expected);  // no backup or journal left either
    }

};

TEST_F(FetchPassTest, NewFileIsRemovedAgainWhenThePassFails) {
    site.PutManifest("2.0\r\nx\r\nfresh.dll\r\n2.0\r\nb.dll\r\n2.0\r\nend\r\n0\r\n");
    site.PutUpdate(L"fresh.dll", "fresh");
    HeldFile held(product / L"b.dll");
    EXPECT_EQ(RunCheck(), (Messages{LocateVersionFile, FetchCouldNotConnect}));
    EXPECT_FALSE(product.Has(L"fresh.dll"));
    ExpectUntouched(true);
}

TEST_F(FetchPassTest, NamesThatNeedEscapingFetchTheNamedFile) {
    // In a URL a bare # would start a fragment and a bare % an escape, so these names reach the
    // server intact only when encoded.
    const std::wstring names[] = {L"my file #1.dat", L"50%.dat", L"a+b&c;d.dat"};
    std::string manifest = "2.0\r\nx\r\n";
    for (const auto& name : names) {
        manifest += Narrow(name) + "\r\n2.0\r\n";
        site.PutUpdate(name, "content of " + Narrow(name));
    }
    // The closing lines also keep the last name from being the manifest's final entry, which would
    // be passed over.
    site.PutManifest(manifest + "end\r\n0\r\n");
    EXPECT_EQ(RunCheck(), (Messages{LocateVersionFile, UpdatesLoaded}));
    for (const auto& name : names) EXPECT_EQ(product.Read(name), "content of " + Narrow(name));
}

// An entry counts only if another line, even an empty one, follows its version. With six lines
// b.dll ends the manifest and is skipped; a seventh, empty line gets it fetched. With three empty
// lines, the first two form an entry with an empty name, which fails the pass.
TEST_F(FetchPassTest, OnlyEntriesFollowedByMoreLinesAreHandled) {
    const struct {
        const char* name;
        std::string tail;  // after "a.dll 2.0 b.dll 2.0" (lines 3 to 6)
        bool aFetched, bFetched;
        const wchar_t* message;
    } cases[] = {
        {"FourLines", "", false, false, UpdatesLoaded},
        {"SixLines", "b.dll\r\n2.0\r\n", true, false, UpdatesLoaded},
        {"SixLinesAndAnEmptyOne", "b.dll\r\n2.0\r\n\r\n", true, true, UpdatesLoaded},
        {"SixLinesAndAnotherName", "b.dll\r\n2.0\r\nextra\r\n", true, true, UpdatesLoaded},
        {"SixLinesAndThreeEmpty", "b.dll\r\n2.0\r\n\r\n\r\n\r\n", true, true, FetchCouldNotConnect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back the 1.0 manifest and old files, which the previous row may have replaced.
        SetUp();
        site.PutManifest("2.0\r\nx\r\na.dll\r\n2.0\r\n" + c.tail);
        EXPECT_EQ(RunCheck(), (Messages{LocateVersionFile, c.message}));
        // A failed pass leaves both files old, even where the row marks them as fetched.
        const bool committed = c.message == UpdatesLoaded;
        EXPECT_EQ(product.Read(L"a.dll"), committed && c.aFetched ? "new a.dll" : "old a.dll");
        EXPECT_EQ(product.Read(L"b.dll"), committed && c.bFetched ? "new b.dll" : "old b.dll");
        // The manifest is replaced even when no file was fetched, as in FourLines.
        EXPECT_EQ(product.Read(L"version.txt") != kInstalled, committed);
    }
}

}  // namespace
}  // namespace zendral::test
