// The window keeps its turns while the check's thread waits for the commit's helpers:
// a window that goes a quarter of a second without one shows as not answering, and a
// close waits unanswered.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Messages.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

using namespace messages;

// The last download of the release is large and has no length announced, so nothing of
// it is flushed while it downloads (no part is recorded): its whole flush, an fsync of
// 300 MB (some tenths of a second on a disk of this kind), is still pending as the
// commit begins, which waits for it before its journal names the file.
TEST(WindowTurns, CommitWaitingForAPendingFlushKeepsTheWindowAnswering) {
    Site site;
    ProductFolder product;
    product.Write(L"version.txt", "1.0\r\nZendral 1.0\r\n");
    product.Write(L"a.dll", "old a");
    const std::string manifest = "2.0\r\nZendral 2.0\r\na.dll\r\n2.0\r\nlarge.bin\r\n2.0\r\nend\r\n0\r\n";
    site.PutManifest(manifest);
    site.PutUpdate(L"a.dll", "new a");
    const std::string large(300u << 20, 'L');
    site.PutUpdate(L"large.bin", large);
    site.Fault(L"files/updates/large.bin", "chunked");

    CheckRun check;
    std::vector<ULONGLONG> turns;  // every moment the window was given its turn
    check.ui.downloadProgress = [&turns](std::uint64_t, std::uint64_t) {
        turns.push_back(GetTickCount64());
        return true;
    };
    check.ui.keepAnswering = [&turns] { turns.push_back(GetTickCount64()); };
    check.Run(site.Url(), product / L"version.txt");
    EXPECT_EQ(check.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(product.Read(L"version.txt"), manifest);
    EXPECT_TRUE(product.Read(L"large.bin") == large) << "large.bin is not the new one";

    ASSERT_GT(turns.size(), 10u);
    ULONGLONG longest = 0, at = 0;
    for (std::size_t i = 1; i < turns.size(); ++i)
        if (turns[i] - turns[i - 1] > longest) longest = turns[i] - turns[i - 1], at = turns[i - 1] - turns.front();
    EXPECT_LT(longest, 250u) << "the window went without a turn from " << at << " ms on";
}

}  // namespace
}  // namespace zendral::test
