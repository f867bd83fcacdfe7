#include "Button.h"

namespace zendral {

void Button::Create(HWND parent, int id, const wchar_t* text, const DesignRect& rect) {
    // BS_NOTIFY: the window hears when the button gains or loses the focus.
    CreateWindowed(parent, id, L"BUTTON", text, WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY, rect);
}

void Button::SetDefault(bool isDefault) {
    if (IsDefault() == isDefault) return;
    const DWORD kind = isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    SendMessageW(Handle(), BM_SETSTYLE, kind | BS_NOTIFY, TRUE);
}

bool Button::IsDefault() const {
    return (GetWindowLongPtrW(Handle(), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

}  // namespace zendral
