// The file errors the user reads: when the installed version.txt can't be read, the
// check names the error after its message. Each way of failing is made on real files.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "Messages.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

using namespace messages;

TEST(ErrorMessage, InstalledManifestThatCannotBeRead) {
    const std::string kInstalled = "1.0\r\nZendral 1.0\r\n";
    const struct {
        const char* name;
        // Prepares the product folder; gives the file the user chose there.
        std::function<std::wstring(ProductFolder&, HeldFile&)> prepare;
        const wchar_t* error;
    } cases[] = {
        {"missing", [](ProductFolder& p, HeldFile&) { return p / L"other.txt"; }, L"File not found"},
        {"in a folder that is gone", [](ProductFolder& p, HeldFile&) { return p / L"gone\\version.txt"; },
         L"Invalid filename"},
        {"a folder",
         [](ProductFolder& p, HeldFile&) {
             CreateDirectoryW((p / L"version.txt").c_str(), nullptr);
             return p / L"version.txt";
         },
         L"File access denied"},
        {"held by another opener that shares nothing",
         [&](ProductFolder& p, HeldFile& held) {
             p.Write(L"version.txt", kInstalled);
             held.Hold(p / L"version.txt", 0);
             return p / L"version.txt";
         },
         L"I/O error 32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        ProductFolder product;
        HeldFile held;
        const std::wstring chosen = c.prepare(product, held);
        const auto before = product.Files();

        CheckRun check;
        check.Run(site.Url(), chosen);

        EXPECT_EQ(check.ui.messages,
                  (std::vector<std::wstring>{LocateVersionFile, std::wstring(ProblemGettingUpdates) + c.error}));
        held.Release();
        EXPECT_EQ(product.Files(), before);
        EXPECT_EQ(site.RequestsFor("/version.txt"), 0);
    }
}

}  // namespace
}  // namespace zendral::test
