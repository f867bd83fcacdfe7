#pragma once
// The application's two kinds of box, both captioned with its title: the message the
// update check shows, and the error box for an error nothing else handled.
#include <windows.h>

#include <exception>
#include <string>

namespace zendral {

// Modal, owned by `owner` (disabled while it is up), one OK button, no icon.
void ShowMessageBox(HWND owner, const std::wstring& text);

// The error's message with a full stop added when its last character comes after
// the full stop in the character set, as letters and digits do.
std::wstring ErrorBoxText(std::wstring message);

// Shows the error box for an error caught at a callback boundary.
void ShowErrorBox(HWND owner, const std::exception_ptr& error) noexcept;

}  // namespace zendral
