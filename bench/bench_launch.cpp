// bench_launch TIMEOUT_S CAPTION PROGRAM [ARG...]: starts PROGRAM and times, from just
// before CreateProcess, until a visible top-level window of that process carries
// CAPTION ("shown"), then until the process waits for input ("idle"). Then closes the
// window with WM_CLOSE and waits for the process to end; a process that does not end
// is terminated, and the run fails.
#include <cstdio>
#include <string>

#include "BenchCommon.h"

namespace {

// Quoting by the rules CommandLineToArgvW reads back.
std::wstring Quote(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

struct Search {
    const wchar_t* caption;
    DWORD processId;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<Search*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.processId || !IsWindowVisible(window)) return TRUE;
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    if (std::wstring(text) != search.caption) return TRUE;
    search.found = window;
    return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_launch TIMEOUT_S CAPTION PROGRAM [ARG...]\n");
        return 2;
    }
    const DWORD timeoutMs = static_cast<DWORD>(_wtoi(argv[1]) * 1000);
    std::wstring commandLine;
    for (int i = 3; i < argc; ++i) commandLine += (i > 3 ? L" " : L"") + Quote(argv[i]);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const bench::Stopwatch clock;
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "CreateProcess failed (error %lu)\n", GetLastError());
        return 1;
    }
    Search search{argv[2], process.dwProcessId, nullptr};
    double shown = -1;
    while (clock.Seconds() * 1000 < timeoutMs) {
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            shown = clock.Seconds();
            break;
        }
        if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) break;
    }
    double idle = -1;
    if (search.found && WaitForInputIdle(process.hProcess, timeoutMs) == 0) idle = clock.Seconds();

    bool closed = false;
    if (search.found) {
        PostMessageW(search.found, WM_CLOSE, 0, 0);
        closed = WaitForSingleObject(process.hProcess, 10'000) == WAIT_OBJECT_0;
    }
    const double ended = clock.Seconds();
    if (!closed) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10'000);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("shown=%.6f idle=%.6f ended=%.6f closed=%s\n", shown, idle, ended, closed ? "yes" : "no");
    return shown >= 0 && closed ? 0 : 1;
}
