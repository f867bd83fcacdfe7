// Downloads are flushed on a thread of their own; the commit relies on Wait to have every
// one on disk, and on each file given to be closed, also when its flush failed.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "BackgroundFlush_win.h"
#include "Errors.h"
#include "FileAccess_win.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

// Whether nobody has the file open any more: only then may it be opened unshared.
bool IsClosed(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

UniqueFileHandle Written(const std::wstring& path, const std::string& bytes) {
    UniqueFileHandle file = CreateNew(path, Share::ReadDelete, WriteThrough::No);
    WriteAll(file.Get(), bytes.data(), bytes.size());
    return file;
}

TEST(BackgroundFlush, ClosesEveryFileGivenItOnceWaitedFor) {
    ProductFolder folder;
    BackgroundFlush flush;
    // More than may wait at once: the giver waits for room instead of failing.
    constexpr int kFiles = 100;
    for (int i = 0; i < kFiles; ++i) {
        const std::wstring path = folder / (L"f" + std::to_wstring(i));
        flush.FlushAndClose(Written(path, PatternBytes(4096, i)));
    }
    flush.Wait();
    for (int i = 0; i < kFiles; ++i) {
        const std::wstring path = folder / (L"f" + std::to_wstring(i));
        EXPECT_TRUE(IsClosed(path)) << i;
        EXPECT_EQ(ReadBytes(path), PatternBytes(4096, i)) << i;
    }
}

TEST(BackgroundFlush, LeavesAFileKeptByItsGiverOpen) {
    ProductFolder folder;
    const UniqueFileHandle kept = Written(folder / L"kept", "bytes");
    {
        BackgroundFlush flush;
        flush.Flush(kept.Get());
        flush.Wait();
    }
    EXPECT_FALSE(IsClosed(folder / L"kept"));
    EXPECT_NO_THROW(WriteAll(kept.Get(), "more", 4));  // still the giver's, and usable
}

TEST(BackgroundFlush, RaisesAFailedFlushAtWaitAndStillClosesTheFile) {
    ProductFolder folder;
    folder.Write(L"read-only", "bytes");
    BackgroundFlush flush;
    // A handle without write access can't be flushed.
    flush.FlushAndClose(OpenToRead(folder / L"read-only", Links::DontFollow, Share::Read));
    flush.FlushAndClose(Written(folder / L"after", "bytes"));
    try {
        flush.Wait();
        ADD_FAILURE() << "the failed flush was not raised";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.Code(), static_cast<unsigned long>(ERROR_ACCESS_DENIED));
    }
    EXPECT_TRUE(IsClosed(folder / L"read-only"));
    EXPECT_TRUE(IsClosed(folder / L"after"));
    EXPECT_NO_THROW(flush.Wait());  // raised once
}

}  // namespace
}  // namespace zendral::test
