#pragma once
// Marks each step of a download and a commit in the debugger output, so that a test
// running the utility under a debugger can stop it at any chosen step. Without a
// debugger nothing is sent: OutputDebugString costs a tenth of a millisecond or more
// even then, several times a file.
#include <windows.h>

#include <string>

namespace zendral {

inline void Trace(const std::wstring& step) {
    if (IsDebuggerPresent()) OutputDebugStringW((L"zupdate: " + step + L"\n").c_str());
}

}  // namespace zendral
