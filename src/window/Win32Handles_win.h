#pragma once
// Owners for the GDI and icon handles the window keeps, built on the one move-only
// handle template of the update code, and the scoped DC helpers it shares with zdriver.
#include <windows.h>

#include "UniqueHandle.h"

namespace zendral {

using UniqueFont = UniqueHandle<NullableHandleTraits<HFONT, DeleteObject>>;
using UniqueIcon = UniqueHandle<NullableHandleTraits<HICON, DestroyIcon>>;

// A window's device context, released to its window.
class WindowDc {
public:
    explicit WindowDc(HWND window) noexcept : window_(window), dc_(GetDC(window)) {}
    ~WindowDc() {
        if (dc_) ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC Get() const noexcept { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// Selects an object into a DC for a scope and puts the previous one back.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~SelectedObject() {
        if (previous_) SelectObject(dc_, previous_);
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace zendral
