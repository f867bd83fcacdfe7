#include "FolderFlush_win.h"

#include <unordered_set>

#include "Errors.h"
#include "FileAccess_win.h"
#include "FileNames.h"

namespace zendral::transaction {

namespace {

void FlushIfPresent(const std::wstring& folder) {
    try {
        FlushFolder(folder);
    } catch (const EInOutError& error) {
        switch (error.Code()) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:  // nothing of the commit there
            case ERROR_INVALID_FUNCTION:
            case ERROR_NOT_SUPPORTED:  // a file system that flushes no folders
            // Another program holds the folder without write sharing, or this user may
            // not write to it: the flush is a barrier beyond the file system's own order
            // (NTFS's log keeps it anyway), not worth failing the update for.
            case ERROR_SHARING_VIOLATION:
            case ERROR_ACCESS_DENIED:
                return;
            default:
                throw;
        }
    }
}

}  // namespace

void FlushFoldersOf(const std::wstring& folder, const std::vector<Paths>& paths) {
    std::unordered_set<std::wstring> done;
    const auto flush = [&done](const std::wstring& path) {
        if (done.insert(KeyOf(path)).second) FlushIfPresent(path);
    };
    // Deepest first, so that a folder made by the commit is on disk before the name
    // of it in its parent is.
    for (const Paths& entry : paths)
        for (const std::wstring* path : {&entry.staging, &entry.backup, &entry.target}) flush(FolderPartOf(*path));
    flush(folder + own_files::kOldCopiesFolder + L"\\");
    flush(folder + own_files::kStagingFolder + L"\\");
    flush(folder);
}

void FlushProductFolder(const std::wstring& folder) { FlushIfPresent(folder); }

void FlushFolderHolding(const std::wstring& path) { FlushIfPresent(FolderPartOf(path)); }

}  // namespace zendral::transaction
