#include "CheckRunner.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "TestEnvironment_win.h"

namespace zendral::test {

namespace {
constexpr wchar_t kMessageMark[] = L"zmessage: ";
}  // namespace

std::optional<int> RunCheckIfAsked(int argc, char** argv) {
    if ((argc != 4 && argc != 5) || std::strcmp(argv[1], "--run-check") != 0) return std::nullopt;
    const auto wide = [](const char* text) { return std::wstring(text, text + std::strlen(text)); };
    CheckRun run;
    if (argc == 5) run.keys = std::vector<PublicKeyPoint>{ReadPublicKeyFile(wide(argv[4]))};
    run.Run(wide(argv[3]), wide(argv[2]) + L"\\version.txt");
    // Handed to the parent the same way as the steps.
    for (const std::wstring& message : run.ui.messages) OutputDebugStringW((kMessageMark + message).c_str());
    return run.ui.messages.empty() ? 1 : 0;
}

namespace {

// The text of an output event; nothing when the child's memory could not be read.
std::optional<std::wstring> ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    const std::size_t units = info.nDebugStringLength;
    SIZE_T got = 0;
    if (info.fUnicode) {
        std::wstring text(units, L'\0');
        if (!ReadProcessMemory(process, info.lpDebugStringData, text.data(), units * sizeof(wchar_t), &got))
            return std::nullopt;
        text.resize(got / sizeof(wchar_t));
        return text;
    }
    std::string text(units, '\0');
    if (!ReadProcessMemory(process, info.lpDebugStringData, text.data(), units, &got)) return std::nullopt;
    text.resize(got);
    return std::wstring(text.begin(), text.end());
}

}  // namespace

ChildOutcome RunCheckInChild(const std::wstring& folder, const std::wstring& url, std::optional<int> killAtStep) {
    int seen = 0;
    return RunCheckInChild(folder, url, [&](const std::wstring&) { return killAtStep && ++seen == *killAtStep; });
}

ChildOutcome RunCheckInChild(const std::wstring& folder, const std::wstring& url,
                             const std::function<bool(const std::wstring& step)>& killWhen,
                             const std::wstring& publicKeyFile) {
    return RunCheckInChild(
        folder, url,
        [&killWhen](const std::wstring& step, void*) { return killWhen(step) ? AtStep::Kill : AtStep::Go; },
        publicKeyFile);
}

bool CloseChildHandleOf(void* process, const std::wstring& nameEnd) {
    // Handle values are multiples of 4; a check holds far fewer than this many.
    for (std::uintptr_t value = 4; value < 0x4000; value += 4) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            continue;
        wchar_t path[1024] = {};
        const bool isFile = GetFileType(copy) == FILE_TYPE_DISK &&
                            GetFinalPathNameByHandleW(copy, path, 1024, FILE_NAME_NORMALIZED) > 0;
        CloseHandle(copy);
        if (isFile && std::wstring_view(path).ends_with(nameEnd)) {
            // Moved into this process (Wine wants somewhere to put it) and closed here.
            HANDLE taken = nullptr;
            if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &taken, 0, FALSE,
                                 DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS))
                return false;
            CloseHandle(taken);
            return true;
        }
    }
    return false;
}

ChildOutcome RunCheckInChild(const std::wstring& folder, const std::wstring& url,
                             const std::function<AtStep(const std::wstring& step, void* process)>& atStep,
                             const std::wstring& publicKeyFile) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // Without its final backslash: before a quote it would escape the quote.
    const std::wstring bare = folder.substr(0, folder.find_last_not_of(L'\\') + 1);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --run-check \"" + bare + L"\" \"" + url + L"\"";
    if (!publicKeyFile.empty()) command += L" \"" + publicKeyFile + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // Wine fails the call with ERROR_INTERNAL_ERROR when the new process ends before it
    // has started up (seen now and then on a loaded machine). None of the check ran in
    // it, so starting it again is safe; its debug events may still come, and are told
    // apart by the process they come from.
    ChildOutcome outcome;
    for (int attempt = 1;; ++attempt) {
        outcome.startAttempts = attempt;
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                           &startup, &child))
            break;
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 3)
            throw std::runtime_error("cannot start the check, error " + std::to_string(error) + " (attempt " +
                                     std::to_string(attempt) + ")");
        Sleep(200);
    }

    for (bool running = true; running;) {
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, 60'000)) {
            TerminateProcess(child.hProcess, 2);
            throw std::runtime_error("the check hung");
        }
        if (event.dwProcessId != child.dwProcessId) {
            // Another process debugged by this one: an attempt whose start Wine reported as
            // failed. It may not run a check of its own beside this one.
            ++outcome.strayEvents;
            if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
                TerminateProcess(event.u.CreateProcessInfo.hProcess, 3);
                CloseHandle(event.u.CreateProcessInfo.hFile);
            } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
                CloseHandle(event.u.LoadDll.hFile);
            }
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
            continue;
        }
        DWORD continueStatus = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT: {
            const std::optional<std::wstring> read = ReadDebugString(child.hProcess, event.u.DebugString);
            if (!read) {
                ++outcome.unreadOutputs;
                outcome.readError = GetLastError();
                break;
            }
            std::wstring text = *read;
            // The terminating zero comes along with the text.
            while (!text.empty() && text.back() == L'\0') text.pop_back();
            if (text.rfind(kMessageMark, 0) == 0) outcome.messages.push_back(text.substr(std::wcslen(kMessageMark)));
            if (text.rfind(L"zupdate: ", 0) == 0) {
                outcome.steps.push_back(text.substr(9));
                // The child is stopped until this event is answered: killing it now
                // stops it exactly at this step.
                const AtStep next = outcome.killed ? AtStep::Go : atStep(outcome.steps.back(), child.hProcess);
                if (next == AtStep::Kill) {
                    TerminateProcess(child.hProcess, 9);
                    outcome.killed = true;
                } else if (next == AtStep::Detach) {
                    outcome.detached = true;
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
        if (outcome.detached) {
            if (!DebugActiveProcessStop(child.dwProcessId)) throw std::runtime_error("cannot let the check go on alone");
            if (WaitForSingleObject(child.hProcess, 60'000) != WAIT_OBJECT_0) {
                TerminateProcess(child.hProcess, 2);
                throw std::runtime_error("the check hung");
            }
            GetExitCodeProcess(child.hProcess, &outcome.exitCode);
            running = false;
        }
    }
    WaitForSingleObject(child.hProcess, 30'000);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return outcome;
}

}  // namespace zendral::test
