// The utility's message boxes: reading them and pressing OK.
#include <windows.h>

#include "Commands_win.h"
#include "Output.h"
#include "WindowSearch_win.h"

namespace zdriver {

namespace {

bool IsIcon(HWND control) { return (GetWindowLongPtrW(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON; }

// Wine keeps an icon control in every box; it shows an icon only when it holds one.
bool ShowsIcon(HWND control) {
    DWORD_PTR icon = 0;
    return IsIcon(control) && IsWindowVisible(control) &&
           SendMessageTimeoutW(control, STM_GETICON, 0, 0, SMTO_NORMAL, 5000, &icon) && icon;
}

// The box's text: its Static control that is not the icon.
HWND TextControl(HWND box) {
    for (HWND control : Descendants(box))
        if (ClassOf(control) == L"Static" && !IsIcon(control) && !TextOf(control).empty()) return control;
    return nullptr;
}

// A message box that is up and filled in.
HWND ReadyMessageBox() {
    HWND box = FindMessageBox();
    return box && TextControl(box) ? box : nullptr;
}

}  // namespace

int WaitMessage(const Args& args) {
    const HWND box = WaitFor(ReadyMessageBox, TimeoutArg(args, 0), L"a message box");
    const std::wstring text = TextOf(TextControl(box));
    bool json = false;
    for (const auto& arg : args) json = json || arg == L"--json";
    if (!json) {
        PrintLine(text);
        return 0;
    }
    bool icon = false;
    Json out;
    out.Object().Key(L"text").String(text).Key(L"buttons").Array();
    for (HWND control : Descendants(box)) {
        const std::wstring kind = ClassOf(control);
        if (kind == L"Static" && ShowsIcon(control)) icon = true;
        if (kind == L"Button" && IsWindowVisible(control))
            out.Object().Key(L"id").Number(GetDlgCtrlID(control)).Key(L"text").String(TextOf(control)).End();
    }
    out.End();
    const HWND owner = GetWindow(box, GW_OWNER);
    const HWND main = FindMainWindow();
    out.Key(L"icon").Bool(icon);
    out.Key(L"owner_is_main").Bool(owner && owner == main);
    out.Key(L"main_enabled").Bool(main && IsWindowEnabled(main));
    out.End();
    PrintLine(out.Text());
    return 0;
}

int AnswerMessage(const Args& args) {
    const double timeout = TimeoutArg(args, 0);
    const HWND box = WaitFor(ReadyMessageBox, timeout, L"a message box");
    // By ID, not by text: the button's text follows the system's language.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    if (!WaitGone(box, timeout)) throw Failure{L"the message box did not close"};
    // Let the check run on to its next box or back to the event loop.
    if (HWND main = FindMainWindow()) Sync(main, timeout);
    return 0;
}

}  // namespace zdriver
