// A signed update under a hard limit of 1,024 open files, as containers and services
// set: under Wine a process's opens then fail at about 800 files, well before the 1,024
// downloads a signed update holds open from their check to the commit. The
// update_tests_few_descriptors entry runs it under `prlimit --nofile=1024:1024`, with a
// server that signs the release with the key named by ZU_PUBLISHER_PUB.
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

TEST(FewDescriptors, SignedReleaseOfMoreFilesThanOpensAllowedLands) {
    const char* key = std::getenv("ZU_PUBLISHER_PUB");
    if (!key || !*key) GTEST_SKIP() << "run by the update_tests_few_descriptors entry, under a limit of open files";
    constexpr int kFiles = 1500;
    Site site;
    ProductFolder product;
    const std::string installed = "1.0\r\nZendral 1.0\r\n";
    product.Write(L"version.txt", installed);
    std::string manifest = "2.0\r\nZendral 2.0\r\n";
    const auto nameOf = [](int i) { return L"f" + std::to_wstring(i) + L".bin"; };
    const auto bytesOf = [](int i) { return PatternBytes(200 + i % 300, i); };
    for (int i = 0; i < kFiles; ++i) {
        manifest += Narrow(nameOf(i)) + "\r\n2.0\r\n";
        site.PutUpdate(nameOf(i), bytesOf(i));
        if (i % 3 == 0) product.Write(nameOf(i), "old " + std::to_string(i));  // some replace a file
    }
    manifest += "end\r\n0\r\n";
    site.PutManifest(manifest);
    site.SignAsPublisher();

    CheckRun check;
    check.keys = std::vector<PublicKeyPoint>{ReadPublicKeyFile(WinePathOf(Env("ZU_PUBLISHER_PUB")))};
    check.Run(site.Url(), product / L"version.txt");
    EXPECT_EQ(check.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(product.Read(L"version.txt"), manifest);
    int wrong = 0;
    for (int i = 0; i < kFiles; ++i)
        if (!product.Has(nameOf(i)) || product.Read(nameOf(i)) != bytesOf(i)) ++wrong;
    EXPECT_EQ(wrong, 0) << "files not of the new release";
    EXPECT_FALSE(product.Has(L"zupdate.staging"));
    EXPECT_FALSE(product.Has(L"zupdate.journal"));
}

}  // namespace
}  // namespace zendral::test
