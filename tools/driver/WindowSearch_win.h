#pragma once
// Finding the utility's windows from another process, and waiting for them.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace zdriver {

// A step that did not happen in time or a window that is not there: the driver prints
// the text and exits with a failure.
struct Failure {
    std::wstring message;
};

HWND FindMainWindow();
// The main window, or a Failure when it is not there.
HWND MainWindow();
// A visible top-level window of `className` with `caption`.
HWND FindTopLevel(const wchar_t* className, const wchar_t* caption);
HWND FindMessageBox();
HWND FindOpenDialog();
// The open-file dialog once it shows, or a Failure after the timeout.
HWND WaitForOpenDialog(double timeoutSeconds);

// Polls `find` until it gives a window or `timeoutSeconds` pass.
HWND WaitFor(const std::function<HWND()>& find, double timeoutSeconds, const wchar_t* what);
// Polls until `window` is destroyed; false after the timeout.
bool WaitGone(HWND window, double timeoutSeconds);
// Returns once the window's thread has taken its pending messages.
void Sync(HWND window, double timeoutSeconds);

std::wstring ClassOf(HWND window);
std::wstring TextOf(HWND window);
std::wstring EditTextOf(HWND window);
std::vector<HWND> ChildrenInZOrder(HWND parent);
std::vector<HWND> Descendants(HWND parent);
RECT RectInClient(HWND child, HWND parent);

}  // namespace zdriver
