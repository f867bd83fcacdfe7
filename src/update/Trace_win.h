#pragma once
// Marks each step of a download and a commit in the debugger output, so that a test
// running the utility under a debugger can stop it at any chosen step. Costs next to
// nothing when no debugger listens.
#include <windows.h>

#include <string>

namespace zendral {

inline void Trace(const std::wstring& step) { OutputDebugStringW((L"zupdate: " + step + L"\n").c_str()); }

}  // namespace zendral
