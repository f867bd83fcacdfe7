#pragma once
// Owners for the handles only zdriver keeps: the bitmaps and memory DC of a screenshot.
// The window's own owners are in Win32Handles_win.h; kernel objects' in FileHandle_win.h.
#include <windows.h>

#include "FileHandle_win.h"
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

using UniqueGdiObject = UniqueHandle<GdiObjectTraits>;
using UniqueMemoryDc = UniqueHandle<MemoryDcTraits>;

}  // namespace zendral
