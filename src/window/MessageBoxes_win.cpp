/*
 * Turns messages and caught exceptions into modal boxes, falling back to fixed text when an
 * exception's own can't be had.
 */
#include "MessageBoxes_win.h"

#include "AnsiText.h"
#include "ControlIds.h"

namespace zendral {

void ShowMessageBox(HWND owner, const std::wstring& text) {
    MessageBoxW(owner, text.c_str(), ui::kApplicationTitle, MB_OK);
}

std::wstring ErrorBoxText(std::wstring message) {
    // Compares character codes: "Disk full" gains a stop, while "Done." and "Failed!" stay as they
    // are.
    if (!message.empty() && message.back() > L'.') message += L'.';
    return message;
}

void ShowErrorBox(HWND owner, const std::exception_ptr& error) noexcept {
    std::wstring message;
    // The outer try catches failures while building the text, since nothing may leave a noexcept
    // function.
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            // Error texts are narrow, in the ANSI code page like every other text here.
            message = WidenAnsi(e.what());
        } catch (...) {
            message = L"Unknown error";
        }
        message = ErrorBoxText(std::move(message));
    } catch (...) {
        message = L"Out of memory.";
    }
    if (owner && !IsWindow(owner)) owner = nullptr;
    MessageBoxW(owner, message.c_str(), ui::kApplicationTitle, MB_OK | MB_ICONERROR);
}

}  // namespace zendral
