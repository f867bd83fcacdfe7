#pragma once
// Marks each step of a download and a commit in the debugger output, so that a test
// running the utility under a debugger can stop it at any chosen step. Without a
// debugger nothing is sent: OutputDebugString costs a tenth of a millisecond or more
// even then, several times a file.
#include <windows.h>

#include <string>

namespace zendral {

// ZUPDATE_TRACE_STEPS set sends them all the same, for a trace of the debug output
// (Wine's +seh channel) taken without a debugger.
inline bool StepsWanted() {
    static const bool forced = GetEnvironmentVariableW(L"ZUPDATE_TRACE_STEPS", nullptr, 0) > 0;
    return forced || IsDebuggerPresent();
}

inline void Trace(const std::wstring& step) {
    if (StepsWanted()) OutputDebugStringW((L"zupdate: " + step + L"\n").c_str());
}

// Why a check ended in one of its fixed messages, which name no cause. Rare, so it is
// always sent: a debugger or a debug-output viewer can then explain the failure.
inline void TraceFailure(const std::wstring& why) { OutputDebugStringW((L"zupdate: failed: " + why + L"\n").c_str()); }

}  // namespace zendral
