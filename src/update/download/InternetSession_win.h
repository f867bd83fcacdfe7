#pragma once
// WinINet's side of a download: the session handle, the completions of its
// asynchronous calls and the waits for them. Internal to the download.
#include <windows.h>
#include <wininet.h>

#include <functional>

#include "FileHandle_win.h"
#include "UniqueHandle.h"

namespace zendral {

struct InternetHandleTraits {
    using Type = HINTERNET;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type handle) noexcept {
        // A call still pending on the handle (a cancel or a stall left it) ends later on
        // WinINet's thread: it must not signal anything of ours by then.
        InternetSetStatusCallbackW(handle, nullptr);
        InternetCloseHandle(handle);
    }
};
using UniqueInternetHandle = UniqueHandle<InternetHandleTraits>;

// The end of one of WinINet's asynchronous calls: signalled on WinINet's own thread,
// waited for on the download's.
struct Completion {
    UniqueKernelObject done{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    DWORD_PTR result = 0;
    DWORD error = 0;

    DWORD_PTR Context() { return reinterpret_cast<DWORD_PTR>(this); }
};

// Raises EDownloadError for the failed call `what`, with its error code. Reads the
// code first: nothing else may run between the failed call and here.
[[noreturn]] void FailWithLastError(const char* what);

// The session every request of a download is made in, its completions reported to the
// Completion each handle was given as its context.
UniqueInternetHandle OpenInternetSession();

// Waits for the pending call of `completion` to end, giving `turn` the thread every
// little while meanwhile; fails with `what` when the call failed or nothing ended it
// within `timeoutMs`.
void Await(Completion& completion, DWORD timeoutMs, const char* what, const std::function<void()>& turn);

}  // namespace zendral
