// Downloads onto a full disk: a product folder on a 6 MB file system of its own (a tmpfs
// that the update_tests_full_disk entry mounts as root, named by ZU_FULL_DISK).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Messages.h"
#include "SignedFixture.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

using namespace messages;
using Messages = std::vector<std::wstring>;
using Files = std::vector<std::wstring>;

const std::string kInstalled = "1.0\r\nZendral 1.0\r\n";
const std::string kServer = "2.0\r\nZendral 2.0\r\na.dll\r\n2.0\r\nend\r\n0\r\n";
constexpr std::size_t MB = 1024 * 1024;

class FullDisk : public ::testing::Test {
protected:
    Site site;
    std::wstring product;

    void SetUp() override {
        const char* root = std::getenv("ZU_FULL_DISK");
        if (!root || !*root) GTEST_SKIP() << "no small file system: the update_tests_full_disk entry mounts one as root";
        product = WinePathOf(Env("ZU_FULL_DISK")) + L"\\product";
        RemoveTree(product);
        MakeFolders(product);
        product += L"\\";
        WriteBytes(product + L"version.txt", kInstalled);
        WriteBytes(product + L"a.dll", "old a");
        site.PutManifest(kServer);
    }
    void TearDown() override {
        if (!product.empty()) RemoveTree(product.substr(0, product.size() - 1));
    }

    Messages RunCheck() {
        CheckRun run;
        run.Run(site.Url(), product + L"version.txt");
        return run.ui.messages;
    }
    // Every file of the product folder but the check's log.
    Files ProductFiles() const {
        Files files = ListFiles(product);
        std::erase(files, L"zupdate.log");
        return files;
    }
    std::string LastLogLine() const {
        std::string log = ReadBytes(product + L"zupdate.log");
        if (log.ends_with("\r\n")) log.resize(log.size() - 2);
        return log.substr(log.rfind('\n') + 1);
    }
    void ExpectOldRelease() const {
        EXPECT_EQ(ReadBytes(product + L"version.txt"), kInstalled);
        EXPECT_EQ(ReadBytes(product + L"a.dll"), "old a");
        EXPECT_EQ(ProductFiles(), (Files{L"a.dll", L"newversion.txt", L"version.txt"}));  // no part, no record
    }
    // Afterwards, with room made on the server's side: a smaller file lands.
    void ExpectASmallerFileLands() {
        const std::string smaller(MB, 's');
        site.PutUpdate(L"a.dll", smaller);
        EXPECT_EQ(RunCheck(), (Messages{LocateVersionFile, UpdatesLoaded}));
        EXPECT_EQ(ReadBytes(product + L"version.txt"), kServer);
        EXPECT_EQ(ReadBytes(product + L"a.dll"), smaller);
        EXPECT_EQ(ProductFiles(), (Files{L"a.dll", L"version.txt"}));
    }
};

// Announced longer than the free space: refused before any of it is written, with the
// reason shown.
TEST_F(FullDisk, AnnouncedBodyLargerThanTheFreeSpaceIsRefusedFirst) {
    site.PutUpdate(L"a.dll", std::string(8 * MB, 'n'));
    const std::wstring reason = L"not enough free space: 8 MB needed, 5 MB free";
    EXPECT_EQ(RunCheck(), (Messages{LocateVersionFile, ProblemGettingUpdates + reason}));
    ExpectOldRelease();
    const std::string logged(reason.begin(), reason.end());
    EXPECT_TRUE(LastLogLine().ends_with(logged)) << LastLogLine();
    ExpectASmallerFileLands();
}

// No length announced (chunked): the disk fills, and the part goes with its record, also
// the part an earlier check kept.
TEST_F(FullDisk, UnannouncedBodyFillingTheDiskLeavesNoPart) {
    site.PutUpdate(L"a.dll", std::string(3 * MB, 'k'));
    site.Fault(L"files/updates/a.dll", "drop 2000000");
    EXPECT_EQ(RunCheck(), (Messages{LocateVersionFile, FetchCouldNotConnect}));
    Files kept = ProductFiles();
    std::erase_if(kept, [](const std::wstring& name) { return !name.starts_with(L"zupdate.staging\\"); });
    ASSERT_EQ(kept.size(), 2u) << "no part and record kept to start from";

    site.PutUpdate(L"a.dll", std::string(8 * MB, 'n'));
    site.Fault(L"files/updates/a.dll", "chunked");
    EXPECT_EQ(RunCheck(), (Messages{LocateVersionFile, FetchCouldNotConnect}));
    ExpectOldRelease();
    EXPECT_TRUE(LastLogLine().ends_with("\tDisk full")) << LastLogLine();
    site.ClearFault(L"files/updates/a.dll");
    ExpectASmallerFileLands();
}

// Signed, every file's size is known before the first is asked for: files that can't fit
// together are refused before any of them is fetched, though each alone would fit. Then,
// with room made, the release lands on this volume, whose files the commit knows by
// their content (the system says nothing of a tmpfs's file numbers).
// The signed release of the fixture, and an installed one, in a product folder of its own
// on the small disk.
class SignedOnFullDisk : public FullDisk {
protected:
    std::optional<ProductFolder> folder;
    ReleaseFiles installed{{L"version.txt", kInstalled}};
    ReleaseFiles signedRelease;
    DiskFiller filler;

    void SetUp() override {
        FullDisk::SetUp();
        if (IsSkipped()) return;
        folder.emplace(L"-signed", WinePathOf(Env("ZU_FULL_DISK")) + L"\\");
        signedRelease[L"version.txt"] = ReadBytes(SignedFixture(L"www/files/version.txt"));
        site.Put(L"files/version.txt", signedRelease[L"version.txt"]);
        site.Put(L"files/version.sig", ReadBytes(SignedFixture(L"www/files/version.sig")));
        MakeFolders(*folder / L"data");
        for (const std::wstring name : {L"Zendral.exe", L"caf\u00e9.txt", L"data\\big.bin", L"data\\prices.csv",
                                        L"my file#1%.txt"}) {
            std::wstring serverName = name;
            std::replace(serverName.begin(), serverName.end(), L'\\', L'/');
            signedRelease[name] = ReadBytes(SignedFixture(L"www/files/updates/" + serverName));
            site.PutUpdate(serverName, signedRelease[name]);
            installed[name] = "old " + Narrow(name);
            folder->Write(name, installed[name]);
        }
        folder->Write(L"version.txt", kInstalled);
    }
    Messages Check() {
        CheckRun run;
        run.keys = SignedFixtureKeys();
        run.Run(site.Url(), *folder / L"version.txt");
        return run.ui.messages;
    }
    void LeaveFree(unsigned long long bytes) { filler.Fill(WinePathOf(Env("ZU_FULL_DISK")) + L"\\filler", bytes); }
};

// Signed, every file's size is known before the first is asked for: files that can't fit
// together are refused before any of them is fetched, though each alone but one would fit.
// Then, with room made, the release lands on this volume, whose files the commit knows by
// their content (the system says nothing of a tmpfs's file numbers).
TEST_F(SignedOnFullDisk, FilesThatCannotFitTogetherAreRefusedBeforeTheFirst) {
    LeaveFree(600 * 1024);  // big.bin alone is 1.1 MB
    EXPECT_EQ(Check(), (Messages{LocateVersionFile,
                                 ProblemGettingUpdates + std::wstring(L"not enough free space: 2 MB needed, 0 MB free")}));
    EXPECT_EQ(site.ProductFileRequests(), 0);
    EXPECT_FALSE(ExpectWholeRelease(*folder, installed, signedRelease));

    filler.Remove();
    EXPECT_EQ(Check(), (Messages{LocateVersionFile, UpdatesLoaded}));
    EXPECT_TRUE(ExpectWholeRelease(*folder, installed, signedRelease));
}

// What a kept part holds counts as room: its file only needs the rest.
TEST_F(SignedOnFullDisk, KeptPartCountsAsRoom) {
    site.Fault(L"files/updates/data/big.bin", "drop 900000");
    EXPECT_EQ(Check(), (Messages{LocateVersionFile, FetchCouldNotConnect}));
    site.ClearFault(L"files/updates/data/big.bin");
    LeaveFree(600 * 1024);  // more than the rest of big.bin and the small files, less than all
    EXPECT_EQ(Check(), (Messages{LocateVersionFile, UpdatesLoaded}));
    EXPECT_TRUE(ExpectWholeRelease(*folder, installed, signedRelease));
}

}  // namespace
}  // namespace zendral::test
