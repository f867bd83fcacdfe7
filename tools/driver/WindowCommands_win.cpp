// Starting, pressing and ending: the main window as a whole.
#include <windows.h>

#include <cwchar>
#include <map>

#include "Commands_win.h"
#include "ControlIds.h"
#include "DriverHandles_win.h"
#include "Output.h"
#include "WindowSearch_win.h"

namespace zdriver {

namespace {

// Sends one key event to whichever window has the keyboard focus, which is why Keys brings the
// main window to the front first.
void Press(WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
}

}  // namespace

// An argument that is absent or starts with "--" yields the fallback, so an option may stand where
// the seconds would be.
double TimeoutArg(const Args& args, std::size_t index, double fallback) {
    if (index >= args.size() || args[index].rfind(L"--", 0) == 0) return fallback;
    wchar_t* end = nullptr;
    const double seconds = std::wcstod(args[index].c_str(), &end);
    // The whole argument must be a number: end stays at the start for "abc" or an empty string,
    // and stops at the x in "5x".
    if (end == args[index].c_str() || *end || seconds < 0) throw Failure{L"not a number of seconds: " + args[index]};
    return seconds;
}

int WaitWindow(const Args& args) {
    const HWND main =
        WaitFor([] { HWND w = FindMainWindow(); return w && IsWindowVisible(w) ? w : nullptr; }, TimeoutArg(args, 0),
                L"the main window");
    // A window can be visible before its thread takes messages, so this waits up to 10 seconds for
    // an answer before the process id is printed.
    Sync(main, 10);
    DWORD pid = 0;
    GetWindowThreadProcessId(main, &pid);
    PrintLine(std::to_wstring(pid));
    return 0;
}

// Succeeds at once if there is no main window. Otherwise the window must go and then its process
// must end, each with the full timeout, so the whole wait can last twice as long.
int WaitExit(const Args& args) {
    const double timeout = TimeoutArg(args, 0);
    const HWND main = FindMainWindow();
    if (!main) return 0;
    DWORD pid = 0;
    GetWindowThreadProcessId(main, &pid);
    // Opened while the window still exists, since its process can't be looked up from a destroyed
    // window. The handle stays valid for waiting after the process has ended. If it can't be
    // opened, the window alone is waited for.
    const zendral::UniqueKernelObject process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!WaitGone(main, timeout)) throw Failure{L"the main window is still open"};
    if (process && WaitForSingleObject(process.Get(), static_cast<DWORD>(timeout * 1000)) != WAIT_OBJECT_0)
        throw Failure{L"the window closed but the process did not end"};
    return 0;
}

int Click(const Args& args) {
    static const std::map<std::wstring, int> buttons = {{L"CheckMe", zendral::ui::kCheckMeId},
                                                        {L"FinishUp", zendral::ui::kFinishUpId}};
    // The end iterator stands for both a missing and an unknown name, so one test covers the two.
    const auto button = args.empty() ? buttons.end() : buttons.find(args[0]);
    if (button == buttons.end()) throw Failure{L"say CheckMe or FinishUp"};
    const HWND control = GetDlgItem(MainWindow(), button->second);
    if (!control) throw Failure{L"no such button"};
    // Posted, not sent: if the click opens a modal dialog, a sent message would not return until
    // that dialog closed.
    PostMessageW(control, BM_CLICK, 0, 0);
    return 0;
}

// Returns as soon as the request is queued; WaitExit is the command that waits for the end.
int Close(const Args&) {
    // What the close box sends.
    PostMessageW(MainWindow(), WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
}

int RequestClose(const Args& args) {
    if (args.empty()) {
        // What taskkill without /f sends: a close request that bypasses the frame.
        PostMessageW(MainWindow(), WM_CLOSE, 0, 0);
        return 0;
    }
    // The same the moment PATH appears, looked for every millisecond: a close asked for
    // at a chosen point of the work. Prints whether PATH was still there once it was asked.
    if (args[0] != L"--when" || args.size() < 2) throw Failure{L"say --when PATH [SECONDS]"};
    const std::wstring& path = args[1];
    // Looked up before the wait, so that no search for the window comes between the path appearing
    // and the close request.
    const HWND main = MainWindow();
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(TimeoutArg(args, 2) * 1000);
    while (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount64() > deadline) throw Failure{L"never appeared: " + path};
        Sleep(1);
    }
    PostMessageW(main, WM_CLOSE, 0, 0);
    PrintLine(GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ? L"there" : L"gone");
    return 0;
}

// The names are checked one at a time, so an unknown one throws after the keys before it have been
// pressed. The check comes before Shift goes down, so that failure doesn't leave Shift held.
int Keys(const Args& args) {
    static const std::map<std::wstring, WORD> keys = {
        {L"TAB", VK_TAB}, {L"ENTER", VK_RETURN}, {L"SPACE", VK_SPACE}, {L"ESC", VK_ESCAPE}};
    const HWND main = MainWindow();
    SetForegroundWindow(main);
    Sync(main, 5);
    for (const std::wstring& name : args) {
        // "SHIFT+" is six characters, so "SHIFT+TAB" is looked up as "TAB" and pressed between
        // Shift down and Shift up.
        const bool shifted = name.rfind(L"SHIFT+", 0) == 0;
        const auto key = keys.find(shifted ? name.substr(6) : name);
        if (key == keys.end()) throw Failure{L"unknown key " + name};
        if (shifted) Press(VK_SHIFT, false);
        Press(key->second, false);
        Press(key->second, true);
        if (shifted) Press(VK_SHIFT, true);
        Sync(main, 5);
    }
    return 0;
}

}  // namespace zdriver
