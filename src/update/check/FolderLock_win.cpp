#include "FolderLock_win.h"

#include <windows.h>

#include <stdexcept>

#include "Errors.h"
#include "FileNames.h"
#include "Paths_win.h"

namespace zendral {

FolderLock::FolderLock(const std::wstring& productFolder)
    : file_(CreateFileW(LongPathOf(productFolder + own_files::kLock).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr)) {
    if (file_) return;
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION)
        throw std::runtime_error("another update check is working in this folder");
    throw EInOutError(error);
}

}  // namespace zendral
