/*
 * Holds a product folder for one check by creating its lock file, with a sharing violation
 * reported as a readable message.
 */
#include "FolderLock_win.h"

#include <windows.h>

#include <stdexcept>

#include "Errors.h"
#include "FileAccess_win.h"
#include "FileNames.h"
#include "OwnFiles_win.h"
#include "Paths_win.h"

namespace zendral {

namespace {

UniqueFileHandle Lock(const std::wstring& productFolder) {
    try {
        return CreateOwnLockFile(LongPathOf(productFolder + own_files::kLock));
    } catch (const EInOutError& error) {
        // Only this code becomes the message; other failures, such as a denied access, keep their
        // own error.
        if (error.Code() == ERROR_SHARING_VIOLATION)
            throw std::runtime_error("another update check is working in this folder");
        throw;
    }
}

}  // namespace

FolderLock::FolderLock(const std::wstring& productFolder) : file_(Lock(productFolder)) {}

}  // namespace zendral
