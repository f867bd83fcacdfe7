#pragma once
// A child control placed at a fixed rectangle given at 96 dots per inch. The parent
// window owns the control's window and destroys it with itself.
#include <windows.h>

#include <string>

namespace zendral {

struct DesignRect {
    int left, top, width, height;
};

class Control {
public:
    Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    HWND Handle() const noexcept { return hwnd_; }
    std::wstring Text() const;

    // Moves the control to its design rectangle at `dpi` and gives it `font`.
    virtual void Place(unsigned dpi, HFONT font);

protected:
    ~Control() = default;
    void CreateWindowed(HWND parent, int id, const wchar_t* className, const wchar_t* text, DWORD style,
                        const DesignRect& rect);
    const DesignRect& Design() const noexcept { return design_; }

private:
    HWND hwnd_ = nullptr;
    DesignRect design_{};
};

}  // namespace zendral
