// One table of faults, each checked for the same promise: the expected message, the
// installed manifest and every product file wholly old or wholly new, no staging or
// backup file left, and the next check after the fault is gone completes the update.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "Messages.h"
#include "TestEnvironment.h"

namespace zendral::test {
namespace {

using namespace messages;

const std::string kInstalled = "1.0\r\nZendral 1.0\r\n";
// After the version and title come pairs of file name and version, closed by "end" and "0".
// kInstalled has no such pairs, so both files count as new to it. The text is 50 bytes long, so
// the manifest faults given 10 bytes fall inside the title line.
const std::string kServer = "2.0\r\nZendral 2.0\r\na.dll\r\n2.0\r\nb.dll\r\n2.0\r\nend\r\n0\r\n";

// What a row may change. The references reach the fixture's own objects, while serverUrl is a
// copy, so a row can send the check elsewhere without altering the site.
struct World {
    Site& site;
    ProductFolder& product;
    HeldFile& held;
    std::wstring serverUrl;
};

// inject runs before the first check and remove before the second, so remove must undo all that
// inject did. message is what the first check shows after LocateVersionFile.
struct FaultRow {
    const char* name;
    std::function<void(World&)> inject;
    std::function<void(World&)> remove;
    const wchar_t* message;
};

void SetReadOnly(const std::wstring& path, bool readOnly) {
    // FILE_ATTRIBUTE_NORMAL stands for no other attribute set, so it clears read-only.
    SetFileAttributesW(path.c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

std::function<void(World&)> ServerFault(const wchar_t* path, const char* directive) {
    // The closure runs long after this returns and copies only the two pointers, so callers must
    // pass text that outlives it, as string literals do.
    return [=](World& w) { w.site.Fault(path, directive); };
}
std::function<void(World&)> ClearServerFault(const wchar_t* path) {
    return [=](World& w) { w.site.ClearFault(path); };
}
std::function<void(World&)> Manifest(const std::string& text) {
    // Capturing by value copies the string itself, not the reference, so a row may pass a
    // temporary.
    return [=](World& w) { w.site.PutManifest(text); };
}
// Globals in one file are initialized in the order they are defined, so this must stay below
// kServer and above kRows.
const auto kRestoreManifest = Manifest(kServer);

// Faults in the manifest itself end in CheckCouldNotConnect, those met while fetching or
// installing files in FetchCouldNotConnect. File faults hit b.dll, listed after a.dll, so a
// half-done update would show as a new a.dll beside an old b.dll; the bad names sit between the
// two for the same reason. The binary manifests give their length because they contain zero bytes,
// where a plain literal would end. The UTF-16 text is split into pieces so that a digit is not
// read as part of the escape before it.
const FaultRow kRows[] = {
    {"ServerNotListening", [](World& w) { w.serverUrl = L"http://127.0.0.1:9/"; },
     [](World& w) { w.serverUrl = w.site.Url(); }, CheckCouldNotConnect},
    {"Manifest404", ServerFault(L"files/version.txt", "status 404"), ClearServerFault(L"files/version.txt"),
     CheckCouldNotConnect},
    {"Manifest500", ServerFault(L"files/version.txt", "status 500"), ClearServerFault(L"files/version.txt"),
     CheckCouldNotConnect},
    {"ManifestDropped", ServerFault(L"files/version.txt", "drop 10"), ClearServerFault(L"files/version.txt"),
     CheckCouldNotConnect},
    {"ManifestShort", ServerFault(L"files/version.txt", "short 10"), ClearServerFault(L"files/version.txt"),
     CheckCouldNotConnect},
    {"ManifestStalls", ServerFault(L"files/version.txt", "stall 60 10"), ClearServerFault(L"files/version.txt"),
     CheckCouldNotConnect},
    {"File404", ServerFault(L"files/updates/b.dll", "status 404"), ClearServerFault(L"files/updates/b.dll"),
     FetchCouldNotConnect},
    {"File500", ServerFault(L"files/updates/b.dll", "status 500"), ClearServerFault(L"files/updates/b.dll"),
     FetchCouldNotConnect},
    {"FileDropped", ServerFault(L"files/updates/b.dll", "drop 100000"), ClearServerFault(L"files/updates/b.dll"),
     FetchCouldNotConnect},
    {"FileShort", ServerFault(L"files/updates/b.dll", "short 100000"), ClearServerFault(L"files/updates/b.dll"),
     FetchCouldNotConnect},
    {"FileStalls", ServerFault(L"files/updates/b.dll", "stall 60 100000"), ClearServerFault(L"files/updates/b.dll"),
     FetchCouldNotConnect},
    {"ManifestOfBinaryGarbage", Manifest(std::string("\x89PNG\r\n\x1A\n\0\0\xFF\xD8garbage", 18)), kRestoreManifest,
     CheckCouldNotConnect},
    {"ManifestInUtf16",
     Manifest(std::string("\xFF\xFE" "2\0.\0" "0\0\r\0\n\0", 12)), kRestoreManifest, CheckCouldNotConnect},
    {"ProductFileHeldOpen", [](World& w) { w.held.Hold(w.product / L"b.dll"); }, [](World& w) { w.held.Release(); },
     FetchCouldNotConnect},
    {"ProductFileReadOnly", [](World& w) { SetReadOnly(w.product / L"b.dll", true); },
     [](World& w) { SetReadOnly(w.product / L"b.dll", false); }, FetchCouldNotConnect},
    {"InstalledManifestReadOnly", [](World& w) { SetReadOnly(w.product / L"version.txt", true); },
     [](World& w) { SetReadOnly(w.product / L"version.txt", false); }, FetchCouldNotConnect},
    {"InstalledManifestHeldOpen", [](World& w) { w.held.Hold(w.product / L"version.txt"); },
     [](World& w) { w.held.Release(); }, FetchCouldNotConnect},
    {"SubfolderMissing",
     Manifest("2.0\r\nZendral 2.0\r\na.dll\r\n2.0\r\nnone\\b.dll\r\n2.0\r\nb.dll\r\n2.0\r\nend\r\n0\r\n"),
     kRestoreManifest, FetchCouldNotConnect},
    {"NameLeavesTheFolder",
     Manifest("2.0\r\nZendral 2.0\r\na.dll\r\n2.0\r\n..\\b.dll\r\n2.0\r\nb.dll\r\n2.0\r\nend\r\n0\r\n"),
     kRestoreManifest, FetchCouldNotConnect},
    {"NameWithADrive",
     Manifest("2.0\r\nZendral 2.0\r\na.dll\r\n2.0\r\nC:\\b.dll\r\n2.0\r\nb.dll\r\n2.0\r\nend\r\n0\r\n"),
     kRestoreManifest, FetchCouldNotConnect},
};

class FaultTable : public ::testing::TestWithParam<FaultRow> {
protected:
    Site site;
    ProductFolder product;
    // Declared after product, so it is destroyed before the folder whose files it may hold.
    HeldFile held;
    // 300,000 bytes, so a fault at 100,000 strikes a third of the way into the body.
    const std::string newA = std::string(300000, 'A');
    const std::string newB = std::string(300000, 'B');

    void SetUp() override {
        product.Write(L"version.txt", kInstalled);
        product.Write(L"a.dll", "old a");
        product.Write(L"b.dll", "old b");
        site.PutManifest(kServer);
        site.PutUpdate(L"a.dll", newA);
        site.PutUpdate(L"b.dll", newB);
    }

    // Each call uses a new CheckRun, so the messages returned are those of this check alone.
    std::vector<std::wstring> Run(const std::wstring& url) {
        CheckRun run;
        run.Run(url, product / L"version.txt");
        return run.ui.messages;
    }

    // Old or new, wholly; and all of one release.
    void ExpectWholeRelease(bool updated) {
        EXPECT_EQ(product.Read(L"version.txt"), updated ? kServer : kInstalled);
        EXPECT_EQ(product.Read(L"a.dll"), updated ? newA : "old a");
        EXPECT_EQ(product.Read(L"b.dll"), updated ? newB : "old b");
        // After a failed check, kept parts of downloads may remain and are left out of the list;
        // after an update nothing extra may, so the full list is used. newversion.txt is accepted
        // either way.
        for (const std::wstring& file : updated ? product.Files() : product.FilesButKeptParts())
            EXPECT_TRUE(file == L"version.txt" || file == L"newversion.txt" || file == L"a.dll" || file == L"b.dll")
                << "left behind: " << std::string(file.begin(), file.end());
    }
};

TEST_P(FaultTable, KeepsTheProductWholeAndUpdatesOnceTheFaultIsGone) {
    const FaultRow& row = GetParam();
    World world{site, product, held, site.Url()};
    row.inject(world);
    EXPECT_EQ(Run(world.serverUrl), (std::vector<std::wstring>{LocateVersionFile, row.message}));
    ExpectWholeRelease(false);

    // The second check runs on the same folder, with whatever the first left there, so it also
    // shows that those leftovers do not hinder an update.
    row.remove(world);
    EXPECT_EQ(Run(world.serverUrl), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    ExpectWholeRelease(true);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FaultTableLongLine, FiftyMegabyteLineIsReadAndPassedOver) {
    Site site;
    ProductFolder product;
    product.Write(L"version.txt", kInstalled);
    product.Write(L"a.dll", "old a");
    // The long line stands where the title belongs, so the a.dll entry after it is found only if
    // the whole line is read past.
    const std::string manifest = "2.0\r\n" + std::string(50 * 1024 * 1024, 'x') + "\r\na.dll\r\n2.0\r\nend\r\n0\r\n";
    site.PutManifest(manifest);
    site.PutUpdate(L"a.dll", "new a");
    CheckRun run;
    run.Run(site.Url(), product / L"version.txt");
    EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(product.Read(L"a.dll"), "new a");
    // Comparing sizes, here 52,428,827 bytes, keeps a failure from printing both texts.
    EXPECT_EQ(product.Read(L"version.txt").size(), manifest.size());
}

}  // namespace
}  // namespace zendral::test
