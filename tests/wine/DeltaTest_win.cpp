// Patch releases by deltas, from nginx as zendral-publish release --gzip --deltas-from
// lays them out: each changed file is made from its installed version and a small delta,
// and every way a delta can fail lands that file whole instead, the release whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DeltaIndex.h"
#include "Messages.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

using namespace messages;

bool HaveDeltaRelease() { return std::getenv("ZU_DELTA_RELEASE") != nullptr; }
std::wstring DeltaRelease(const std::wstring& relative) {
    return WinePathOf(Env("ZU_DELTA_RELEASE")) + L"\\" + relative;
}

// The product files of either release, by the manifest's name, and their server paths.
const struct {
    const wchar_t* name;
    const char* path;
} kFiles[] = {{L"app.exe", "app.exe"},
              {L"lib\\core.dll", "lib/core.dll"},
              {L"tiny.cfg", "tiny.cfg"},
              {L"readme.txt", "readme.txt"},
              {L"new.dll", "new.dll"}};

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

class DeltaReleaseTest : public ::testing::Test {
public:
    Site site;
    ProductFolder product;
    std::vector<DeltaEntry> index;

    void SetUp() override {
        if (!HaveDeltaRelease()) GTEST_SKIP() << "run by the nginx delta test entry, which makes the release";
        index = ParseDeltaIndex(ReadBytes(DeltaRelease(L"www\\files\\deltas.txt")));
        Reset();
    }

    // Release 2 as published, release 1 installed.
    void Reset() {
        const std::wstring folder = product.Path().substr(0, product.Path().size() - 1);
        RemoveTree(folder);
        MakeFolders(folder + L"\\lib");
        const std::wstring www = DeltaRelease(L"www\\files\\");
        for (const std::wstring& relative : ListFiles(www)) {
            std::wstring url = relative;
            for (wchar_t& c : url)
                if (c == L'\\') c = L'/';
            site.Put(L"files/" + url, ReadBytes(www + relative));
        }
        const std::wstring installed = DeltaRelease(L"installed\\");
        for (const std::wstring& relative : ListFiles(installed)) product.Write(relative, ReadBytes(installed + relative));
        product.Write(L"version.txt", ReadBytes(DeltaRelease(L"www-1\\files\\version.txt")));
    }

    const DeltaEntry& EntryOf(const std::string& name) const {
        for (const DeltaEntry& entry : index)
            if (entry.name == name) return entry;
        throw std::runtime_error("no delta for " + name);
    }
    std::wstring DeltaUrlPath(const std::string& name) const { return Wide(DeltaPathOf(EntryOf(name))); }
    std::string Delta(const std::string& name) const {
        return ReadBytes(DeltaRelease(L"www\\files\\" + DeltaUrlPath(name)));
    }
    void PutIndex(const std::string& text) { site.Put(L"files/deltas.txt", text); }

    std::vector<std::wstring> Check(bool signedBuild) {
        CheckRun run;
        if (signedBuild) run.keys = std::vector<PublicKeyPoint>{ReadPublicKeyFile(DeltaRelease(L"key.pub"))};
        run.Run(site.Url(), product / L"version.txt");
        return run.ui.messages;
    }
};

// For a build with and without the key, as published and with each fault a delta can
// have: the release lands whole, each changed file with a delta from its installed
// version made from the delta alone, every other by its whole (compressed) download.
TEST_F(DeltaReleaseTest, EachDeltaLandsOrItsFileComesWhole) {
    const std::set<std::string> byDelta = {"app.exe", "lib\\core.dll"};
    const std::set<std::string> none;
    const std::string app = Delta("app.exe");
    std::string flipped = app;
    flipped[flipped.size() / 2] ^= 0x20;
    const auto alteredIndex = [this](const std::function<void(DeltaEntry&)>& alter) {
        std::vector<DeltaEntry> entries = index;
        for (DeltaEntry& entry : entries)
            if (entry.name == "app.exe") alter(entry);
        return FormatDeltaIndex(entries);
    };
    const struct {
        const char* what;
        bool signedBuild;
        std::function<void(DeltaReleaseTest&)> alter;
        std::set<std::string> patched;  // of byDelta; the others come whole
        bool failureLogged = true;      // in zupdate.log: a delta found wanting, not merely none for the file
    } cases[] = {
        {"signed, as published", true, nullptr, byDelta, false},
        {"unsigned, as published", false, nullptr, byDelta, false},
        {"signed, a delta of other bytes", true, [&](DeltaReleaseTest& t) { t.site.Put(L"files/" + t.DeltaUrlPath("app.exe"), flipped); }, {"lib\\core.dll"}},
        {"unsigned, a delta of other bytes", false,
         [&](DeltaReleaseTest& t) { t.site.Put(L"files/" + t.DeltaUrlPath("app.exe"), flipped); }, {"lib\\core.dll"}},
        // Of the same size, so that only its hash tells it from the release's.
        {"signed, the user changed the installed file", true,
         [](DeltaReleaseTest& t) {
             std::string changed = t.product.Read(L"app.exe");
             changed[12345] ^= 1;
             t.product.Write(L"app.exe", changed);
         },
         {"lib\\core.dll"}, false},
        {"unsigned, the user changed the installed file", false,
         [](DeltaReleaseTest& t) { t.product.Write(L"app.exe", "the user's own app.exe"); }, {"lib\\core.dll"},
         false},
        // Unsigned, the index is all that says how long the result is: the decoder stops past it.
        {"unsigned, a delta decoding to more than its size", false,
         [&](DeltaReleaseTest& t) { t.PutIndex(alteredIndex([](DeltaEntry& e) { e.resultSize -= 1; })); },
         {"lib\\core.dll"}},
        // Signed, an index changed since it was signed is not read at all.
        {"signed, an index naming a shorter result", true,
         [&](DeltaReleaseTest& t) { t.PutIndex(alteredIndex([](DeltaEntry& e) { e.resultSize -= 1; })); }, none},
        {"signed, a delta cut off on the server", true,
         [&](DeltaReleaseTest& t) { t.site.Put(L"files/" + t.DeltaUrlPath("app.exe"), app.substr(0, app.size() / 2)); },
         {"lib\\core.dll"}},
        {"unsigned, a delta cut off on the server", false,
         [&](DeltaReleaseTest& t) { t.site.Put(L"files/" + t.DeltaUrlPath("app.exe"), app.substr(0, app.size() / 2)); },
         {"lib\\core.dll"}},
        {"unsigned, a delta missing", false,
         [&](DeltaReleaseTest& t) { DeleteFileW(t.site.ExactPath(L"files/" + t.DeltaUrlPath("app.exe")).c_str()); },
         {"lib\\core.dll"}},
        {"signed, an index of garbage", true, [](DeltaReleaseTest& t) { t.PutIndex("<html>Not here</html>\n"); }, none},
        {"unsigned, an index of garbage", false, [](DeltaReleaseTest& t) { t.PutIndex("<html>Not here</html>\n"); },
         none},
        {"unsigned, a huge index", false,
         [](DeltaReleaseTest& t) { t.PutIndex(std::string(delta_limits::MaxIndexText + 1, 'x')); }, none},
        {"signed, no signature of the index", true,
         [](DeltaReleaseTest& t) { DeleteFileW(t.site.ExactPath(L"files/deltas.sig").c_str()); }, none, false},
        {"unsigned, no index", false, [](DeltaReleaseTest& t) { DeleteFileW(t.site.ExactPath(L"files/deltas.txt").c_str()); },
         none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        if (c.alter) c.alter(*this);
        // The site's log counts from its start: each case counts its own requests.
        std::map<std::string, int> before;
        const auto requests = [&](const std::string& suffix) {
            if (!before.count(suffix)) ADD_FAILURE() << "not counted before the check: " << suffix;
            return site.RequestsFor(suffix) - before[suffix];
        };
        std::vector<std::string> counted = {"/updates/readme.txt", "/updates/new.dll", "/updates/tiny.cfg",
                                            "/updates/app.exe", "/updates/lib/core.dll"};
        for (const std::string& name : byDelta) counted.push_back(Narrow(DeltaUrlPath(name)));
        for (const std::string& suffix : counted) before[suffix] = site.RequestsFor(suffix);
        EXPECT_EQ(Check(c.signedBuild), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
        for (const auto& file : kFiles) {
            EXPECT_TRUE(product.Read(file.name) == ReadBytes(DeltaRelease(L"www\\files\\updates\\" + std::wstring(file.name))))
                << Narrow(file.name);
        }
        EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"app.exe", L"lib\\core.dll", L"new.dll", L"readme.txt",
                                                              L"tiny.cfg", L"version.txt"}));
        for (const std::string& name : byDelta) {
            SCOPED_TRACE(name);
            const bool patched = c.patched.count(name) > 0;
            const std::string path = name == "app.exe" ? "app.exe" : "lib/core.dll";
            EXPECT_EQ(requests("/updates/" + path), patched ? 0 : 1);
            if (patched) {
                EXPECT_EQ(requests(Narrow(DeltaUrlPath(name))), 1);
            }
        }
        // The unchanged file is never fetched, the new and the wholly changed ones whole.
        EXPECT_EQ(requests("/updates/readme.txt"), 0);
        EXPECT_EQ(requests("/updates/new.dll"), 1);
        EXPECT_EQ(requests("/updates/tiny.cfg"), 1);
        const std::string log = product.Read(L"zupdate.log");
        EXPECT_EQ(log.find("fetched whole") != std::string::npos, c.failureLogged) << log;
        if (!c.patched.empty()) {
            EXPECT_NE(log.find("deltas: " + std::to_string(c.patched.size()) + " files"), std::string::npos) << log;
        }
    }
}

}  // namespace
}  // namespace zendral::test
