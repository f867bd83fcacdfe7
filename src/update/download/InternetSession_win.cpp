#include "InternetSession_win.h"

#include <chrono>
#include <string>

#include "Errors.h"
#include "Locked_win.h"
#include "NetworkFailure.h"

namespace zendral {

namespace {

// While the server sends nothing, the progress event (and with it the window) gets a
// turn this often.
constexpr DWORD kWaitTurnMs = 50;

void CALLBACK OnInternetStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
    // Only request handles carry a context.
    if (context == 0) return;
    auto& completion = *reinterpret_cast<Completion*>(context);
    if (status == INTERNET_STATUS_REQUEST_COMPLETE && info != nullptr) {
        const auto& result = *static_cast<const INTERNET_ASYNC_RESULT*>(info);
        completion.End(result.dwResult, result.dwError);
    } else if (status == INTERNET_STATUS_HANDLE_CLOSING) {
        // The handle's last callback: WinINet is done with the Completion, which may go
        // here, so nothing may touch it after this.
        const std::shared_ptr<Completion> last = std::move(completion.keptForWinInet);
    }
}

}  // namespace

std::shared_ptr<Completion> Completion::ForNewRequest() {
    auto completion = std::make_shared<Completion>();
    // Should the handle never be made, WinINet may or may not call back to let it go:
    // then it stays, rather than risk a callback into freed memory.
    completion->keptForWinInet = completion;
    return completion;
}

void Completion::Arm() {
    const Locked locked(lock_);
    hasEnded_ = false;
}

void Completion::End(DWORD_PTR callResult, DWORD callError) {
    const Locked locked(lock_);
    result = callResult;
    error = callError;
    hasEnded_ = true;
    // Woken under the lock: the waiter can't go on, and let the request go, before this is done.
    WakeAllConditionVariable(&ended_);
}

bool Completion::WaitForEnd(DWORD ms) {
    const Locked locked(lock_);
    // A wake-up without the end counts as the turn being up, as the time running out does.
    if (!hasEnded_) SleepConditionVariableSRW(&ended_, &lock_, ms, 0);
    const bool ended = hasEnded_;
    hasEnded_ = false;
    return ended;
}

void FailWithLastError(const char* what) {
    const DWORD code = GetLastError();
    throw EDownloadError(NetworkFailureText(what, code));
}

UniqueInternetHandle OpenInternetSession() {
    // INTERNET_OPEN_TYPE_PRECONFIG follows the user's proxy settings. Asynchronous, so
    // that a wait for the server never holds the caller's thread (and the window) for
    // longer than kWaitTurnMs; the calls are still made, and waited for, one at a time.
    UniqueInternetHandle internet(
        InternetOpenW(L"ZendralUpdate/2.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC));
    if (!internet) FailWithLastError("the Internet library could not be opened");
    if (InternetSetStatusCallbackW(internet.Get(), OnInternetStatus) == INTERNET_INVALID_STATUS_CALLBACK)
        FailWithLastError("the Internet library could not be opened");
    return internet;
}

void Await(Completion& completion, DWORD timeoutMs, const char* what, const std::function<void()>& turn) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (completion.WaitForEnd(kWaitTurnMs)) break;
        if (std::chrono::steady_clock::now() >= deadline)
            throw EDownloadError(std::string(what) + ": the server sent nothing for " + std::to_string(timeoutMs / 1000) +
                                 " s");
        if (turn) turn();
    }
    if (!completion.result) throw EDownloadError(NetworkFailureText(what, completion.error));
}

}  // namespace zendral
