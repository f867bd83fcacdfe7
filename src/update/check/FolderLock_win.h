#pragma once
// The one check that may work in a product folder at a time.
#include <string>

#include "FileHandle_win.h"

namespace zendral {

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
