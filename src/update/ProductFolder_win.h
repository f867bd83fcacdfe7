#pragma once
// Where the product folder really is, and the one check that may work in it at a time.
#include <string>

#include "FileHandle_win.h"

namespace zendral {

// The full path in the long-path form ("\\?\C:\..." or "\\?\UNC\server\share\..."), so
// that a helper file whose name is longer than its product file's still opens.
std::wstring LongPathOf(const std::wstring& path);

// The folder or file a path ends at once every junction and link is followed, in the
// "\\?\" form; raises EInOutError when there is nothing at `path`.
std::wstring FinalPathOf(const std::wstring& path);

// True when `finalPath` is `folderFinal` or lies below it.
bool IsWithin(const std::wstring& folderFinal, const std::wstring& finalPath);

// Held for a whole check: a file in the product folder, opened without sharing and
// removed when closed, also when the process dies. A second check of the same folder,
// under any spelling of its path, can't open it and stops before it changes anything.
class FolderLock {
public:
    explicit FolderLock(const std::wstring& productFolder);

private:
    UniqueFileHandle file_;
};

}  // namespace zendral
