// Links planted under the names of the update's helper files by another user of the
// product folder, leading to that user's file outside it. Wine makes no Windows links
// (CreateSymbolicLinkW does nothing), so each is a Unix symbolic link, which Wine
// follows as Windows follows a link; the test makes it with the system's own `ln`.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "CheckRunner.h"
#include "FileTransaction.h"
#include "Messages.h"
#include "PartRecord.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

using namespace messages;

std::string UnixPathOf(const std::wstring& path) {
    using UnixName = char*(__cdecl*)(const wchar_t*);
    const auto unixName =
        reinterpret_cast<UnixName>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return {};
    char* name = unixName(path.c_str());
    if (!name) return {};
    std::string text = name;
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

std::wstring Quoted(const std::string& unixPath) { return L" \"" + std::wstring(unixPath.begin(), unixPath.end()) + L"\""; }

// Starts a program of the system (Wine starts Unix programs too).
bool RunUnix(const wchar_t* program, std::wstring command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// Removes a link at `path` by its Unix name, which Wine can't do, and waits until it is gone.
void RemoveUnixName(const std::wstring& path) {
    const std::string name = UnixPathOf(path);
    if (name.empty() || !RunUnix(L"Z:\\bin\\rm", L"rm -f" + Quoted(name))) return;
    for (int wait = 0; wait < 100 && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; ++wait) Sleep(50);
}

// A Unix symbolic link at `link` to `target`; true once the link leads there.
bool PlantLink(const std::wstring& link, const std::wstring& target) {
    const std::string from = UnixPathOf(link), to = UnixPathOf(target);
    if (from.empty() || to.empty()) return false;
    if (!RunUnix(L"Z:\\bin\\ln", L"ln -sf" + Quoted(to) + Quoted(from))) return false;
    // Wine does not wait for a Unix program's end: the link is looked for until it shows.
    for (int wait = 0; wait < 100; ++wait) {
        if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(50);
    }
    return false;
}

std::wstring KeptPartOfA() { return KeptPartNameOf(L"a.dll"); }

struct PlantedRow {
    const char* name;
    std::function<std::wstring()> helper;  // relative to the product folder
};

const PlantedRow kRows[] = {
    {"fetched_manifest", [] { return std::wstring(L"newversion.txt"); }},
    {"lock", [] { return std::wstring(L"zupdate.lock"); }},
    {"journal_being_written", [] { return std::wstring(L"zupdate.journal.tmp"); }},
    {"done_mark", [] { return std::wstring(L"zupdate.done"); }},
    {"signature_download", [] { return std::wstring(L"zupdate.sig"); }},
    {"kept_part", KeptPartOfA},
    {"part_record", [] { return PartRecordPathOf(KeptPartOfA()); }},
};

void PrintTo(const PlantedRow& row, std::ostream* out) { *out << row.name; }

// Each helper name, with a link leading to a user's file outside the folder, and with one
// leading nowhere: Wine neither lists such a link nor opens it by its own name, and a
// file made through it would appear outside.
class PlantedLink : public ::testing::TestWithParam<std::tuple<PlantedRow, bool>> {};

// Nothing outside the product folder changes or appears, and the update lands whole.
TEST_P(PlantedLink, NothingOutsideChangesAndTheReleaseIsWhole) {
    const auto& [row, leadingNowhere] = GetParam();
    TwoFileRelease release;
    ProductFolder outside(L"-outside");
    outside.Write(L"victim.txt", "the user's own");
    const std::wstring planted = release.product / row.helper();
    MakeFolders(planted.substr(0, planted.find_last_of(L'\\')));
    ASSERT_TRUE(PlantLink(planted, outside / L"victim.txt")) << "no link made";
    if (leadingNowhere) {
        ASSERT_TRUE(DeleteFileW((outside / L"victim.txt").c_str()));
    }

    CheckRun run;
    run.Run(release.site.Url(), release.product / L"version.txt");
    EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    if (leadingNowhere) {
        EXPECT_EQ(outside.Files(), std::vector<std::wstring>{});
    } else {
        EXPECT_EQ(outside.Files(), std::vector<std::wstring>{L"victim.txt"});
        EXPECT_EQ(outside.Read(L"victim.txt"), "the user's own");
    }
    release.ExpectWholeRelease(true);
    RemoveUnixName(planted);  // should it still be there, for the folder's clean-up
}

// A product folder swapped for a link to a folder outside while its file downloads: the
// commit looks at the folder again right before it moves into it, and moves nothing there.
TEST(PlantedLinkDuringCheck, FolderSwappedForALinkIsNotMovedInto) {
    Site site;
    ProductFolder product;
    ProductFolder outside(L"-outside");
    product.Write(L"version.txt", TwoFileRelease::kInstalled);
    MakeFolders(product / L"sub");
    product.Write(L"sub\\x.dll", "old x");
    outside.Write(L"x.dll", "the user's own");
    site.PutManifest("2.0\r\nZendral 2.0\r\nsub\\x.dll\r\n2.0\r\nend\r\n0\r\n");
    site.PutUpdate(L"sub/x.dll", "new x");

    CheckRun run;
    bool swapped = false;
    run.ui.downloadProgress = [&](std::uint64_t, std::uint64_t) {
        // Once the product file's download has begun: its folder was looked at then.
        if (!swapped && FileExists(product / L"zupdate.staging")) {
            swapped = true;
            EXPECT_TRUE(MoveFileW((product / L"sub").c_str(), (product / L"sub-away").c_str()));
            EXPECT_TRUE(PlantLink(product / L"sub", outside.Path().substr(0, outside.Path().size() - 1)));
        }
        return true;
    };
    run.Run(site.Url(), product / L"version.txt");
    ASSERT_TRUE(swapped);
    EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, FetchCouldNotConnect}));
    EXPECT_EQ(outside.Files(), std::vector<std::wstring>{L"x.dll"});
    EXPECT_EQ(outside.Read(L"x.dll"), "the user's own");
    EXPECT_EQ(product.Read(L"version.txt"), TwoFileRelease::kInstalled);
    EXPECT_EQ(product.Read(L"sub-away\\x.dll"), "old x");
    RemoveUnixName(product / L"sub");  // before the folder's clean-up could reach through it
}

INSTANTIATE_TEST_SUITE_P(PlantedLink, PlantedLink, ::testing::Combine(::testing::ValuesIn(kRows), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_leading_nowhere" : "");
                         });

}  // namespace
}  // namespace zendral::test
