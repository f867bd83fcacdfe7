#include "CheckRunner.h"

#include <windows.h>

#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestEnvironment_win.h"

namespace zendral::test {

namespace {
constexpr wchar_t kMessageMark[] = L"zmessage: ";
}  // namespace

int RunCheckInThisProcess(const std::wstring& folder, const std::wstring& url) {
    CheckRun run;
    run.Run(url, folder + L"\\version.txt");
    // Handed to the parent the same way as the steps.
    for (const std::wstring& message : run.ui.messages) OutputDebugStringW((kMessageMark + message).c_str());
    return run.ui.messages.empty() ? 1 : 0;
}

namespace {

std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    const std::size_t units = info.nDebugStringLength;
    if (info.fUnicode) {
        std::wstring text(units, L'\0');
        SIZE_T got = 0;
        ReadProcessMemory(process, info.lpDebugStringData, text.data(), units * sizeof(wchar_t), &got);
        text.resize(got / sizeof(wchar_t));
        return text;
    }
    std::string text(units, '\0');
    SIZE_T got = 0;
    ReadProcessMemory(process, info.lpDebugStringData, text.data(), units, &got);
    text.resize(got);
    return std::wstring(text.begin(), text.end());
}

}  // namespace

ChildOutcome RunCheckInChild(const std::wstring& folder, const std::wstring& url, std::optional<int> killAtStep) {
    int seen = 0;
    return RunCheckInChild(folder, url, [&](const std::wstring&) { return killAtStep && ++seen == *killAtStep; });
}

ChildOutcome RunCheckInChild(const std::wstring& folder, const std::wstring& url,
                             const std::function<bool(const std::wstring& step)>& killWhen) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // Without its final backslash: before a quote it would escape the quote.
    const std::wstring bare = folder.substr(0, folder.find_last_not_of(L'\\') + 1);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --run-check \"" + bare + L"\" \"" + url + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // Wine fails the call with ERROR_INTERNAL_ERROR when the new process ends before it
    // has started up (seen now and then on a loaded machine). None of the check ran in
    // it, so starting it again is safe.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                           &startup, &child))
            break;
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 3)
            throw std::runtime_error("cannot start the check, error " + std::to_string(error) + " (attempt " +
                                     std::to_string(attempt) + ")");
        Sleep(200);
    }

    ChildOutcome outcome;
    for (bool running = true; running;) {
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, 60'000)) {
            TerminateProcess(child.hProcess, 2);
            throw std::runtime_error("the check hung");
        }
        DWORD continueStatus = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT: {
            std::wstring text = ReadDebugString(child.hProcess, event.u.DebugString);
            // The terminating zero comes along with the text.
            while (!text.empty() && text.back() == L'\0') text.pop_back();
            if (text.rfind(kMessageMark, 0) == 0) outcome.messages.push_back(text.substr(std::wcslen(kMessageMark)));
            if (text.rfind(L"zupdate: ", 0) == 0) {
                outcome.steps.push_back(text.substr(9));
                // The child is stopped until this event is answered: killing it now
                // stops it exactly at this step.
                if (!outcome.killed && killWhen(outcome.steps.back())) {
                    TerminateProcess(child.hProcess, 9);
                    outcome.killed = true;
                }
            }
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            if (!event.u.Exception.dwFirstChance || event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                continueStatus = DBG_EXCEPTION_NOT_HANDLED;
            if (!event.u.Exception.dwFirstChance) outcome.faultAddress = event.u.Exception.ExceptionRecord.ExceptionAddress;
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            outcome.exitCode = event.u.ExitProcess.dwExitCode;
            running = false;
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    }
    WaitForSingleObject(child.hProcess, 30'000);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return outcome;
}

}  // namespace zendral::test
