// One table of faults, each checked for the same promise: the expected message, the
// installed manifest and every product file wholly old or wholly new, no staging or
// backup file left, the labels as the check left them, no wait past the stall timeout,
// and the next check after the fault is gone completes the update.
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
    const wchar_t* message;
    // Whether newversion.txt, as the server sent it, waits beside the release after the
    // failure; unset: not checked.
    std::optional<bool> fetchedManifestStays;
    // Product files asked of the server before the check ended: none after the one that
    // failed, and never a refused name; -1: not counted.
    int fileRequests = -1;
};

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
    {"NameLeavesTheFolder",
     Manifest("2.0\r\nZendral 2.0\r\na.dll\r\n2.0\r\n..\\b.dll\r\n2.0\r\nb.dll\r\n2.0\r\nend\r\n0\r\n"),
     kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"NameWithADrive",
     Manifest("2.0\r\nZendral 2.0\r\na.dll\r\n2.0\r\nC:\\b.dll\r\n2.0\r\nb.dll\r\n2.0\r\nend\r\n0\r\n"),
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
    {"NameClimbingOutOfASubfolder", Manifest(ServerWith("sub/../../b.dll")), kRestoreManifest, FetchCouldNotConnect,
     true, 1},
    {"NameFromTheRoot", Manifest(ServerWith("\\b.dll")), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"NameFromTheRootWithASlash", Manifest(ServerWith("/b.dll")), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"NameRelativeToADrive", Manifest(ServerWith("C:b.dll")), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"NameOfAFullPath", Manifest(ServerWith("Z:\\tmp\\b.dll")), kRestoreManifest, FetchCouldNotConnect, true, 1},
    {"EmptyName", Manifest(ServerWith("")), kRestoreManifest, FetchCouldNotConnect, true, 1},
};

class FaultTable : public ::testing::TestWithParam<FaultRow>, protected TwoFileRelease {
protected:
    std::vector<std::wstring> Run(const std::wstring& url) {
        CheckRun run;
        run.Run(url, product / L"version.txt");
        return run.ui.messages;
    }
};

TEST_P(FaultTable, KeepsTheProductWholeAndUpdatesOnceTheFaultIsGone) {
    const FaultRow& row = GetParam();
    World world{site, product, held, site.Url()};
    row.inject(world);
    CheckRun failing;
    const ULONGLONG start = GetTickCount64();
    failing.Run(world.serverUrl, product / L"version.txt");
    EXPECT_LT(GetTickCount64() - start, 15000u) << "the check waited past its stall timeout (3 s here)";
    EXPECT_EQ(failing.ui.messages, (std::vector<std::wstring>{LocateVersionFile, row.message}));
    // A pass that ran shows the server's release and clears the status line; a check that
    // ended before it leaves the manifest's download on show.
    const bool passRan = row.message != std::wstring(CheckCouldNotConnect);
    EXPECT_EQ(failing.ui.currentVersion, passRan ? L"Current Version:2.0" : L"Current Version:");
    EXPECT_EQ(failing.ui.currentFile, passRan ? L"" : Downloading + (product / L"newversion.txt"));
    if (row.fileRequests >= 0) {
        EXPECT_EQ(site.ProductFileRequests(), row.fileRequests);
    }
    if (row.fetchedManifestStays) {
        EXPECT_EQ(product.Has(L"newversion.txt"), *row.fetchedManifestStays);
        if (*row.fetchedManifestStays) {
            EXPECT_EQ(product.Read(L"newversion.txt"), site.Manifest());
        }
    }
    ExpectWholeRelease(false);

    row.remove(world);
    EXPECT_EQ(Run(world.serverUrl), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    ExpectWholeRelease(true);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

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
