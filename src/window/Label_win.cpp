#include "Label_win.h"

#include "Dpi.h"
#include "Win32Handles_win.h"

namespace zendral {

void Label::Create(HWND parent, int id, const wchar_t* text, int left, int top) {
    // No word wrap: a long status line must stay on one line.
    CreateWindowed(parent, id, L"STATIC", text, SS_LEFTNOWORDWRAP | SS_NOPREFIX, {left, top, 0, 0});
}

void Label::SetText(const std::wstring& text) {
    SetWindowTextW(Handle(), text.c_str());
    AutoSize();
}

void Label::Place(unsigned dpi, HFONT font) {
    dpi_ = dpi;
    font_ = font;
    SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    AutoSize();
}

void Label::AutoSize() {
    // An empty label is measured as one blank, so it keeps the height of a line.
    std::wstring text = Text();
    if (text.empty()) text = L" ";
    RECT extent{};
    {
        WindowDc dc(Handle());
        SelectedObject selected(dc.Get(), font_);
        DrawTextW(dc.Get(), text.c_str(), static_cast<int>(text.size()), &extent,
                  DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    }
    SetWindowPos(Handle(), nullptr, dpi::Scale(Design().left, dpi_), dpi::Scale(Design().top, dpi_),
                 extent.right - extent.left, extent.bottom - extent.top, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(Handle(), nullptr, TRUE);
}

}  // namespace zendral
