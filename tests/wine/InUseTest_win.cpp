// Updating a product in use: its program left running, its files held for a moment by
// a scanner, an indexer or a backup tool.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "Messages.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

using namespace messages;
using Messages = std::vector<std::wstring>;

// The program is renamed out of the way, the new one moved in: the update lands while
// the old one runs on from its renamed file, which no later update takes for anything
// of its own, and the first check after the program has ended removes it.
TEST(RunningProductTest, UpdateLandsWhileTheProgramRunsAndALaterCheckRemovesTheOldCopy) {
    Site site;
    ProductFolder product;
    const std::string program = RunningProductBytes();
    const std::string release[] = {"", program, program + "release 2", program + "release 3"};
    const auto manifest = [](int number) {
        const std::string n = std::to_string(number) + ".0";
        return n + "\r\nZendral " + n + "\r\nZendral.exe\r\n" + n + "\r\na.dll\r\n" + n + "\r\nend\r\n0\r\n";
    };
    product.Write(L"version.txt", manifest(1));
    product.Write(L"Zendral.exe", release[1]);
    product.Write(L"a.dll", "a 1");

    // Each release is installed while the programs of all before it run.
    RunningProgram running[4];
    std::vector<FileIdentity> oldCopies;
    for (int number : {2, 3}) {
        SCOPED_TRACE(testing::Message() << "release " << number);
        running[number - 1].Start(product / L"Zendral.exe");
        oldCopies.push_back(IdentityAt(product / L"Zendral.exe"));
        site.PutManifest(manifest(number));
        site.PutUpdate(L"Zendral.exe", release[number]);
        site.PutUpdate(L"a.dll", "a " + std::to_string(number));

        CheckRun check;
        check.Run(site.Url(), product / L"version.txt");
        EXPECT_EQ(check.ui.messages, (Messages{LocateVersionFile, UpdatesLoaded}));
        EXPECT_EQ(product.Read(L"version.txt"), manifest(number));
        EXPECT_EQ(product.Read(L"Zendral.exe"), release[number]);
        EXPECT_EQ(product.Read(L"a.dll"), "a " + std::to_string(number));
        for (int before = 1; before < number; ++before) {
            EXPECT_TRUE(running[before].Running()) << "release " << before << "'s program";
            const std::vector<std::wstring> names = NamesOf(product.Path(), oldCopies[before - 1]);
            ASSERT_EQ(names.size(), 1u) << "release " << before << "'s program file is lost or doubled";
            EXPECT_TRUE(names[0].starts_with(L"zupdate.staging\\old\\")) << Narrow(names[0]);
            EXPECT_EQ(product.Read(names[0]), release[before]);
        }
    }

    // Up to date while they run: their files stay, nothing else does.
    CheckRun whileRunning;
    whileRunning.Run(site.Url(), product / L"version.txt");
    EXPECT_EQ(whileRunning.ui.messages, (Messages{LocateVersionFile, UpToDate}));
    std::vector<std::wstring> files = product.Files();
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::wstring& file) { return file.starts_with(L"zupdate.staging\\"); }),
              2);

    for (RunningProgram& program : running) program.Stop();
    CheckRun afterwards;
    afterwards.Run(site.Url(), product / L"version.txt");
    EXPECT_EQ(afterwards.ui.messages, (Messages{LocateVersionFile, UpToDate}));
    EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"Zendral.exe", L"a.dll", L"newversion.txt", L"version.txt"}));
    EXPECT_FALSE(product.Has(L"zupdate.staging"));
}

// A file of the commit held by another program: for a moment (2 s, from the press or
// from the moment the download closes it, as a scanner opens each new file), and the
// update lands; or throughout, and it is undone as before, with the message, within
// 10 s. The window keeps getting its turns while the commit waits.
TEST(HeldForAMomentTest, HoldOfTwoSecondsIsWaitedOutALongerOneUndoesTheUpdate) {
    using From = TimedHold::From;
    const std::wstring keptA = KeptPartNameOf(L"a.dll");
    const struct {
        const char* name;
        std::wstring file;
        From from;
        unsigned holdMs;
        bool lands;
    } cases[] = {
        {"a fresh download, as it is closed, for 2 s", keptA, From::Closed, 2000, true},
        {"the fetched manifest, as it is closed, for 2 s", L"newversion.txt", From::Closed, 2000, true},
        {"an installed file, from the press, for 2 s", L"b.dll", From::Now, 2000, true},
        {"the installed manifest, from the press, for 2 s", L"version.txt", From::Now, 2000, true},
        {"a fresh download, as it is closed, throughout", keptA, From::Closed, 60'000, false},
        {"an installed file, from the press, throughout", L"b.dll", From::Now, 60'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoFileRelease release;
        CheckRun check;
        std::vector<ULONGLONG> turns;
        check.ui.keepAnswering = [&turns] { turns.push_back(GetTickCount64()); };

        const ULONGLONG start = GetTickCount64();
        {
            TimedHold hold(release.product / c.file, c.from, c.holdMs);
            check.Run(release.site.Url(), release.product / L"version.txt");
            EXPECT_TRUE(hold.Taken()) << "the file was never held";
        }
        const ULONGLONG took = GetTickCount64() - start;

        EXPECT_EQ(check.ui.messages, (Messages{LocateVersionFile, c.lands ? UpdatesLoaded : FetchCouldNotConnect}));
        release.ExpectWholeRelease(c.lands);
        EXPECT_LT(took, 10'000u);
        // The commit met the hold, and waited for it with the window answering.
        EXPECT_GT(took, c.lands ? 1500u : 3500u);
        ASSERT_GT(turns.size(), 50u);
        ULONGLONG longest = 0;
        for (std::size_t i = 1; i < turns.size(); ++i) longest = std::max(longest, turns[i] - turns[i - 1]);
        EXPECT_LT(longest, 250u) << "the window went without a turn";
    }
}

}  // namespace
}  // namespace zendral::test
