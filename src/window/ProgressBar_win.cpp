/*
 * Drives the native progress bar through messages, with Create sending range and position afresh
 * to each new control.
 */
#include "ProgressBar_win.h"

#include <commctrl.h>

namespace zendral {

void ProgressBar::Create(HWND parent, int id, const DesignRect& rect, int maximum) {
    CreateWindowed(parent, id, PROGRESS_CLASSW, L"", 0, rect);
    // Differs from any non-negative maximum, so SetRange cannot skip its message over a remembered
    // value.
    maximum_ = -1;
    SetRange(maximum);
    // Otherwise SetPosition(0) would match the initial 0 and return early.
    position_ = -1;
    SetPosition(0);
}

void ProgressBar::SetRange(int maximum) {
    if (maximum == maximum_) return;
    maximum_ = maximum;
    SendMessageW(Handle(), PBM_SETRANGE32, 0, maximum);
}

void ProgressBar::SetPosition(int position) {
    if (position == position_) return;
    position_ = position;
    SendMessageW(Handle(), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

}  // namespace zendral
