#pragma once
// The update's own folders in the product folder, kept what their names say: plain
// folders, never a link to somewhere else, and helper files in them never links either.
#include <windows.h>

#include <string>

namespace zendral::transaction {

// Makes `folder` (ending in a backslash), a folder of the update's own, a plain folder
// that is `expectedFinal` once every link is followed. True when it was made now.
bool MakeOwnFolder(const std::wstring& expectedFinal, const std::wstring& folder);

// Whether `attributes` are a folder's that is no link, junction or mount point.
bool IsPlainFolder(DWORD attributes);

// Whether what is at `path`, with `attributes`, is a plain folder (no link, no junction)
// that is the one at `expectedFinal`: only such a folder of the update's own is entered.
bool IsPlainFolderAt(const std::wstring& expectedFinal, const std::wstring& path, DWORD attributes);

// Removes what is at `path` by its name: a link goes, never what it leads to. A folder
// goes only when empty. False when nothing could be removed. A file of the update's own
// marked read-only since (by a backup tool, or a person) loses the mark first.
bool RemoveName(const std::wstring& path, DWORD attributes);

// Clears the read-only mark of the plain file at `path` (a link there is left as it is),
// so that a file of the update's own can be removed; false when there was none to clear
// or it could not be cleared. Windows refuses to remove a read-only file, and so does
// Wine, even for root.
bool ClearReadOnlyMark(const std::wstring& path) noexcept;

// Removes a helper file left where a download will write unless it is a plain file of
// the product folder (`folderFinal`).
void ClearForeignHelper(const std::wstring& folderFinal, const std::wstring& path);

}  // namespace zendral::transaction
