#include "StagingFolder_win.h"

#include <stdexcept>

#include "Errors.h"
#include "FileAccess_win.h"
#include "FileHandle_win.h"
#include "FileNames.h"
#include "OwnFiles_win.h"
#include "Paths_win.h"
#include "Trace_win.h"
#include "TransactionFiles_win.h"

namespace zendral::transaction {

namespace {

// Whether the folder at `path` is really the one at `expectedFinal` once every link is
// followed. Lying inside the product folder is not enough for the update's own folders:
// one that leads back to the product folder itself, or to another of its folders, would
// have the clean-up remove product files.
bool IsAt(const std::wstring& expectedFinal, std::wstring found) {
    std::wstring expected = expectedFinal;
    for (std::wstring* text : {&expected, &found})
        if (!text->empty() && text->back() == L'\\') text->pop_back();
    return SamePath(expected, found);
}

}  // namespace

bool IsPlainFolder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsPlainFolderAt(const std::wstring& expectedFinal, const std::wstring& path, DWORD attributes) {
    return IsPlainFolder(attributes) && IsAt(expectedFinal, FinalPathOf(path));
}

bool RemoveName(const std::wstring& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TryRemoveEmptyFolder(path);
    if (TryClearOwnFile(path)) return true;
    return (attributes & FILE_ATTRIBUTE_READONLY) && ClearReadOnlyMark(path) && TryClearOwnFile(path);
}

bool ClearReadOnlyMark(const std::wstring& path) noexcept {
    // The name itself: a link planted there is not followed to what it leads to.
    const UniqueFileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return false;
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &info, sizeof info)) return false;
    const DWORD attributes = info.FileAttributes;
    if (!(attributes & FILE_ATTRIBUTE_READONLY) || (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    info.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file.Get(), FileBasicInfo, &info, sizeof info);
}

// Whatever else was planted under the folder's name (a file, a link or junction to a
// folder elsewhere) is removed by its name first.
bool MakeOwnFolder(const std::wstring& expectedFinal, const std::wstring& folder) {
    const std::wstring path = folder.substr(0, folder.size() - 1);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const bool made = MakeFolder(path);
        // Its attributes only: which file it is does not matter here.
        const UniqueFileHandle found = OpenToLookIfPresent(path, Links::DontFollow);
        if (!found) continue;  // removed meanwhile
        const DWORD attributes = ShapeOf(found.Get()).attributes;
        // Opened at its name, not through a link there: a plain folder is the one opened.
        if (IsPlainFolder(attributes) && IsAt(expectedFinal, FinalPathOfOpened(found.Get()))) return made;
        Trace(L"removing what was planted as " + path);
        if (!RemoveName(path, attributes)) break;
    }
    throw std::runtime_error("the update's staging folder lies outside the product folder");
}

// A link to a file elsewhere would carry the download's writes there, so it is removed
// (which removes the link, not what it points to).
void ClearForeignHelper(const std::wstring& folderFinal, const std::wstring& path) {
    const auto found = Look(path);
    if (!found) return;
    const bool foreign = (found->attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
                         found->links > 1 || !IsWithin(folderFinal, FinalPathOf(path));
    if (foreign) ClearOwnFile(path);
}

}  // namespace zendral::transaction

namespace zendral {

using namespace transaction;

void FileTransaction::ListFolderOf(const std::wstring& path, bool madeNow) {
    const std::wstring folder = FolderPartOf(path);
    const auto [at, added] = listed_.try_emplace(KeyOf(folder));
    if (!added || madeNow) return;  // a folder made just now holds nothing
    try {
        // No folder yet: nothing in it.
        ListEntries(folder + L"*", [&names = at->second](const std::wstring& name, DWORD) { names.insert(KeyOf(name)); });
    } catch (...) {
        listed_.erase(at);
        throw;
    }
}

bool FileTransaction::WasListed(const std::wstring& path) const {
    const std::size_t split = path.find_last_of(L'\\') + 1;
    const auto folder = listed_.find(KeyOf(path.substr(0, split)));
    return folder == listed_.end() || folder->second.contains(KeyOf(path.substr(split)));
}

void FileTransaction::PrepareStagingFolderOf(const std::wstring& path) {
    const std::wstring folder = FolderPartOf(path);
    if (listed_.contains(KeyOf(folder))) return;
    if (!stagingMade_) {
        MakeOwnFolder(Below(folderFinal_, own_files::kStagingFolder), folder_ + own_files::kStagingFolder + L"\\");
        stagingMade_ = true;
    }
    const bool made =
        MakeOwnFolder(Below(folderFinal_, folder.substr(folder_.size(), folder.size() - folder_.size() - 1)), folder);
    ListFolderOf(path, made);
}

}  // namespace zendral
