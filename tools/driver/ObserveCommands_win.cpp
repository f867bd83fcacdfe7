// Reading the main window: its labels, progress bar and layout, as JSON.
#include <windows.h>

#include <commctrl.h>

#include "Commands_win.h"
#include "ControlIds.h"
#include "Output.h"
#include "WindowSearch_win.h"

namespace zdriver {

namespace {

// A RECT holds edges while Json::Rect wants a size, so the right and bottom edges become width and
// height: edges 10, 20, 110, 50 come out as [10, 20, 100, 30].
void WriteRect(Json& out, const RECT& rect) {
    out.Rect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

// Writes one whole object as the value of the key the caller has just written. A missing label
// throws halfway through the JSON, which does no harm: the text is printed at the end of the
// command, so a failure prints no partial line.
void WriteLabel(Json& out, HWND main, int id) {
    const HWND label = GetDlgItem(main, id);
    if (!label) throw Failure{L"a label is missing"};
    out.Object().Key(L"text").String(TextOf(label)).Key(L"rect");
    // Relative to the client area of the main window, so the numbers stay the same when the window
    // is moved.
    WriteRect(out, RectInClient(label, main));
    out.End();
}

// Success and answer travel separately: the return value of SendMessageTimeoutW tells whether the
// window answered within 5 seconds, and the answer itself lands in result. An answer of 0, such as
// the position of an unstarted bar, is therefore not taken for a failure.
long long Query(HWND window, UINT message, WPARAM wParam = 0) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wParam, 0, SMTO_NORMAL, 5000, &result))
        throw Failure{L"the window did not answer"};
    // Through the signed type first, so that a negative answer keeps its sign when widened to long
    // long.
    return static_cast<long long>(static_cast<LONG_PTR>(result));
}

}  // namespace

int Labels(const Args&) {
    const HWND main = MainWindow();
    Json out;
    out.Object().Key(L"CurrentVersionLabel");
    WriteLabel(out, main, zendral::ui::kCurrentVersionLabelId);
    out.Key(L"CurrentFile");
    WriteLabel(out, main, zendral::ui::kCurrentFileId);
    out.End();
    PrintLine(out.Text());
    return 0;
}

int Bar(const Args&) {
    const HWND bar = GetDlgItem(MainWindow(), zendral::ui::kFileDownloadBarId);
    if (!bar) throw Failure{L"the progress bar is missing"};
    // With no PBRANGE to fill, PBM_GETRANGE answers the low or the high limit.
    Json out;
    // Three separate messages, so a bar that is moving may have its position read a little later
    // than its limits.
    out.Object()
        .Key(L"min").Number(static_cast<int>(Query(bar, PBM_GETRANGE, TRUE)))
        .Key(L"max").Number(static_cast<int>(Query(bar, PBM_GETRANGE, FALSE)))
        .Key(L"pos").Number(static_cast<int>(Query(bar, PBM_GETPOS)))
        .End();
    PrintLine(out.Text());
    return 0;
}

int Geometry(const Args&) {
    const HWND main = MainWindow();
    // A client rectangle starts at 0, 0, so its right and bottom are the client width and height.
    // The window rectangle is in screen coordinates and needs WriteRect to work out the size.
    RECT client{}, window{};
    GetClientRect(main, &client);
    GetWindowRect(main, &window);
    const LONG_PTR style = GetWindowLongPtrW(main, GWL_STYLE);
    const LONG_PTR exStyle = GetWindowLongPtrW(main, GWL_EXSTYLE);
    DWORD pid = 0;
    GUITHREADINFO thread{};
    // GetGUIThreadInfo fails unless cbSize is set beforehand. The structure starts zeroed, so
    // after a failure hwndFocus is still null and the focus is reported as 0, the same as when the
    // focus lies outside the main window.
    thread.cbSize = sizeof thread;
    GetGUIThreadInfo(GetWindowThreadProcessId(main, &pid), &thread);
    const HWND focus = thread.hwndFocus;

    Json out;
    out.Object()
        .Key(L"class").String(ClassOf(main))
        .Key(L"caption").String(TextOf(main))
        .Key(L"dpi").Number(GetDpiForWindow(main))
        .Key(L"client").Array().Number(client.right).Number(client.bottom).End()
        .Key(L"window");
    WriteRect(out, window);
    // The cast to DWORD keeps a style with its top bit set from being printed as a negative
    // number: 0x80000000 comes out as 2147483648.
    out.Key(L"style").Number(static_cast<DWORD>(style))
        .Key(L"exstyle").Number(static_cast<DWORD>(exStyle))
        .Key(L"topmost").Bool(exStyle & WS_EX_TOPMOST)
        .Key(L"visible").Bool(IsWindowVisible(main))
        .Key(L"enabled").Bool(IsWindowEnabled(main))
        .Key(L"owned").Bool(GetWindow(main, GW_OWNER) != nullptr)
        .Key(L"focus").Number(focus && IsChild(main, focus) ? GetDlgCtrlID(focus) : 0)
        .Key(L"controls").Array();
    // Z-order is the tab order.
    for (HWND control : ChildrenInZOrder(main)) {
        const LONG_PTR controlStyle = GetWindowLongPtrW(control, GWL_STYLE);
        out.Object()
            .Key(L"id").Number(GetDlgCtrlID(control))
            .Key(L"class").String(ClassOf(control))
            .Key(L"text").String(TextOf(control))
            .Key(L"rect");
        WriteRect(out, RectInClient(control, main));
        out.Key(L"style").Number(static_cast<DWORD>(controlStyle))
            .Key(L"tabstop").Bool(controlStyle & WS_TABSTOP)
            .Key(L"visible").Bool(IsWindowVisible(control))
            .End();
    }
    // Closes the controls array, then the outer object.
    out.End().End();
    PrintLine(out.Text());
    return 0;
}

}  // namespace zdriver

namespace zdriver {

// Lists the descendants of one window as a flat array, the main window when no argument is given.
// Unlike Geometry, which stops at direct children, this goes down through all levels, and
// parent_id is what tells a reader where a control sits.
int Tree(const Args& args) {
    const std::wstring which = args.empty() ? L"main" : args[0];
    const HWND root = which == L"message" ? FindMessageBox() : which == L"dialog" ? FindOpenDialog() : FindMainWindow();
    if (!root) throw Failure{L"the window is not there"};
    Json out;
    out.Array();
    for (HWND control : Descendants(root)) {
        out.Object()
            .Key(L"parent_id").Number(GetDlgCtrlID(GetParent(control)))
            .Key(L"id").Number(GetDlgCtrlID(control))
            .Key(L"class").String(ClassOf(control))
            .Key(L"text").String(TextOf(control))
            .Key(L"style").Number(static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE)))
            .Key(L"visible").Bool(IsWindowVisible(control))
            .End();
    }
    out.End();
    PrintLine(out.Text());
    return 0;
}

}  // namespace zdriver
