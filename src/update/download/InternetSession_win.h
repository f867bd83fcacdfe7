#pragma once
// WinINet's side of a download: the session handle, the completions of its
// asynchronous calls and the waits for them. Internal to the download.
#include <windows.h>
#include <wininet.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UniqueHandle.h"

namespace zendral {

struct InternetHandleTraits {
    using Type = HINTERNET;
    static Type Invalid() noexcept { return nullptr; }
    // The status callback stays: a request's last callback, once its pending calls have
    // ended, is what lets its Completion go.
    static void Close(Type handle) noexcept { InternetCloseHandle(handle); }
};
using UniqueInternetHandle = UniqueHandle<InternetHandleTraits>;

// One request's asynchronous calls: how the pending one ended (signalled on WinINet's
// own thread, waited for on the download's), and everything WinINet may still write
// into once a call ends. Each request has its own, given to its handle as the context,
// and it lives until WinINet's last callback for that handle
// (INTERNET_STATUS_HANDLE_CLOSING): a call that ends after its request was given up (a
// cancel, a stall) ends into its own Completion, never into a later request's, and never
// into freed memory.
struct Completion {
    // A new one, kept alive for WinINet from now until its handle's last callback.
    static std::shared_ptr<Completion> ForNewRequest();

    DWORD_PTR Context() { return reinterpret_cast<DWORD_PTR>(this); }
    // Before each call: the next end is that call's.
    void Arm();
    // On WinINet's thread: the pending call ended so.
    void End(DWORD_PTR callResult, DWORD callError);
    // Waits up to `ms` for the pending call to end; whether it did (taking that end).
    bool WaitForEnd(DWORD ms);

    // Written by End, read once WaitForEnd found the end.
    DWORD_PTR result = 0;
    DWORD error = 0;
    // A read's buffer and, once it ends, its count.
    INTERNET_BUFFERSA read{};
    std::wstring headers;      // the request's own headers, while its sending is pending
    std::vector<char> buffer;  // what the body is read into
    // Let go by WinINet's last callback for the handle only.
    std::shared_ptr<Completion> keptForWinInet;

private:
    // A lock and a condition variable, not an event: under Wine each reset, signal and
    // wait of an event is a request to its server, several for each file, where these
    // wait and wake within the process.
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE ended_ = CONDITION_VARIABLE_INIT;
    bool hasEnded_ = false;
};

// Raises EDownloadError for the failed call `what`, with its error code. Reads the
// code first: nothing else may run between the failed call and here.
[[noreturn]] void FailWithLastError(const char* what);

// The session every request of a download is made in; each request's calls complete
// into the Completion that is its handle's context.
UniqueInternetHandle OpenInternetSession();

// Waits for the pending call of `completion` to end, giving `turn` the thread every
// little while meanwhile; fails with `what` when the call failed or nothing ended it
// within `timeoutMs`.
void Await(Completion& completion, DWORD timeoutMs, const char* what, const std::function<void()>& turn);

}  // namespace zendral
