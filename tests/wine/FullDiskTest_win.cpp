// Downloads onto a full disk: a product folder on a 6 MB file system of its own (a tmpfs
// that the update_tests_full_disk entry mounts as root, named by ZU_FULL_DISK).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Messages.h"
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

}  // namespace
}  // namespace zendral::test
