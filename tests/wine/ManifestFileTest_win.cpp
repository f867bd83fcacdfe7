// The manifest file layer on real Windows files: sharing, error codes and their texts.
#include "ManifestFile_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "Errors.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

// Gives the code of the EInOutError the operation throws, or 0 if it ends normally; an exception
// of another type passes through and fails the test.
unsigned long CodeOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const EInOutError& error) {
        return error.Code();
    }
    return 0;
}

class ManifestFileTest : public ::testing::Test {
protected:
    ProductFolder folder;
};

TEST_F(ManifestFileTest, ReadsLinesFromDisk) {
    // The length 18 counts 3 + 2 + 6 + 1 + 1 + 5 bytes. The literal is split after \x1A because
    // the a and f of "after" would otherwise be read as further hex digits.
    folder.Write(L"version.txt", std::string("2.1\r\nsecond\n\x1A" "after", 18));
    ManifestFile manifest(folder / L"version.txt");
    manifest.Open();
    EXPECT_EQ(manifest.ReadLine(), "2.1");
    EXPECT_FALSE(manifest.AtEnd());
    EXPECT_EQ(manifest.ReadLine(), "second");
    // The 0x1A byte counts as the end here although five bytes follow it; ReadLine gives one empty
    // line for it and then goes on to "after".
    EXPECT_TRUE(manifest.AtEnd());
    EXPECT_EQ(manifest.ReadLine(), "");
    EXPECT_EQ(manifest.ReadLine(), "after");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(manifest.ReadLine(), "");
    manifest.Close();
}

TEST_F(ManifestFileTest, ErrorsCarryTheSystemOrFileLayerCode) {
    folder.Write(L"version.txt", "1.0\r\n");
    const std::wstring path = folder / L"version.txt";
    const struct {
        const char* name;
        std::function<void()> operation;
        unsigned long code;
    } cases[] = {
        {"missing file", [&] { ManifestFile(folder / L"none.txt").Open(); }, 2},
        {"missing folder", [&] { ManifestFile(folder / L"none\\version.txt").Open(); }, 3},
        {"path too long", [&] { ManifestFile(folder.Path() + std::wstring(260, L'x')); }, 3},
        {"held by a writer",
         [&] {
             // Share mode 0 keeps everyone else from opening the file, so Open meets a sharing
             // violation, 32.
             HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             ManifestFile manifest(path);
             // The code is caught so that the writer is closed first, then thrown again for the
             // loop's CodeOf; had Open succeeded, 0 would fail the row.
             const unsigned long code = CodeOf([&] { manifest.Open(); });
             CloseHandle(writer);
             throw EInOutError(code);
         },
         32},
        {"close when not open", [&] { ManifestFile(path).Close(); }, 103},
        {"read when not open", [&] { ManifestFile(path).ReadLine(); }, 104},
        {"end test when not open",
         [&] {
             ManifestFile manifest(path);
             manifest.Open();
             manifest.Close();
             manifest.AtEnd();
         },
         104},
    };
    for (const auto& c : cases) EXPECT_EQ(CodeOf(c.operation), c.code) << c.name;
}

TEST_F(ManifestFileTest, OpenManifestKeepsOthersFromChangingIt) {
    folder.Write(L"version.txt", "1.0\r\n");
    const std::wstring path = folder / L"version.txt";
    ManifestFile manifest(path);
    manifest.Open();
    // Sharing only reading works only while no other handle may write, so the manifest itself must
    // be open just for reading.
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "others may read";
    CloseHandle(reader);
    // This open shares reading and writing, so the refusal comes from the manifest's own share
    // mode.
    HANDLE writer =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(MoveFileW(path.c_str(), (folder / L"moved.txt").c_str()));
    manifest.Close();
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

}  // namespace
}  // namespace zendral::test
