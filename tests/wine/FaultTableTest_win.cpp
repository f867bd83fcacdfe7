// One table of faults and hostile input, each row held to the same promise: the expected
// message, the installed manifest and every product file wholly old or wholly new, no
// staging or backup file left, nothing outside the product folder touched, the labels as
// the check left them, no wait past the stall timeout, and the next check after the
// cause is gone completes the update.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "Messages.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

using namespace messages;

const std::string kInstalled = TwoFileRelease::kInstalled;
const std::string kServer = TwoFileRelease::kServer;

struct World {
    Site& site;
    ProductFolder& product;
    HeldFile& held;
    std::wstring serverUrl;
};

struct FaultRow {
    const char* name;
    std::function<void(World&)> inject;
    std::function<void(World&)> remove;
    std::wstring message;
    // Whether newversion.txt, as the server sent it, waits beside the release after the
    // failure; unset: not checked.
    std::optional<bool> fetchedManifestStays;
    // Product files asked of the server before the check ended: none after the one that
    // failed, and never a refused name; -1: not counted.
    int fileRequests = -1;
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

void SetReadOnly(const std::wstring& path, bool readOnly) {
    SetFileAttributesW(path.c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

std::function<void(World&)> ServerFault(const wchar_t* path, const char* directive) {
    return [=](World& w) { w.site.Fault(path, directive); };
}
std::function<void(World&)> ClearServerFault(const wchar_t* path) {
    return [=](World& w) { w.site.ClearFault(path); };
}
std::function<void(World&)> Manifest(const std::string& text) {
    return [=](World& w) { w.site.PutManifest(text); };
}
const auto kRestoreManifest = Manifest(kServer);

// The server's manifest with one more entry between a.dll and b.dll.
std::string ServerWith(const std::string& name) {
    return "2.0\r\nZendral 2.0\r\na.dll\r\n2.0\r\n" + name + "\r\n2.0\r\nb.dll\r\n2.0\r\nend\r\n0\r\n";
}
// A name the check must refuse, in the server's manifest between a.dll and b.dll: only
// a.dll is fetched.
std::function<void(World&)> RefusedName(const std::string& name) { return Manifest(ServerWith(name)); }

// `file` redirected `hops` times in a row (302, by a relative address: hop1.dll, hop2.dll,
// ...) to a copy of its bytes at the end of the chain.
std::function<void(World&)> RedirectChain(const std::wstring& file, int hops) {
    return [=](World& w) {
        std::wstring from = L"files/updates/" + file;
        for (int hop = 1; hop <= hops; ++hop) {
            const std::string to = "hop" + std::to_string(hop) + ".dll";
            w.site.Fault(from, "redirect 302 " + to);
            from = L"files/updates/" + std::wstring(to.begin(), to.end());
        }
        w.site.Put(from, std::string(300000, 'A'));  // TwoFileRelease's new a.dll
    };
}

const FaultRow kRows[] = {
    {"ServerNotListening", [](World& w) { w.serverUrl = L"http://127.0.0.1:9/"; },
     [](World& w) { w.serverUrl = w.site.Url(); }, CheckCouldNotConnect, false, 0},
    {"Manifest404", ServerFault(L"files/version.txt", "status 404"), ClearServerFault(L"files/version.txt"),
     CheckCouldNotConnect, false, 0},
    {"Manifest500", ServerFault(L"files/version.txt", "status 500"), ClearServerFault(L"files/version.txt"),
     CheckCouldNotConnect, false, 0},
    {"ManifestDropped", ServerFault(L"files/version.txt", "drop 10"), ClearServerFault(L"files/version.txt"),
     CheckCouldNotConnect, false, 0},
    {"ManifestShort", ServerFault(L"files/version.txt", "short 10"), ClearServerFault(L"files/version.txt"),
     CheckCouldNotConnect, false, 0},
    {"ManifestStalls", ServerFault(L"files/version.txt", "stall 60 10"), ClearServerFault(L"files/version.txt"),
     CheckCouldNotConnect, false, 0},
    {"File404", ServerFault(L"files/updates/b.dll", "status 404"), ClearServerFault(L"files/updates/b.dll"),
     FetchCouldNotConnect, true, 2},
    {"File500", ServerFault(L"files/updates/b.dll", "status 500"), ClearServerFault(L"files/updates/b.dll"),
     FetchCouldNotConnect, true, 2},
    {"FileDropped", ServerFault(L"files/updates/b.dll", "drop 100000"), ClearServerFault(L"files/updates/b.dll"),
     FetchCouldNotConnect, true, 2},
    {"FileShort", ServerFault(L"files/updates/b.dll", "short 100000"), ClearServerFault(L"files/updates/b.dll"),
     FetchCouldNotConnect, true, 2},
    // Not counted: the server logs the stalled request only once it gives up on it.
    {"FileStalls", ServerFault(L"files/updates/b.dll", "stall 60 100000"), ClearServerFault(L"files/updates/b.dll"),
     FetchCouldNotConnect, true, -1},
    {"ManifestOfBinaryGarbage", Manifest(std::string("\x89PNG\r\n\x1A\n\0\0\xFF\xD8garbage", 18)), kRestoreManifest,
     CheckCouldNotConnect, true, 0},
    {"ManifestInUtf16",
     Manifest(std::string("\xFF\xFE" "2\0.\0" "0\0\r\0\n\0", 12)), kRestoreManifest, CheckCouldNotConnect, true, 0},
    {"ProductFileHeldOpen", [](World& w) { w.held.Hold(w.product / L"b.dll"); }, [](World& w) { w.held.Release(); },
     FetchCouldNotConnect, true, 2},
    {"ProductFileReadOnly", [](World& w) { SetReadOnly(w.product / L"b.dll", true); },
     [](World& w) { SetReadOnly(w.product / L"b.dll", false); }, FetchCouldNotConnect, true, 2},
    {"InstalledManifestReadOnly", [](World& w) { SetReadOnly(w.product / L"version.txt", true); },
     [](World& w) { SetReadOnly(w.product / L"version.txt", false); }, FetchCouldNotConnect, true, 2},
    {"InstalledManifestHeldOpen", [](World& w) { w.held.Hold(w.product / L"version.txt"); },
     [](World& w) { w.held.Release(); }, FetchCouldNotConnect, true, 2},
    // The server has the file: only the missing folder can refuse it.
    {"SubfolderMissing",
     [](World& w) {
         w.site.PutManifest("2.0\r\nZendral 2.0\r\na.dll\r\n2.0\r\nnone\\b.dll\r\n2.0\r\nb.dll\r\n2.0\r\nend\r\n0\r\n");
         w.site.PutUpdate(L"none/b.dll", "b in a folder the product lacks");
     },
     kRestoreManifest, FetchCouldNotConnect, true, 1},
    // The first download fails: the later one is never asked for.
    {"FirstFile404", ServerFault(L"files/updates/a.dll", "status 404"), ClearServerFault(L"files/updates/a.dll"),
     FetchCouldNotConnect, true, 1},
    {"FirstFile500", ServerFault(L"files/updates/a.dll", "status 500"), ClearServerFault(L"files/updates/a.dll"),
     FetchCouldNotConnect, true, 1},
    {"FirstFileDropped", ServerFault(L"files/updates/a.dll", "drop 2"), ClearServerFault(L"files/updates/a.dll"),
     FetchCouldNotConnect, true, 1},
    {"FirstFileShort", ServerFault(L"files/updates/a.dll", "short 2"), ClearServerFault(L"files/updates/a.dll"),
     FetchCouldNotConnect, true, 1},
    {"ManifestStallsBeforeItsHeaders", ServerFault(L"files/version.txt", "stall-headers 30"),
     ClearServerFault(L"files/version.txt"), CheckCouldNotConnect, false, 0},
    // Names the manifest may hold but the check must never fetch. Which name the rules
    // refuse, and why, is FileNamesTest's table (native); a row here is for the path the
    // name takes under Windows that the native table can't show.
    //
    // Leaving the folder: refused by the rules, and again once GetFullPathNameW has
    // resolved the path (each resolves in its own way: up, from the drive's root, from the
    // drive's current folder, to a path elsewhere, to the folder itself).
    {"NameLeavesTheFolder", RefusedName("..\\b.dll"), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"NameClimbingOutOfASubfolder", RefusedName("sub/../../b.dll"), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"NameFromTheRoot", RefusedName("\\b.dll"), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"NameFromTheRootWithASlash", RefusedName("/b.dll"), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"NameWithADrive", RefusedName("C:\\b.dll"), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"NameRelativeToADrive", RefusedName("C:b.dll"), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"NameOfAFullPath", RefusedName("Z:\\tmp\\b.dll"), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"EmptyName", RefusedName(""), kRestoreManifest, FetchCouldNotConnect, true, 1},
    // Bytes of the manifest through the reader and the ANSI code page's conversion: a zero
    // byte would end the name Windows opens, a control character would reach the path.
    {"NameWithAZeroByte", RefusedName(std::string("a.dll\0x", 7)), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"NameWithAControlCharacter", RefusedName("b\x01.dll"), kRestoreManifest, FetchCouldNotConnect, true, 1},
    // The utility's own files that are on disk when the name is met, where a download
    // would really land on them: the fetched manifest the pass is reading, the installed
    // one in another case, its 8.3 alias where Wine makes one, the staging folder that
    // holds a.dll's download, and that download itself.
    {"NameOfTheFetchedManifest", RefusedName("newversion.txt"), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"NameOfTheInstalledManifestInCapitals", RefusedName("VERSION.TXT"), kRestoreManifest, FetchCouldNotConnect, true,
     1},
    {"ShortNameOfTheFetchedManifest", RefusedName("NEWVER~1.TXT"), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"NameOfTheStagingFolder", RefusedName("ZUpdate.Staging"), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"NameInTheStagingFolder", RefusedName("zupdate.staging/a.dll"), kRestoreManifest, FetchCouldNotConnect, true, 1},
    // The same file in two spellings, then a failure: the original must come back.
    {"DuplicateSpellingsThenAFailure",
     [](World& w) {
         w.site.PutManifest(ServerWith("A.DLL"));
         w.site.PutExact(L"files/updates/A.DLL", std::string(300000, 'A'));
         w.site.Fault(L"files/updates/b.dll", "status 404");
     },
     [](World& w) {
         w.site.ClearFault(L"files/updates/b.dll");
         w.site.PutManifest(kServer);
     },
     FetchCouldNotConnect, true, 3},
    {"DoneMarkHeldOpen", [](World& w) { w.held.Make(w.product / L"zupdate.done", FILE_SHARE_READ); },
     [](World& w) { w.held.Release(); }, FetchCouldNotConnect, true, 2},
    // Another check holds the folder, reached under another spelling of its path.
    {"SecondCheckOfTheFolder", [](World& w) { w.held.Make(Capitals(w.product.Path()) + L"ZUPDATE.LOCK", 0); },
     [](World& w) { w.held.Release(); },
     std::wstring(ProblemGettingUpdates) + L"another update check is working in this folder", false, 0},
    // The download follows 5 redirects in a row: the sixth is refused, and the file it
    // leads to never asked for (a.dll and five hops). The last hop that is followed: below.
    {"FileRedirectedOnceMoreThanTheLimit", RedirectChain(L"a.dll", 6), ClearServerFault(L"files/updates/a.dll"),
     FetchCouldNotConnect, true, 6},
    // A redirect that names no place is refused, not taken for one back to the same file.
    {"FileRedirectedWithoutALocation", ServerFault(L"files/updates/a.dll", "status 302"),
     ClearServerFault(L"files/updates/a.dll"), FetchCouldNotConnect, true, 1},
};

class FaultTable : public ::testing::TestWithParam<FaultRow>, protected TwoFileRelease {
protected:
    ProductFolder outside{L"-outside"};

    void SetUp() override { outside.Write(L"victim.dll", "victim"); }

    void ExpectWholeRelease(bool updated) {
        TwoFileRelease::ExpectWholeRelease(updated);
        EXPECT_EQ(outside.Files(), std::vector<std::wstring>{L"victim.dll"});
        EXPECT_EQ(outside.Read(L"victim.dll"), "victim");
    }
};

TEST_P(FaultTable, KeepsTheProductWholeAndUpdatesOnceTheCauseIsGone) {
    const FaultRow& row = GetParam();
    World world{site, product, held, site.Url()};
    row.inject(world);
    CheckRun failing;
    const ULONGLONG start = GetTickCount64();
    failing.Run(world.serverUrl, product / L"version.txt");
    EXPECT_LT(GetTickCount64() - start, 15000u) << "the check waited past its stall timeout (3 s here)";
    EXPECT_EQ(failing.ui.messages, (std::vector<std::wstring>{LocateVersionFile, row.message}));
    // A pass that ran shows the server's release and clears the status line; a check that
    // ended before it leaves the manifest's download on show, and one that ended before
    // that leaves both labels as they were.
    const bool passRan = row.message == FetchCouldNotConnect;
    const bool fetched = passRan || row.message == CheckCouldNotConnect;
    EXPECT_EQ(failing.ui.currentVersion, passRan ? L"Current Version:2.0" : L"Current Version:");
    EXPECT_EQ(failing.ui.currentFile, fetched && !passRan ? Downloading + (product / L"newversion.txt") : L"");
    if (row.fileRequests >= 0) {
        EXPECT_EQ(site.ProductFileRequests(), row.fileRequests);
    }
    if (row.fetchedManifestStays) {
        EXPECT_EQ(product.Has(L"newversion.txt"), *row.fetchedManifestStays);
        if (*row.fetchedManifestStays) {
            EXPECT_EQ(product.Read(L"newversion.txt"), site.Manifest());
        }
    }
    held.Release();  // a file the row made would show among the product's files
    ExpectWholeRelease(false);

    row.remove(world);
    CheckRun next;
    next.Run(world.serverUrl, product / L"version.txt");
    EXPECT_EQ(next.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    ExpectWholeRelease(true);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The other side of the redirect limit: 5 redirects in a row are followed, and the file
// at the end of them lands.
TEST(FaultTableRedirects, TheLastRedirectWithinTheLimitIsFollowed) {
    TwoFileRelease release;
    World world{release.site, release.product, release.held, release.site.Url()};
    RedirectChain(L"a.dll", 5)(world);
    CheckRun run;
    run.Run(release.site.Url(), release.product / L"version.txt");
    EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(release.site.RequestsFor("/hop5.dll"), 1);
    release.ExpectWholeRelease(true);
}

TEST(FaultTableLongLine, FiftyMegabyteLineIsReadAndPassedOver) {
    Site site;
    ProductFolder product;
    product.Write(L"version.txt", kInstalled);
    product.Write(L"a.dll", "old a");
    const std::string manifest = "2.0\r\n" + std::string(50 * 1024 * 1024, 'x') + "\r\na.dll\r\n2.0\r\nend\r\n0\r\n";
    site.PutManifest(manifest);
    site.PutUpdate(L"a.dll", "new a");
    CheckRun run;
    run.Run(site.Url(), product / L"version.txt");
    EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(product.Read(L"a.dll"), "new a");
    EXPECT_EQ(product.Read(L"version.txt").size(), manifest.size());
}

}  // namespace
}  // namespace zendral::test
