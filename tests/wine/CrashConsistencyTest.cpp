// Killing the update at any step: the next check first brings the product folder back
// to one whole release, and a check after that completes the update.
#include <windows.h>

#include <gtest/gtest.h>

#include "CheckRunner.h"
#include "Journal.h"
#include "Messages.h"
#include "TestEnvironment.h"

namespace zendral::test {
namespace {

using namespace messages;

const std::string kInstalled = "1.0\r\nZendral 1.0\r\n";
const std::string kServer =
    "2.0\r\nZendral 2.0\r\n"
    "a.dll\r\n2.0\r\n"
    "data\\b.bin\r\n2.0\r\n"
    "fresh.dll\r\n2.0\r\n"  // not installed before
    "end\r\n0\r\n";

class CrashConsistencyTest : public ::testing::Test {
protected:
    Site site;
    ProductFolder product;
    const std::string newA = std::string(700'000, 'A') + "end of a";
    const std::string newB = std::string(300'000, 'B') + "end of b";
    const std::string newFresh = "fresh";

    void SetUp() override {
        site.PutManifest(kServer);
        site.PutUpdate(L"a.dll", newA);
        site.PutUpdate(L"data/b.bin", newB);
        site.PutUpdate(L"fresh.dll", newFresh);
    }

    void InstallOldRelease() {
        RemoveTree(product.Path().substr(0, product.Path().size() - 1));
        MakeFolders(product / L"data");
        product.Write(L"version.txt", kInstalled);
        product.Write(L"a.dll", "old a");
        product.Write(L"data\\b.bin", "old b");
    }

    // True for the new release, false for the old; fails the test for a mixture.
    bool ExpectWholeRelease() {
        const bool updated = product.Read(L"version.txt") == kServer;
        if (!updated) {
            EXPECT_EQ(product.Read(L"version.txt"), kInstalled);
        }
        EXPECT_EQ(product.Read(L"a.dll"), updated ? newA : "old a");
        EXPECT_EQ(product.Read(L"data\\b.bin"), updated ? newB : "old b");
        EXPECT_EQ(product.Has(L"fresh.dll"), updated);
        if (updated) {
            EXPECT_EQ(product.Read(L"fresh.dll"), newFresh);
        }
        for (const std::wstring& file : product.FilesButKeptParts())
            EXPECT_TRUE(file == L"version.txt" || file == L"newversion.txt" || file == L"a.dll" ||
                        file == L"data\\b.bin" || file == L"fresh.dll")
                << "left behind: " << std::string(file.begin(), file.end());
        return updated;
    }
};

TEST_F(CrashConsistencyTest, KilledAtAnyStepTheNextCheckRestoresOneWholeRelease) {
    InstallOldRelease();
    const ChildOutcome dryRun = RunCheckInChild(product.Path(), site.Url(), std::nullopt);
    ASSERT_FALSE(dryRun.killed);
    ASSERT_TRUE(ExpectWholeRelease());

    // Every step: each download's start, progress and end, each move of the commit.
    std::vector<int> killPoints;
    for (std::size_t i = 1; i <= dryRun.steps.size(); ++i) killPoints.push_back(static_cast<int>(i));
    ASSERT_GT(killPoints.size(), 24u);

    int endedOld = 0, endedNew = 0;
    for (int step : killPoints) {
        InstallOldRelease();
        const ChildOutcome killed = RunCheckInChild(product.Path(), site.Url(), step);
        const std::wstring where = killed.steps.empty() ? L"?" : killed.steps.back();
        SCOPED_TRACE(testing::Message() << "killed at step " << step << ": " << std::string(where.begin(), where.end()));

        // A check that cannot reach any server still puts the folder right first.
        CheckRun offline;
        offline.Run(L"http://127.0.0.1:9/", product / L"version.txt");
        (ExpectWholeRelease() ? endedNew : endedOld)++;

        CheckRun next;
        next.Run(site.Url(), product / L"version.txt");
        EXPECT_TRUE(ExpectWholeRelease());
        EXPECT_EQ(product.Files(), product.FilesButKeptParts()) << "kept parts outlived the update";
        EXPECT_FALSE(product.Has(L"zupdate.journal"));
        if (HasFailure()) break;
    }
    EXPECT_GT(endedOld, 0);
    EXPECT_GT(endedNew, 0);  // killed after the commit was made
}

TEST_F(CrashConsistencyTest, DamagedOrForeignJournalChangesNothing) {
    ProductFolder outside(L"-outside");
    outside.Write(L"victim.dll", "victim");
    // Whole and well-formed, but naming a file elsewhere: undoing it would move that file.
    const std::string foreign = EncodeJournal({{outside / L"victim.dll", outside / L"x", outside / L"y", false}});
    for (const std::string& journal : {std::string("ZENDRAL-UPDATE-JOURNAL 1\nC:\\a\t"), std::string(5000, '\xFF'),
                                       foreign}) {
        InstallOldRelease();
        product.Write(L"zupdate.journal", journal);
        CheckRun offline;
        offline.Run(L"http://127.0.0.1:9/", product / L"version.txt");
        EXPECT_FALSE(ExpectWholeRelease());
        EXPECT_FALSE(product.Has(L"zupdate.journal"));
        EXPECT_EQ(outside.Read(L"victim.dll"), "victim");
    }
    CheckRun next;
    next.Run(site.Url(), product / L"version.txt");
    EXPECT_TRUE(ExpectWholeRelease());
}

}  // namespace
}  // namespace zendral::test
