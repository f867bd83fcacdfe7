#pragma once
// The event loop, and the pump that keeps the window alive while a download runs on
// the window's own thread.
#include <windows.h>

#include <cstdint>

namespace zendral {

// Runs until WM_QUIT; Tab, Enter and Space work as in a dialog. Returns the exit code.
int RunMessageLoop(HWND form);

// Handles every message already waiting, then returns. A WM_QUIT met here is posted
// again for the outer loop, and the result is false.
bool PumpPendingMessages(HWND form);

// Lets something happen at most once per interval.
class Throttle {
public:
    explicit Throttle(std::uint64_t intervalMs) : intervalMs_(intervalMs) {}
    bool Due();

private:
    std::uint64_t intervalMs_;
    std::uint64_t last_ = 0;
    bool started_ = false;
};

}  // namespace zendral
