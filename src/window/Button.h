#pragma once
// A push button. The window reports its clicks by control ID; the button keeps the
// default-button frame while it has the focus, so Enter presses the focused button.
#include "Control.h"

namespace zendral {

class Button final : public Control {
public:
    void Create(HWND parent, int id, const wchar_t* text, const DesignRect& rect);
    void SetDefault(bool isDefault);
    bool IsDefault() const;
};

}  // namespace zendral
