// zdriver: drives the update utility's window from a second process under Wine, for
// the end-to-end tests and the headless demo. Prints UTF-8 on stdout; exits non-zero
// when a step fails or times out.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>

#include "Commands_win.h"
#include "Output.h"
#include "WindowSearch_win.h"

namespace {

// This text is kept by hand apart from the table in wmain, and only the table decides what runs,
// so a command added to one needs its line in the other.
constexpr wchar_t kUsage[] =
    L"usage: zdriver COMMAND [ARGS]\n"
    L"  wait-window [SECONDS]        wait for the main window, print its process id\n"
    L"  wait-exit [SECONDS]          wait until the main window and its process are gone\n"
    L"  click CheckMe|FinishUp       press a button\n"
    L"  close                        the window's close box\n"
    L"  request-close                post WM_CLOSE, as taskkill does\n"
    L"  request-close --when PATH [SECONDS]  the same once PATH exists; prints whether it still did\n"
    L"  keys KEY...                  type TAB, SHIFT+TAB, ENTER, SPACE or ESC into the window\n"
    L"  wait-message [SECONDS] [--json]  wait for a message box, print its text\n"
    L"  answer-message [SECONDS]     press OK in the message box\n"
    L"  dialog-info [SECONDS]        the open-file dialog's title, name box and file types (JSON)\n"
    L"  dialog-choose PATH [SECONDS] type PATH into the open-file dialog and press Open\n"
    L"  dialog-accept [SECONDS]      press Open with the name the dialog offers\n"
    L"  dialog-cancel [SECONDS]      cancel the open-file dialog\n"
    L"                               (these three print what the name box held first)\n"
    L"  labels | bar | geometry      the window's labels, progress bar, layout (JSON)\n"
    L"  tree [main|message|dialog]   every child window (JSON), for finding out what is there\n"
    L"  screenshot OUT.bmp [main|message|dialog|screen]\n"
    L"  resources EXE                version record, icon sizes and manifest of EXE (JSON)\n"
    L"  time-update PATH [SECONDS]   choose PATH in the open dialog, time Open to the final message box\n"
    L"                               and the longest wait for the window to answer a message\n"
    L"  answering [SECONDS]          the longest wait for the window to answer a message, probed for SECONDS\n"
    L"  close-timed [SECONDS]        the close box, then the seconds until the program has ended\n";

}  // namespace

// Exits with 2 when the command is absent or unknown, with 1 when a step raises Failure, and
// otherwise with whatever the command's own function returns.
int wmain(int argc, wchar_t** argv) {
    using Command = int (*)(const zdriver::Args&);
    // Each handler has the same signature, so one pointer type fits the whole table. The keys are
    // wstring, so argv[1] is compared by its characters and not by its address, and case counts:
    // "Click" does not find "click".
    static const std::map<std::wstring, Command> commands = {
        {L"wait-window", zdriver::WaitWindow},
        {L"wait-exit", zdriver::WaitExit},
        {L"click", zdriver::Click},
        {L"close", zdriver::Close},
        {L"request-close", zdriver::RequestClose},
        {L"keys", zdriver::Keys},
        {L"wait-message", zdriver::WaitMessage},
        {L"answer-message", zdriver::AnswerMessage},
        {L"dialog-info", zdriver::DialogInfo},
        {L"dialog-choose", zdriver::DialogChoose},
        {L"dialog-accept", zdriver::DialogAccept},
        {L"dialog-cancel", zdriver::DialogCancel},
        {L"labels", zdriver::Labels},
        {L"bar", zdriver::Bar},
        {L"geometry", zdriver::Geometry},
        {L"tree", zdriver::Tree},
        {L"screenshot", zdriver::Screenshot},
        {L"resources", zdriver::Resources},
        {L"time-update", zdriver::TimeUpdate},
        {L"answering", zdriver::Answering},
        {L"close-timed", zdriver::CloseTimed},
    };
    // Real pixels: the window under test is aware of each monitor's density.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // end() stands for two cases at once: no command word at all (argc is 1, and argv[1] is then
    // not looked up) and a word the table lacks. Both lead to the usage text.
    const auto command = argc > 1 ? commands.find(argv[1]) : commands.end();
    if (command == commands.end()) {
        // The usage goes to stderr, so a script that captures stdout does not take it for a
        // command's result.
        fputws(kUsage, stderr);
        return 2;
    }
    // Getting here means argc is at least 2, so argv + 2 is at most argv + argc. For "zdriver
    // click CheckMe" argc is 3 and the arguments are just "CheckMe"; for "zdriver labels" argc is
    // 2 and they are empty.
    try {
        return command->second(zdriver::Args(argv + 2, argv + argc));
    } catch (const zdriver::Failure& failure) {
        // Written raw, like the output: an unexplained exit then means Wine failed to
        // run the driver at all.
        zdriver::PrintError(L"zdriver " + std::wstring(argv[1]) + L": " + failure.message);
        // Differs from the 2 above, so a caller can tell a step that failed from a mistyped
        // command.
        return 1;
    }
}
