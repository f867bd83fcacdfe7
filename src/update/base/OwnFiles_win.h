#pragma once
// The update's helper files (the fetched manifest, the lock, the journal being written,
// the done mark, the signature's download, downloads and their part records) have names
// of its own in the product folder, which other local users may be able to write to.
// None of them is ever written, read or removed through a link planted under its name.
//
// Windows opens a link itself when asked not to follow it, and removing that handle's
// file removes the link. Wine follows a Unix link whatever it is asked, and removes or
// moves what the link leads to; a rename onto the link, though, replaces the link alone.
// So a name is cleared by what its open handle is: a link is removed as one; a file
// found elsewhere than at the name (a link followed) is first replaced by an empty file
// of this utility's, which then goes; a folder is refused.
#include <string>

#include "FileAccess_win.h"

namespace zendral {

// Removes whatever is at `path` by its name, and never what a link there leads to.
// Raises when it can't: a folder stands there, or another program holds the file.
void ClearOwnFile(const std::wstring& path);
// The same for clean-up that a later check repeats: false on any failure.
bool TryClearOwnFile(const std::wstring& path) noexcept;

// A helper file made afresh at `path`, for reading and writing: whatever was there is
// cleared first, and the file made is checked to be a plain one at `path`, which is
// `expectedFinal` once every link is followed (found from its folder when empty).
UniqueFileHandle CreateOwnFile(const std::wstring& path, Share share, WriteThrough writeThrough,
                               const std::wstring& expectedFinal = {});
// The folder lock (see CreateNewLockFile), made afresh in the same way. Another check's lock
// raises ERROR_SHARING_VIOLATION.
UniqueFileHandle CreateOwnLockFile(const std::wstring& path);

enum class OwnAccess { Read, ReadWrite };
// An existing helper file, opened without following a link and checked as CheckOwnFile does.
UniqueFileHandle OpenOwnFile(const std::wstring& path, OwnAccess access, Share share);

// Raises unless the open `file` is a plain file with one name, found at `path` once the
// links on the way to its folder are followed.
void CheckOwnFile(HANDLE file, const std::wstring& path);

}  // namespace zendral
