/*
 * Creates a child window from a 96-dpi rectangle and keeps that rectangle, so each later Place
 * scales from the original numbers and rounding errors don't add up.
 */
#include "Control_win.h"

#include <system_error>

#include "Dpi.h"

namespace zendral {

void Control::CreateWindowed(HWND parent, int id, const wchar_t* className, const wchar_t* text, DWORD style,
                             const DesignRect& rect) {
    design_ = rect;
    // Created at unscaled design pixels; Place must follow to set the real size and font.
    hwnd_ = CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, rect.left, rect.top, rect.width,
                            rect.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                            reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
    if (!hwnd_) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateWindowEx");
}

std::wstring Control::Text() const {
    // The reported length leaves out the terminating null that GetWindowTextW needs room for; the
    // second resize drops it again.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()))));
    return text;
}

void Control::Place(unsigned dpi, HFONT font) {
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // At 144 dpi a width of 179 becomes 268.5, rounded to 269.
    SetWindowPos(hwnd_, nullptr, dpi::Scale(design_.left, dpi), dpi::Scale(design_.top, dpi),
                 dpi::Scale(design_.width, dpi), dpi::Scale(design_.height, dpi),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

}  // namespace zendral
