#pragma once
// Owners for the handles only zdriver keeps: the bitmaps and memory DC of a screenshot,
// and the process it waits on. The window's own owners are in Win32Handles_win.h.
#include <windows.h>

#include "UniqueHandle.h"
#include "Win32Handles_win.h"

namespace zendral {

struct GdiObjectTraits {
    using Type = HGDIOBJ;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type handle) noexcept { DeleteObject(handle); }
};

struct MemoryDcTraits {
    using Type = HDC;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type handle) noexcept { DeleteDC(handle); }
};

// A kernel object that is null when absent, such as a process handle.
struct KernelObjectTraits {
    using Type = HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type handle) noexcept { CloseHandle(handle); }
};

using UniqueGdiObject = UniqueHandle<GdiObjectTraits>;
using UniqueMemoryDc = UniqueHandle<MemoryDcTraits>;
using UniqueKernelObject = UniqueHandle<KernelObjectTraits>;

}  // namespace zendral
