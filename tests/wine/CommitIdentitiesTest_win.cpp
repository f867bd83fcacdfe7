// The commit tells files apart without asking for a volume's serial number each time.
// What it finds must be what a full look finds (the identities of a journal are compared
// with those a later recovery takes in full), and two files must never pass for one.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CommitIdentities_win.h"
#include "FileAccess_win.h"
#include "Paths_win.h"
#include "TestEnvironment_win.h"
#include "TransactionFiles_win.h"

namespace zendral::test {
namespace {

using transaction::CommitIdentities;

CommitIdentities IdentitiesFor(const std::wstring& productFolder) {
    std::wstring folder = LongPathOf(productFolder);
    if (folder.back() != L'\\') folder.push_back(L'\\');
    const transaction::Volume volume = transaction::VolumeOf(folder);
    return CommitIdentities(folder, FinalPathOf(folder), volume.serial, volume.kind);
}

std::optional<FileIdentity> InFull(const std::wstring& path) {
    Patience once;
    return transaction::Identify(path, once, IdentityKind::FileNumber);
}

struct IdentityRow {
    const char* name;
    bool linkedProduct;  // the product folder whose "linked" subfolder leads outside it
    // Files made first, relative to the product folder; the first met in a folder is
    // the one its volume is asked with.
    std::vector<const wchar_t*> before;
    const wchar_t* file;
};

void PrintTo(const IdentityRow& row, std::ostream* out) { *out << row.name; }

const IdentityRow kIdentityRows[] = {
    {"FileOfTheProductFolder", false, {}, L"a.dll"},
    {"FirstFileOfASubfolder", false, {}, L"sub\\x.dll"},
    {"LaterFileOfASubfolder", false, {L"sub\\w.dll"}, L"sub\\x.dll"},
    {"DownloadInTheStagingFolder", false, {}, L"zupdate.staging\\ab\\ab12.part"},
    {"FileThroughAFolderLinkedOutside", true, {L"linked\\w.dll"}, L"linked\\x.dll"},
};

class CommitIdentity : public ::testing::TestWithParam<IdentityRow> {};

// What the commit takes for the file at `path` now: nothing for a folder or when nothing is there.
std::optional<FileIdentity> AtName(CommitIdentities& identities, const std::wstring& path) {
    const UniqueFileHandle file = OpenToLookIfPresent(path, Links::DontFollow);
    if (!file || (ShapeOf(file.Get()).attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return identities.Of(file.Get(), path);
}

TEST_P(CommitIdentity, IsWhatAFullLookFinds) {
    const IdentityRow& row = GetParam();
    ProductFolder own;
    const std::wstring product = row.linkedProduct ? WinePathOf(Env("ZU_LINKED_PRODUCT")) + L"\\product\\" : own.Path();
    std::vector<std::wstring> made;
    for (const wchar_t* name : row.before) made.push_back(name);
    made.push_back(row.file);
    for (const std::wstring& name : made) {
        const std::wstring path = product + name;
        MakeFolders(path.substr(0, path.find_last_of(L'\\')));
        WriteBytes(path, "bytes of " + std::string(name.begin(), name.end()));
    }

    CommitIdentities identities = IdentitiesFor(product);
    const std::wstring folder = LongPathOf(product);
    for (const wchar_t* name : row.before) EXPECT_EQ(AtName(identities, folder + name), InFull(folder + name));
    const auto found = AtName(identities, folder + row.file);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found, InFull(folder + row.file));
    for (const std::wstring& name : made) DeleteFileW((product + name).c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, CommitIdentity, ::testing::ValuesIn(kIdentityRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A file put under the name of another of the same size is another file; a folder, or
// nothing, is no file.
TEST(CommitIdentityOf, TellsAFileFromOneOfTheSameSizePutInItsPlace) {
    ProductFolder product;
    product.Write(L"a.dll", "first");
    CommitIdentities identities = IdentitiesFor(product.Path());
    const std::wstring path = LongPathOf(product / L"a.dll");
    const auto first = AtName(identities, path);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(MoveFileW((product / L"a.dll").c_str(), (product / L"a.old").c_str()));
    product.Write(L"a.dll", "other");
    const auto second = AtName(identities, path);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
    EXPECT_EQ(second, InFull(path));

    MakeFolders(product / L"folder");
    EXPECT_EQ(AtName(identities, LongPathOf(product / L"folder")), std::nullopt);
    EXPECT_EQ(AtName(identities, LongPathOf(product / L"missing.dll")), std::nullopt);
}

// A download in the staging folder, known from its own handle by index and size, is the
// file a full look finds under its name.
TEST(CommitIdentityOf, DownloadKnownFromItsHandleIsTheFileAtItsName) {
    ProductFolder product;
    MakeFolders(product / L"zupdate.staging\\cd");
    const std::wstring path = LongPathOf(product / L"zupdate.staging\\cd\\cd34.part");
    const UniqueFileHandle file = CreateNew(path, Share::ReadDelete, WriteThrough::No);
    WriteAll(file.Get(), "downloaded", 10);
    CommitIdentities identities = IdentitiesFor(product.Path());
    EXPECT_EQ(identities.InStaging(IndexOf(file.Get()), ShapeOf(file.Get()).size), InFull(path));
}

}  // namespace
}  // namespace zendral::test
