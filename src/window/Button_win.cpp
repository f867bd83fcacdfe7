#include "Button_win.h"

namespace zendral {

void Button::Create(HWND parent, int id, const wchar_t* text, const DesignRect& rect) {
    // BS_NOTIFY: the window hears when the button gains or loses the focus.
    CreateWindowed(parent, id, L"BUTTON", text, WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY, rect);
}

void Button::SetDefault(bool isDefault) {
    const bool now = (GetWindowLongPtrW(Handle(), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    if (now == isDefault) return;
    SendMessageW(Handle(), BM_SETSTYLE, (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | BS_NOTIFY, TRUE);
}

}  // namespace zendral
