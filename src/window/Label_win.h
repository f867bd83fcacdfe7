#pragma once
// A one-line text that keeps its left edge and sizes itself to its text. Text wider
// than the window runs on past its edge and is cut off there.
#include "Control_win.h"

namespace zendral {

class Label final : public Control {
public:
    void Create(HWND parent, int id, const wchar_t* text, int left, int top);
    void SetText(const std::wstring& text);
    void Place(unsigned dpi, HFONT font) override;

private:
    void AutoSize();
    unsigned dpi_ = 96;
    HFONT font_ = nullptr;
};

}  // namespace zendral
