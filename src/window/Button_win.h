#pragma once
// A push button. The window reports its clicks by control ID and gives the focused
// button the default-button frame, since Enter presses the focused button.
#include "Control_win.h"

namespace zendral {

class Button final : public Control {
public:
    void Create(HWND parent, int id, const wchar_t* text, const DesignRect& rect);
    void SetDefault(bool isDefault);
};

}  // namespace zendral
