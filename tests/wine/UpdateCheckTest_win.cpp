// The whole check against the loopback test server, on real files.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <tuple>
#include <utility>

#include "FileNames.h"
#include "Messages.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

using namespace messages;
using Messages = std::vector<std::wstring>;

const std::string kInstalled = "1.0\r\nZendral 1.0\r\nzendral.exe\r\n1.0\r\nend\r\n0\r\n";

class UpdateCheckTest : public ::testing::Test {
protected:
    Site site;
    ProductFolder product;
    CheckRun check;

    void Run() { check.Run(site.Url(), product / L"version.txt"); }
    const Messages& Shown() const { return check.ui.messages; }
};

TEST_F(UpdateCheckTest, FetchesEveryNewerFileButTheLastEntryAndReplacesTheManifest) {
    product.Write(L"version.txt", kInstalled);
    product.Write(L"zendral.exe", "old exe");
    product.Write(L"same.dll", "same old");
    product.Write(L"older.dll", "older old");
    CreateDirectoryW((product / L"data").c_str(), nullptr);
    const std::string manifest =
        "2.0\r\nZendral 2.0\r\n"
        "zendral.exe\r\n2.0\r\n"
        "same.dll\r\n1.0\r\n"        // equal to the installed release: kept
        "older.dll\r\n0.5\r\n"       // older: kept
        "data\\table.bin\r\n1.5\r\n"  // into an existing subfolder
        "beyond.dat\r\n3.0\r\n"      // above the server's own release: fetched all the same
        "last.dat\r\n9\r\n";         // the last entry is never handled
    site.PutManifest(manifest);
    const std::string binary("\0\x1A\r\n\xFF table", 11);
    site.PutUpdate(L"zendral.exe", "new exe");
    site.PutUpdate(L"same.dll", "same new");
    site.PutUpdate(L"older.dll", "older new");
    site.PutUpdate(L"data/table.bin", binary);
    site.PutUpdate(L"beyond.dat", "beyond");
    site.PutUpdate(L"last.dat", "last");

    Run();

    EXPECT_EQ(Shown(), (Messages{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(product.Read(L"version.txt"), manifest);
    EXPECT_FALSE(product.Has(L"newversion.txt"));
    EXPECT_EQ(product.Read(L"zendral.exe"), "new exe");
    EXPECT_EQ(product.Read(L"same.dll"), "same old");
    EXPECT_EQ(product.Read(L"older.dll"), "older old");
    EXPECT_EQ(product.Read(L"data\\table.bin"), binary);
    EXPECT_EQ(product.Read(L"beyond.dat"), "beyond");
    EXPECT_FALSE(product.Has(L"last.dat"));
    EXPECT_EQ(site.RequestsFor("/last.dat"), 0);
    EXPECT_EQ(check.ui.currentVersion, L"Current Version:2.0");
    EXPECT_EQ(check.ui.currentFile, L"");
    EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"beyond.dat", L"data\\table.bin", L"older.dll", L"same.dll",
                                                          L"version.txt", L"zendral.exe"}));
}

// The window must keep answering through the commit: the check hands it a turn at
// every file of every step, before the journal, while moving, and while clearing away.
TEST_F(UpdateCheckTest, CommitGivesTheWindowATurnAtEachFileOfEachStep) {
    product.Write(L"version.txt", kInstalled);
    product.Write(L"zendral.exe", "old exe");
    const std::string manifest =
        "2.0\r\nZendral 2.0\r\nzendral.exe\r\n2.0\r\na.dll\r\n2.0\r\nb.dll\r\n2.0\r\nend\r\n0\r\n";
    site.PutManifest(manifest);
    site.PutUpdate(L"zendral.exe", "new exe");
    site.PutUpdate(L"a.dll", "new a");
    site.PutUpdate(L"b.dll", "new b");
    enum Phase { BeforeJournal, Moving, ClearingAway, RemovingStaging };
    int turns[4] = {};
    check.ui.keepAnswering = [&] {
        const bool journal = product.Has(own_files::kJournal);
        const bool done = product.Has(own_files::kDoneMark);
        const bool committed = product.Read(L"version.txt") == manifest;
        // Every download is over before the first turn.
        EXPECT_EQ(site.RequestsFor("/b.dll"), 1);
        ++turns[!journal ? (committed ? RemovingStaging : BeforeJournal) : done ? ClearingAway : Moving];
    };

    Run();

    EXPECT_EQ(Shown(), (Messages{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(product.Read(L"version.txt"), manifest);
    // At least one for each of the three files and the manifest, at each step.
    EXPECT_GE(turns[BeforeJournal], 4);
    EXPECT_GE(turns[Moving], 4);
    EXPECT_GE(turns[ClearingAway], 4);
    // And at each folder of the staging folder as it goes, and each folder written to.
    std::set<std::wstring> stagingFolders;
    for (const wchar_t* name : {L"zendral.exe", L"a.dll", L"b.dll"}) {
        const std::wstring part = KeptPartNameOf(name);
        stagingFolders.insert(part.substr(0, part.find_last_of(L'\\')));
    }
    EXPECT_GE(turns[RemovingStaging], static_cast<int>(stagingFolders.size()) + 1);
}

// A move that fails after the journal is on disk: the check undoes the moves already
// made, in the same check, removes the journal, and says so; the release is the old one,
// and the next check, once the file is free, completes. The target is held from the
// window's turn after the first move, and for longer than a hold the commit waits out,
// by an opener that lets others read it but not rename, replace or delete it.
TEST(CommitFailingPartWay, IsUndoneInTheSameCheck) {
    TwoFileRelease release;
    ProductFolder& product = release.product;
    CheckRun run;
    bool heldDuringMoves = false;
    run.ui.keepAnswering = [&] {
        if (heldDuringMoves || !product.Has(own_files::kJournal) || product.Read(L"a.dll") != release.newA) return;
        // The journal names b.dll, whose old version is still in place.
        EXPECT_EQ(product.Read(L"b.dll"), "old b");
        release.held.Hold(product / L"b.dll", FILE_SHARE_READ);
        heldDuringMoves = true;
    };
    run.Run(release.site.Url(), product / L"version.txt");
    ASSERT_TRUE(heldDuringMoves) << "no turn came between two moves";

    EXPECT_EQ(run.ui.messages, (Messages{LocateVersionFile, FetchCouldNotConnect}));
    EXPECT_FALSE(product.Has(own_files::kJournal));
    EXPECT_FALSE(product.Has(own_files::kDoneMark));
    release.held.Release();
    release.ExpectWholeRelease(false);
    // Both downloads wait as kept parts.
    EXPECT_TRUE(product.Read(KeptPartNameOf(L"a.dll")) == release.newA);
    EXPECT_TRUE(product.Read(KeptPartNameOf(L"b.dll")) == release.newB);

    CheckRun next;
    next.Run(release.site.Url(), product / L"version.txt");
    EXPECT_EQ(next.ui.messages, (Messages{LocateVersionFile, UpdatesLoaded}));
    release.ExpectWholeRelease(true);
}

// The window's bar follows every download of the check, the manifest's and each
// file's, from its start to its whole size.
TEST_F(UpdateCheckTest, WindowIsToldTheProgressOfEachDownload) {
    product.Write(L"version.txt", kInstalled);
    const std::string manifest = "2.0\r\nZendral 2.0\r\nzendral.exe\r\n2.0\r\nbig.dat\r\n2.0\r\nend\r\n0\r\n";
    const std::string big(3 << 20, 'b');
    site.PutManifest(manifest);
    site.PutUpdate(L"zendral.exe", "new exe");
    site.PutUpdate(L"big.dat", big);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    check.ui.downloadProgress = [&](std::uint64_t received, std::uint64_t total) {
        reports.emplace_back(received, total);
        return true;
    };

    Run();

    EXPECT_EQ(Shown(), (Messages{LocateVersionFile, UpdatesLoaded}));
    // Per download, in order: its whole size, and what had arrived at the first and last report.
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> downloads;
    for (const auto& [received, total] : reports) {
        // A request that waits for its answer longer than a turn reports nothing yet.
        if (received == 0 && total == 0) continue;
        if (downloads.empty() || std::get<0>(downloads.back()) != total || received < std::get<2>(downloads.back()))
            downloads.emplace_back(total, received, received);
        std::get<2>(downloads.back()) = received;
    }
    using Download = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
    EXPECT_EQ(downloads, (std::vector<Download>{{manifest.size(), 0, manifest.size()},
                                                {7, 0, 7},
                                                {big.size(), 0, big.size()}}));
    EXPECT_GT(reports.size(), 6u) << "the big file reported only at its start and end";
}

TEST_F(UpdateCheckTest, EqualOrLowerServerReleaseIsUpToDate) {
    for (const char* server : {"1.0", "1.00", "0.9"}) {
        SCOPED_TRACE(server);
        product.Write(L"version.txt", kInstalled);
        const std::string manifest = std::string(server) + "\r\nx\r\nzendral.exe\r\n5\r\nend\r\n0\r\n";
        site.PutManifest(manifest);
        CheckRun run;
        run.Run(site.Url(), product / L"version.txt");
        EXPECT_EQ(run.ui.messages, (Messages{LocateVersionFile, UpToDate}));
        EXPECT_EQ(product.Read(L"version.txt"), kInstalled);
        EXPECT_EQ(product.Read(L"newversion.txt"), manifest);
        EXPECT_EQ(run.ui.currentVersion, L"Current Version:" + std::wstring(server, server + strlen(server)));
        EXPECT_EQ(run.ui.currentFile, L"");
        EXPECT_EQ(site.RequestsFor("/zendral.exe"), 0);
    }
}

TEST_F(UpdateCheckTest, CancelledDialogTouchesNothing) {
    product.Write(L"version.txt", kInstalled);
    check.ui.chosenFile.reset();
    UpdateCheck(check.state, check.ui, check.download, site.Url()).CheckMeClick();
    EXPECT_EQ(Shown(), (Messages{LocateVersionFile, CannotFindZendral}));
    EXPECT_EQ(product.Files(), std::vector<std::wstring>{L"version.txt"});
    EXPECT_EQ(site.RequestsFor("/version.txt"), 0);
}

TEST_F(UpdateCheckTest, MissingInstalledManifestIsReportedWithItsError) {
    check.Run(site.Url(), product / L"other.txt");  // only the folder of the chosen file counts
    EXPECT_EQ(Shown(), (Messages{LocateVersionFile, std::wstring(ProblemGettingUpdates) + L"File not found"}));
    EXPECT_TRUE(product.Files().empty());
}

TEST_F(UpdateCheckTest, TooLongAPathEscapesToTheApplication) {
    const std::wstring deep = product.Path() + std::wstring(250, L'x') + L"\\version.txt";
    check.ui.chosenFile = deep;
    UpdateCheck run(check.state, check.ui, check.download, site.Url());
    try {
        run.CheckMeClick();
        FAIL() << "no error";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Invalid filename");
    }
}

// Failures of the check before its pass that the fault table (FaultTableTest) does not
// cover: the server's faults are there.
struct InnerFailure {
    const char* name;
    std::string installed;
    std::string manifest;   // empty: no manifest on the server
    const char* fault;      // for files/version.txt, or nullptr
    bool fetchedManifestStays;
};

class InnerFailureTest : public UpdateCheckTest, public ::testing::WithParamInterface<InnerFailure> {};

TEST_P(InnerFailureTest, EndsInTheConnectionMessageWithTheInstalledManifestUntouched) {
    const InnerFailure& c = GetParam();
    product.Write(L"version.txt", c.installed);
    if (!c.manifest.empty()) site.PutManifest(c.manifest);
    if (c.fault) site.Fault(L"files/version.txt", c.fault);

    Run();

    EXPECT_EQ(Shown(), (Messages{LocateVersionFile, CheckCouldNotConnect}));
    EXPECT_EQ(product.Read(L"version.txt"), c.installed);
    EXPECT_EQ(product.Has(L"newversion.txt"), c.fetchedManifestStays);
    if (c.fetchedManifestStays) {
        EXPECT_EQ(product.Read(L"newversion.txt"), c.manifest);
    }
    EXPECT_EQ(check.ui.currentFile, L"Downloading " + (product / L"newversion.txt"));
    EXPECT_EQ(check.ui.currentVersion, L"Current Version:");
}

const std::string kNewer = "2.0\r\nx\r\nzendral.exe\r\n2.0\r\nend\r\n0\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, InnerFailureTest,
    ::testing::Values(InnerFailure{"ManifestMissing", kInstalled, "", nullptr, false},
                      InnerFailure{"InstalledReleaseNotANumber", "v1\r\n", kNewer, nullptr, true},
                      InnerFailure{"ServerReleaseNotANumber", kInstalled, "\xEF\xBB\xBF" "2.0\r\n", nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zendral::test

namespace zendral::test {
namespace {

// The window runs one check after another in one process: a check that gave up on a
// stalled server, or on a server not listening, must not spoil the next one, whether
// the next runs with the same download (as the window does) or a new one.
TEST(CheckAfterCheck, CompletesAfterOneThatGaveUp) {
    for (const bool sameDownload : {true, false}) {
        for (const char* fault : {"stall 4 0", "stall 4 1000", "drop 1000", "offline"}) {
            SCOPED_TRACE(std::string(fault) + (sameDownload ? ", same download" : ", new download"));
            TwoFileRelease release;
            CheckRun first;
            // More than once: WinINet opens only a few connections to one server at a time.
            for (int time = 0; time < 2; ++time) {
                if (std::string(fault) == "offline") {
                    first.Run(L"http://127.0.0.1:9/", release.product / L"version.txt");
                    EXPECT_EQ(first.ui.messages.back(), CheckCouldNotConnect);
                } else {
                    release.site.Fault(L"files/updates/a.dll", fault);
                    first.Run(release.site.Url(), release.product / L"version.txt");
                    EXPECT_EQ(first.ui.messages.back(), FetchCouldNotConnect);
                    release.site.ClearFault(L"files/updates/a.dll");
                }
            }
            CheckRun fresh;
            CheckRun& second = sameDownload ? first : fresh;
            second.ui.messages.clear();
            second.Run(release.site.Url(), release.product / L"version.txt");
            EXPECT_EQ(second.ui.messages, (Messages{LocateVersionFile, UpdatesLoaded}));
            release.ExpectWholeRelease(true);
        }
    }
}

}  // namespace
}  // namespace zendral::test

namespace zendral::test {
namespace {

// A server may answer whole and then hold the connection, reading nothing, until it
// aborts it: WinINet keeps that connection for the process's next request. Under Wine
// the next check sends a request into it and ends in a connection message; whatever it
// ends in, the release is wholly one, and the check after the server let go completes.
TEST(CheckAfterCheck, NothingLostToAConnectionTheServerHeldAfterAWholeAnswer) {
    const std::string second = "2.0\r\nZendral 2.0\r\na.dll\r\n2.0\r\nend\r\n0\r\n";
    const std::string third = "3.0\r\nZendral 3.0\r\na.dll\r\n3.0\r\nend\r\n0\r\n";
    Site site;
    ProductFolder product;
    product.Write(L"version.txt", "1.0\r\nZendral 1.0\r\n");
    product.Write(L"a.dll", "old a");
    site.PutManifest(second);
    site.PutUpdate(L"a.dll", "");
    site.Fault(L"files/updates/a.dll", "stall 4 0");
    CheckRun held;
    held.Run(site.Url(), product / L"version.txt");
    const ULONGLONG heldUntil = GetTickCount64() + 4500;
    ASSERT_EQ(held.ui.messages, (Messages{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(product.Read(L"a.dll"), "");

    site.ClearFault(L"files/updates/a.dll");
    site.PutManifest(third);
    site.PutUpdate(L"a.dll", "three");
    CheckRun into;
    into.Run(site.Url(), product / L"version.txt");
    ASSERT_EQ(into.ui.messages.size(), 2u);
    const bool updated = into.ui.messages[1] == UpdatesLoaded;
    // The manifest's request or, had a healthy connection been kept too, the file's.
    if (!updated) {
        EXPECT_TRUE(into.ui.messages[1] == CheckCouldNotConnect || into.ui.messages[1] == FetchCouldNotConnect);
    }
    EXPECT_EQ(product.Read(L"version.txt"), updated ? third : second);
    EXPECT_EQ(product.Read(L"a.dll"), updated ? "three" : "");

    const ULONGLONG now = GetTickCount64();
    if (now < heldUntil) Sleep(static_cast<DWORD>(heldUntil - now));
    CheckRun after;
    after.Run(site.Url(), product / L"version.txt");
    EXPECT_EQ(after.ui.messages, (Messages{LocateVersionFile, updated ? UpToDate : UpdatesLoaded}));
    EXPECT_EQ(product.Read(L"version.txt"), third);
    EXPECT_EQ(product.Read(L"a.dll"), "three");
}

}  // namespace
}  // namespace zendral::test
