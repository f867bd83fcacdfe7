// Clearing away the kept parts of files no release needs any more: the staging folder
// after an update, and what earlier builds left beside the files.
#include <utility>
#include <vector>

#include "Errors.h"
#include "FileAccess_win.h"
#include "FileNames.h"
#include "FileTransaction.h"
#include "Paths_win.h"
#include "StagingFolder_win.h"
#include "TransactionFiles_win.h"

namespace zendral {

namespace {

using namespace transaction;

bool EndsWith(std::wstring_view name, std::wstring_view suffix) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A kept part, part record or backup as earlier builds named them beside the files.
bool IsKeptPartName(std::wstring_view name) {
    using namespace own_files;
    return EndsWith(name, kPartSuffix) || EndsWith(name, kPartRecordSuffix) || EndsWith(name, kBackupSuffix);
}

// Removes the files in `folder` (ending in a backslash; `folderFinal` once links are
// followed) and, with `enter`, those in its plain subfolders that are what their names
// say, then the emptied subfolders. A link is removed by its name and never entered.
void RemoveFilesIn(const std::wstring& folderFinal, const std::wstring& folder, bool enter,
                   const std::function<void()>& onStep) {
    std::vector<std::pair<std::wstring, DWORD>> entries;
    try {
        ListEntries(folder + L"*", [&entries](const std::wstring& name, DWORD attributes) {
            if (name != L"." && name != L"..") entries.emplace_back(name, attributes);
        });
    } catch (const EInOutError&) {
        // A listing cut short: what it found goes now, the rest on the next check.
    }
    for (const auto& [name, attributes] : entries) {
        const std::wstring path = folder + name;
        // An empty folder goes at once, by its name, as a link would; only one with
        // something in it is looked at and entered.
        if (enter && (attributes & FILE_ATTRIBUTE_DIRECTORY) && TryRemoveEmptyFolder(path)) {
            Step(onStep);
            continue;
        }
        if (enter && IsPlainFolderAt(Below(folderFinal, name), path, attributes))
            RemoveFilesIn(Below(folderFinal, name), path + L"\\", false, onStep);
        RemoveName(path, attributes);
        if (enter) Step(onStep);
    }
}

}  // namespace

void RemoveKeptParts(const std::wstring& productFolder, const std::function<void()>& onStep) {
    try {
        std::wstring folder = LongPathOf(productFolder);
        if (folder.back() != L'\\') folder.push_back(L'\\');
        const std::wstring staging = folder + own_files::kStagingFolder;
        const auto found = Look(staging);
        if (!found) return;
        const std::wstring stagingFinal = Below(FinalPathOf(folder), own_files::kStagingFolder);
        if (IsPlainFolderAt(stagingFinal, staging, found->attributes))
            RemoveFilesIn(stagingFinal, staging + L"\\", true, onStep);
        RemoveName(staging, found->attributes);
    } catch (const std::exception&) {
        // A folder that went away meanwhile, or can't be read: the next check tries again.
    }
}

std::uint64_t KeptPartBytes(const std::wstring& productFolder) {
    std::uint64_t bytes = 0;
    try {
        std::wstring staging = LongPathOf(productFolder);
        if (staging.back() != L'\\') staging.push_back(L'\\');
        staging += std::wstring(own_files::kStagingFolder) + L"\\";
        const std::wstring_view oldCopies(own_files::kOldCopiesFolder);
        const std::wstring old(oldCopies.substr(oldCopies.find_last_of(L'\\') + 1));
        ListEntries(staging + L"*", [&](const std::wstring& name, DWORD attributes) {
            if (name == L"." || name == L".." || !IsPlainFolder(attributes) || SamePath(name, old))
                return;
            ListEntriesWithSizes(staging + name + L"\\*", [&bytes](const std::wstring&, DWORD inner, std::uint64_t size) {
                if (!(inner & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) bytes += size;
            });
        });
    } catch (const std::exception&) {
        // What could be counted; counting too little only makes the bound stricter.
    }
    return bytes;
}

void FileTransaction::RemoveLeftovers(const std::function<void()>& onStep) const {
    RemoveKeptParts(folder_, onStep);
    // One listing of the earlier builds' helper names per folder written to.
    for (const auto& [key, folder] : targetFolders_) {
        bool listed = false;
        try {
            listed = ListEntries(folder + L"*.zupdate-*", [&folder](const std::wstring& name, DWORD attributes) {
                if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && IsKeptPartName(name)) TryDelete(folder + name);
            });
        } catch (const EInOutError&) {
            // Left for the next update that writes to this folder.
        }
        if (listed) Step(onStep);
    }
}

}  // namespace zendral
