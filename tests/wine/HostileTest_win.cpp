// Hostile surroundings that need a fixture of their own: links planted in or as the
// product's folders, a kept part linked elsewhere, the longest target path, a second
// check started in the middle of the first one's commit. Hostile names, a done mark held
// open and a second check holding the folder are rows of the fault table
// (FaultTableTest_win.cpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "CheckRunner.h"
#include "Messages.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

using namespace messages;

const std::string kInstalled = TwoFileRelease::kInstalled;
const std::string kServer = TwoFileRelease::kServer;

// A kept part planted as a hard link to a file elsewhere would carry the download's
// writes there: it is dropped, and the update goes on without it.
TEST(Hostile, KeptPartLinkedToAFileElsewhereIsDropped) {
    Site site;
    ProductFolder product;
    ProductFolder outside(L"-outside");
    product.Write(L"version.txt", kInstalled);
    outside.Write(L"victim.dll", "victim");
    site.PutManifest(kServer);
    site.PutUpdate(L"a.dll", "new a");
    site.PutUpdate(L"b.dll", "new b");
    const std::wstring part = product / KeptPartNameOf(L"a.dll");
    MakeFolders(part.substr(0, part.find_last_of(L'\\')));
    ASSERT_TRUE(CreateHardLinkW(part.c_str(), (outside / L"victim.dll").c_str(), nullptr));

    CheckRun run;
    run.Run(site.Url(), product / L"version.txt");
    EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(product.Read(L"a.dll"), "new a");
    EXPECT_EQ(outside.Read(L"victim.dll"), "victim");
}

// The product folder the build made with links out of it (Wine makes no links itself:
// CreateSymbolicLinkW does nothing): <root>\product\linked is a Unix link to
// <root>\outside, and <root>\product\victim-link.dll one to <root>\outside\victim.dll,
// which each test writes afresh, with the installed manifest.
struct LinkedProduct {
    LinkedProduct() {
        EXPECT_EQ(ListFiles(outside), std::vector<std::wstring>{}) << "left from an earlier run";
        WriteBytes(outside + L"victim.dll", "victim");
        WriteBytes(product + L"version.txt", kInstalled);
    }
    const std::wstring root = WinePathOf(Env("ZU_LINKED_PRODUCT"));
    const std::wstring product = root + L"\\product\\";
    const std::wstring outside = root + L"\\outside\\";
};

// A subfolder that is a link to a folder elsewhere: nothing is written through it.
TEST(Hostile, FolderLinkedOutsideIsNotWrittenThrough) {
    Site site;
    const LinkedProduct linked;
    const std::wstring& product = linked.product;
    const std::wstring& outside = linked.outside;
    WriteBytes(outside + L"other.dll.zupdate-part", "not ours to remove");
    ASSERT_TRUE(FileExists(product + L"linked\\victim.dll")) << "the link is missing";
    site.PutManifest("2.0\r\nZendral 2.0\r\nlinked\\victim.dll\r\n2.0\r\nlinked\\new.dll\r\n2.0\r\nend\r\n0\r\n");
    site.PutUpdate(L"linked/victim.dll", "evil");
    site.PutUpdate(L"linked/new.dll", "evil");

    CheckRun run;
    run.Run(site.Url(), product + L"version.txt");
    EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, FetchCouldNotConnect}));
    const std::vector<std::wstring> untouched = {L"other.dll.zupdate-part", L"victim.dll"};
    EXPECT_EQ(ListFiles(outside), untouched);
    EXPECT_EQ(ReadBytes(outside + L"victim.dll"), "victim");
    EXPECT_EQ(ReadBytes(product + L"version.txt"), kInstalled);

    // A good update clears the kept parts of the product folder, not those the link reaches.
    site.PutManifest("2.0\r\nZendral 2.0\r\nend\r\n0\r\n");
    CheckRun good;
    good.Run(site.Url(), product + L"version.txt");
    EXPECT_EQ(good.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(ListFiles(outside), untouched);
    // Not the link, nor anything through it: only the files this test wrote.
    for (const std::wstring& name : ListFiles(outside)) DeleteFileW((outside + name).c_str());
    for (const wchar_t* name : {L"version.txt", L"newversion.txt"}) DeleteFileW((product + name).c_str());
}

// A product file that is a link to a file outside the product folder: the update stops
// before anything is moved, and the link and the file it leads to stay as they were.
TEST(Hostile, FileLinkedOutsideIsNotReplacedOrWrittenThrough) {
    Site site;
    const LinkedProduct linked;
    const std::wstring& product = linked.product;
    const std::wstring& outside = linked.outside;
    ASSERT_EQ(ReadBytes(product + L"victim-link.dll"), "victim") << "the link is missing";
    site.PutManifest("2.0\r\nZendral 2.0\r\nvictim-link.dll\r\n2.0\r\nend\r\n0\r\n");
    site.PutUpdate(L"victim-link.dll", "evil");

    CheckRun run;
    run.Run(site.Url(), product + L"version.txt");
    EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, FetchCouldNotConnect}));
    EXPECT_EQ(ListFiles(outside), std::vector<std::wstring>{L"victim.dll"});
    EXPECT_EQ(ReadBytes(outside + L"victim.dll"), "victim");
    EXPECT_EQ(ReadBytes(product + L"victim-link.dll"), "victim") << "the link was replaced";
    EXPECT_EQ(ReadBytes(product + L"version.txt"), kInstalled);
    DeleteFileW((outside + L"victim.dll").c_str());
    for (const wchar_t* name : {L"version.txt", L"newversion.txt"}) DeleteFileW((product + name).c_str());
}

// The staging folder's name taken by something planted there: a file, or a hard link to
// a file elsewhere. Its name is removed, never what it leads to, and the update completes.
TEST(Hostile, PlantedStagingFolderIsRemovedByItsName) {
    const struct {
        const char* name;
        std::function<bool(ProductFolder& product, ProductFolder& outside)> plant;
    } cases[] = {
        {"file", [](ProductFolder& product, ProductFolder&) {
             product.Write(L"zupdate.staging", "planted");
             return true;
         }},
        {"hard link", [](ProductFolder& product, ProductFolder& outside) {
             return CreateHardLinkW((product / L"zupdate.staging").c_str(), (outside / L"victim.dll").c_str(), nullptr) != 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        ProductFolder product;
        ProductFolder outside(L"-outside");
        product.Write(L"version.txt", kInstalled);
        product.Write(L"a.dll", "old a");
        outside.Write(L"victim.dll", "victim");
        site.PutManifest(kServer);
        site.PutUpdate(L"a.dll", "new a");
        site.PutUpdate(L"b.dll", "new b");
        ASSERT_TRUE(c.plant(product, outside));

        CheckRun run;
        run.Run(site.Url(), product / L"version.txt");
        EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
        EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"a.dll", L"b.dll", L"version.txt"}));
        EXPECT_EQ(product.Read(L"a.dll"), "new a");
        EXPECT_EQ(outside.Files(), std::vector<std::wstring>{L"victim.dll"});
        EXPECT_EQ(outside.Read(L"victim.dll"), "victim");
    }
}

// The staging folder planted as a link (made by the build, as Wine makes no links) to a
// folder elsewhere, or back to the product folder itself: nothing is downloaded, moved or
// removed through it, by an update or by the clean-up of a check with nothing to do.
TEST(Hostile, StagingFolderLinkedElsewhereIsNotWrittenThrough) {
    const std::wstring root = WinePathOf(Env("ZU_LINKED_PRODUCT"));
    const struct {
        const wchar_t* product;
        const wchar_t* outside;  // where the link leads, when not the product folder
    } cases[] = {
        {L"\\staged\\", L"\\staged-outside\\"},
        {L"\\looped\\", nullptr},
    };
    for (const auto& c : cases) {
        Site site;
        const std::wstring product = root + c.product;
        SCOPED_TRACE(Narrow(product));
        const std::wstring outside = c.outside ? root + c.outside : product;
        if (c.outside) {
            ASSERT_EQ(ListFiles(outside), std::vector<std::wstring>{}) << "left from an earlier run";
        }
        WriteBytes(outside + L"victim.dll", "victim");
        MakeFolders(outside + L"00");
        WriteBytes(outside + L"00\\kept.part", "not ours to remove");
        ASSERT_TRUE(FileExists(product + L"zupdate.staging\\victim.dll")) << "the link is missing";
        WriteBytes(product + L"version.txt", kInstalled);
        WriteBytes(product + L"a.dll", "old a");
        site.PutManifest(kServer);
        site.PutUpdate(L"a.dll", "new a");
        site.PutUpdate(L"b.dll", "new b");

        // Where the link can be removed by its name (a junction on Windows) the update goes
        // on with a folder of its own; where it can't (Wine's links) the update is refused.
        for (const bool upToDate : {false, true}) {
            SCOPED_TRACE(upToDate ? "nothing to update" : "an update");
            if (upToDate) site.PutManifest(kInstalled);
            CheckRun run;
            run.Run(site.Url(), product + L"version.txt");
            if (c.outside) {
                EXPECT_EQ(ListFiles(outside), (std::vector<std::wstring>{L"00\\kept.part", L"victim.dll"}));
            }
            EXPECT_EQ(ReadBytes(outside + L"victim.dll"), "victim");
            EXPECT_EQ(ReadBytes(outside + L"00\\kept.part"), "not ours to remove");
            const bool updated = ReadBytes(product + L"version.txt") == kServer;
            EXPECT_EQ(ReadBytes(product + L"a.dll"), updated ? "new a" : "old a");
            if (upToDate)
                EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpToDate}));
            else
                EXPECT_EQ(run.ui.messages,
                          (std::vector<std::wstring>{LocateVersionFile, updated ? UpdatesLoaded : FetchCouldNotConnect}));
        }
        for (const wchar_t* name : {L"00\\kept.part", L"victim.dll"}) DeleteFileW((outside + name).c_str());
        RemoveDirectoryW((outside + L"00").c_str());
        for (const wchar_t* name : {L"version.txt", L"newversion.txt", L"a.dll", L"b.dll"})
            DeleteFileW((product + name).c_str());
    }
}

// A target of 259 characters, the longest a name may make, updates although its kept
// part, part record and backup have longer paths.
TEST(Hostile, TargetOfTheLongestPathUpdates) {
    Site site;
    ProductFolder product;
    product.Write(L"version.txt", kInstalled);
    const std::wstring file = L"t.dll";
    const std::size_t room = 259 - product.Path().size() - file.size() - 1;
    ASSERT_GT(room, 20u);
    const std::wstring folder = std::wstring(room / 2, L'f') + L"\\" + std::wstring(room - room / 2 - 1, L'g');
    const std::wstring name = folder + L"\\" + file;
    ASSERT_EQ((product / name).size(), 259u);
    MakeFolders(product / folder);
    product.Write(name, "old t");
    const std::string manifest = "2.0\r\nZendral 2.0\r\n" + Narrow(name) + "\r\n2.0\r\nend\r\n0\r\n";
    site.PutManifest(manifest);
    std::wstring url = name;
    std::replace(url.begin(), url.end(), L'\\', L'/');
    site.PutUpdate(url, "new t");

    CheckRun run;
    run.Run(site.Url(), product / L"version.txt");
    EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(product.Read(name), "new t");
    EXPECT_EQ(product.Read(L"version.txt"), manifest);
    EXPECT_EQ(product.Files(), (std::vector<std::wstring>{name, L"version.txt"}));
}

// Another spelling of a folder: its short (8.3) name when Wine gives one, else capitals.
std::wstring OtherSpelling(const std::wstring& folder) {
    wchar_t shortName[MAX_PATH];
    const DWORD length = GetShortPathNameW(folder.c_str(), shortName, MAX_PATH);
    if (length > 0 && length < MAX_PATH && std::wstring(shortName, length) != folder) return {shortName, length};
    return Capitals(folder);
}

// A second check of the same folder, under another spelling of its path, started while
// the first one is stopped in the middle of its commit: it must change nothing (its
// recovery would otherwise undo the first one's moves), and the first completes.
TEST(Hostile, SecondCheckWhileTheFirstCommitsChangesNothing) {
    Site site;
    ProductFolder product;
    product.Write(L"version.txt", kInstalled);
    product.Write(L"a.dll", "old a");
    product.Write(L"b.dll", "old b");
    site.PutManifest(kServer);
    site.PutUpdate(L"a.dll", "new a");
    site.PutUpdate(L"b.dll", "new b");

    int secondChecks = 0;
    const ChildOutcome first = RunCheckInChild(product.Path(), site.Url(), [&](const std::wstring& step) {
        if (step.rfind(L"moved ", 0) != 0 || secondChecks > 0) return false;
        // The first check is stopped right after its first move.
        ++secondChecks;
        std::vector<std::string> before;
        for (const std::wstring& name : product.Files()) before.push_back(product.Read(name));
        const std::vector<std::wstring> names = product.Files();
        CheckRun second;
        second.Run(site.Url(), OtherSpelling(product.Path()) + L"version.txt");
        EXPECT_EQ(second.ui.messages,
                  (std::vector<std::wstring>{LocateVersionFile, std::wstring(ProblemGettingUpdates) +
                                                                    L"another update check is working in this folder"}));
        std::vector<std::string> after;
        for (const std::wstring& name : product.Files()) after.push_back(product.Read(name));
        EXPECT_EQ(product.Files(), names);
        EXPECT_EQ(after, before);
        return false;
    });
    EXPECT_FALSE(first.killed);
    EXPECT_EQ(secondChecks, 1);
    EXPECT_EQ(product.Read(L"version.txt"), kServer);
    EXPECT_EQ(product.Read(L"a.dll"), "new a");
    EXPECT_EQ(product.Read(L"b.dll"), "new b");
    EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"a.dll", L"b.dll", L"version.txt"}));
}

}  // namespace
}  // namespace zendral::test
