/*
 * Both loops pass messages through Deliver; one waits for more, the other returns once the queue
 * is empty.
 */
#include "MessageLoop_win.h"

namespace zendral {

namespace {

void Deliver(HWND form, MSG& msg) {
    // A message handled as dialog navigation must not be dispatched a second time.
    if (form && IsDialogMessageW(form, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

}  // namespace

int RunMessageLoop(HWND form) {
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
        if (got == -1) return 1;
        Deliver(form, msg);
    }
    return static_cast<int>(msg.wParam);
}

bool PumpPendingMessages(HWND form) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // PM_REMOVE has already taken the quit message from the queue, so RunMessageLoop would
            // otherwise never see it.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        Deliver(form, msg);
    }
    return true;
}

bool Throttle::Due() {
    const std::uint64_t now = GetTickCount64();
    // With an interval of 50 and last_ at 1000, 1049 is refused and 1050 passes.
    if (started_ && now - last_ < intervalMs_) return false;
    started_ = true;
    last_ = now;
    return true;
}

}  // namespace zendral
