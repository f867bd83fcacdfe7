/*
 * Finds the windows of the driven program by class and caption, waits for them to appear or go,
 * and reads their text, children and position. The finders look once and return null when there is
 * no match, while MainWindow and WaitFor throw a Failure instead. Waiting is done by polling
 * against a deadline. The handles belong to another program, so a window may vanish between two
 * calls.
 */
#include "WindowSearch_win.h"

#include "ControlIds.h"

namespace zdriver {

namespace {

// The pause between two looks, so a wait may overrun its deadline by about this much.
constexpr DWORD kPollMs = 20;

// Carries the wanted names into the EnumWindows callback and the match back out.
struct Search {
    const wchar_t* className;
    const wchar_t* caption;
    HWND found;
};

// Returning FALSE ends the enumeration, so the first visible match is kept. Both names are
// compared as whole strings, case included.
BOOL CALLBACK MatchTopLevel(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    if (IsWindowVisible(window) && ClassOf(window) == search->className && TextOf(window) == search->caption) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

}  // namespace

// Finds the window even while it is hidden; WaitWindow adds its own test for visibility.
HWND FindMainWindow() { return FindWindowW(zendral::ui::kFormClassName, zendral::ui::kFormCaption); }

HWND MainWindow() {
    HWND main = FindMainWindow();
    if (!main) throw Failure{L"the main window is not there"};
    return main;
}

// The result of EnumWindows is no use here: it is FALSE also when the callback stops at a match.
// What counts is found, still null if nothing matched.
HWND FindTopLevel(const wchar_t* className, const wchar_t* caption) {
    Search search{className, caption, nullptr};
    EnumWindows(&MatchTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// #32770 is the system's class for dialogs, message boxes and the open-file dialog alike, so the
// caption has to tell them apart.
HWND FindMessageBox() { return FindTopLevel(L"#32770", zendral::ui::kApplicationTitle); }

HWND FindOpenDialog() { return FindTopLevel(L"#32770", zendral::ui::kOpenDialogTitle); }

HWND WaitForOpenDialog(double timeoutSeconds) {
    const auto visibleDialog = [] {
        HWND dialog = FindOpenDialog();
        return dialog && IsWindowVisible(dialog) ? dialog : nullptr;
    };
    return WaitFor(visibleDialog, timeoutSeconds, L"the open-file dialog");
}

// Looks before it checks the deadline, so a timeout of 0 still gives one try.
HWND WaitFor(const std::function<HWND()>& find, double timeoutSeconds, const wchar_t* what) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutSeconds * 1000);
    for (;;) {
        if (HWND window = find()) return window;
        if (GetTickCount64() >= deadline) throw Failure{std::wstring(L"timed out waiting for ") + what};
        Sleep(kPollMs);
    }
}

// Reports a timeout as false instead of throwing, so the caller words the failure.
bool WaitGone(HWND window, double timeoutSeconds) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutSeconds * 1000);
    while (IsWindow(window)) {
        if (GetTickCount64() >= deadline) return false;
        Sleep(kPollMs);
    }
    return true;
}

// WM_NULL does nothing, so an answer just shows that the window's thread is handling messages. A
// timeout is not reported; callers carry on either way.
void Sync(HWND window, double timeoutSeconds) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(timeoutSeconds * 1000), &result);
}

// The buffer starts zeroed, so a window that has gone yields an empty string.
std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::wstring TextOf(HWND window) {
    // The stored window text: no message is sent, so a busy thread can't hold us up.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    // Cuts the buffer to what was copied. This drops the place for the null, 5 characters to 4 for
    // "Open", and covers text that got shorter between the two calls.
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring EditTextOf(HWND window) {
    // An edit control keeps its text to itself; only WM_GETTEXT reads it.
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length)) return {};
    // The size given to WM_GETTEXT includes the terminating null, while the count it returns does
    // not, hence the extra character here and the resize at the end.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL,
                             5000, &copied))
        return {};
    text.resize(copied);
    return text;
}

std::vector<HWND> ChildrenInZOrder(HWND parent) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

// Goes through all levels below parent, where ChildrenInZOrder stops at direct children.
std::vector<HWND> Descendants(HWND parent) {
    std::vector<HWND> all;
    EnumChildWindows(parent, &CollectChild, reinterpret_cast<LPARAM>(&all));
    return all;
}

RECT RectInClient(HWND child, HWND parent) {
    RECT rect{};
    GetWindowRect(child, &rect);
    // Treats the RECT as two points and maps both corners from the screen. With the client area at
    // 100, 130, a child at 110, 150 to 210, 170 becomes 10, 20 to 110, 40.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

}  // namespace zdriver
