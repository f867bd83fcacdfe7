/*
 * Makes UniqueHandle close files with CloseHandle and treat INVALID_HANDLE_VALUE, which
 * CreateFileW returns on failure, as empty.
 */
#pragma once
#include <windows.h>

#include "UniqueHandle.h"

namespace zendral {

struct FileHandleTraits {
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Type handle) noexcept { CloseHandle(handle); }
};
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;

}  // namespace zendral
