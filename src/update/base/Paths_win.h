#pragma once
// Full, long and final paths, whether two are the same, and whether one lies within a folder.
#include <string>

namespace zendral {

// The full path Windows makes of `path` (the current folder before a relative one, "."
// and ".." resolved), without the "\\?\" prefix.
std::wstring FullPathOf(const std::wstring& path);

// The full path in the long-path form ("\\?\C:\..." or "\\?\UNC\server\share\..."), so
// that a helper file whose name is longer than its product file's still opens.
std::wstring LongPathOf(const std::wstring& path);

// The folder or file a path ends at once every junction and link is followed, in the
// "\\?\" form; raises EInOutError when there is nothing at `path`.
std::wstring FinalPathOf(const std::wstring& path);

// True when `a` and `b` name the same place as Windows compares names (case aside).
bool SamePath(const std::wstring& a, const std::wstring& b);

// True when `finalPath` is `folderFinal` or lies below it.
bool IsWithin(const std::wstring& folderFinal, const std::wstring& finalPath);

}  // namespace zendral
