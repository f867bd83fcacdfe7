// The open-file dialog: reading its name box and file types, choosing, cancelling.
#include <windows.h>

#include <dlgs.h>

#include "Commands_win.h"
#include "Output.h"
#include "WindowSearch_win.h"

namespace zdriver {

// The file name box: the Edit inside the file-name combo box (Wine nests it in a
// ComboBoxEx32 and its ComboBox), or a plain Edit.
HWND OpenDialogNameBox(HWND dialog) {
    if (HWND combo = GetDlgItem(dialog, cmb13))
        for (HWND child : Descendants(combo))
            if (ClassOf(child) == L"Edit") return child;
    if (HWND edit = GetDlgItem(dialog, edt1)) return edit;
    throw Failure{L"the dialog has no file name box"};
}

namespace {

// Presses a dialog button and waits for the dialog to go.
void Dismiss(HWND dialog, int button, double timeout) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    if (!WaitGone(dialog, timeout)) throw Failure{L"the open-file dialog stayed open"};
    if (HWND main = FindMainWindow()) Sync(main, timeout);
}

// Prints the name the dialog offers and closes it with `button`.
int DismissAsOffered(const Args& args, int button) {
    const double timeout = TimeoutArg(args, 0);
    const HWND dialog = WaitForOpenDialog(timeout);
    PrintLine(EditTextOf(OpenDialogNameBox(dialog)));
    Dismiss(dialog, button, timeout);
    return 0;
}

}  // namespace

int DialogInfo(const Args& args) {
    const HWND dialog = WaitForOpenDialog(TimeoutArg(args, 0));
    Json out;
    out.Object().Key(L"title").String(TextOf(dialog)).Key(L"name").String(EditTextOf(OpenDialogNameBox(dialog)));
    out.Key(L"types").Array();
    if (HWND types = GetDlgItem(dialog, cmb1)) {
        DWORD_PTR count = 0;
        SendMessageTimeoutW(types, CB_GETCOUNT, 0, 0, SMTO_NORMAL, 5000, &count);
        for (DWORD_PTR i = 0; i < count; ++i) {
            wchar_t text[512] = {};
            DWORD_PTR length = 0;
            SendMessageTimeoutW(types, CB_GETLBTEXTLEN, i, 0, SMTO_NORMAL, 5000, &length);
            if (length < 512)
                SendMessageTimeoutW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000,
                                    &length);
            out.String(text);
        }
    }
    out.End().Key(L"owner_is_main").Bool(GetWindow(dialog, GW_OWNER) == FindMainWindow()).End();
    PrintLine(out.Text());
    return 0;
}

int DialogChoose(const Args& args) {
    if (args.empty()) throw Failure{L"say which file to choose"};
    const double timeout = TimeoutArg(args, 1);
    const HWND dialog = WaitForOpenDialog(timeout);
    const HWND name = OpenDialogNameBox(dialog);
    PrintLine(EditTextOf(name));  // what the dialog offered
    SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(args[0].c_str()), SMTO_NORMAL, 5000, nullptr);
    Dismiss(dialog, IDOK, timeout);
    return 0;
}

int DialogAccept(const Args& args) { return DismissAsOffered(args, IDOK); }

int DialogCancel(const Args& args) { return DismissAsOffered(args, IDCANCEL); }

}  // namespace zdriver
