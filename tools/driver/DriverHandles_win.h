#pragma once
// Owners for the handles only zdriver keeps: the bitmaps and memory DC of a screenshot.
// The window's own owners are in Win32Handles_win.h; kernel objects' in FileHandle_win.h.
#include <windows.h>

#include "FileHandle_win.h"
#include "UniqueHandle.h"
#include "Win32Handles_win.h"

namespace zendral {

using UniqueGdiObject = UniqueHandle<NullableHandleTraits<HGDIOBJ, DeleteObject>>;
using UniqueMemoryDc = UniqueHandle<NullableHandleTraits<HDC, DeleteDC>>;

}  // namespace zendral
