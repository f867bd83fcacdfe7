#pragma once
#include <windows.h>

#include "UniqueHandle.h"

namespace zendral {

// A handle that is INVALID_HANDLE_VALUE when absent, as CreateFileW and FindFirstFileW
// give them.
template <auto CloseFunction>
struct InvalidValueHandleTraits {
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Type handle) noexcept { CloseFunction(handle); }
};
using UniqueFileHandle = UniqueHandle<InvalidValueHandleTraits<CloseHandle>>;

// A kernel object that is null when absent, such as an event or a process.
using UniqueKernelObject = UniqueHandle<NullableHandleTraits<HANDLE, CloseHandle>>;

}  // namespace zendral
